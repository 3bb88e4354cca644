#include "cli/consoleview.h"

#include <cstdio>

#include "core/cellescape.h"
#include "core/strings.h"

namespace cli {

std::string OneLine(const std::string& text) {
    std::string line;
    for (char c : text) {
        const bool blank = c == '\n' || c == '\r' || c == ' ' || c == '\t';
        if (blank) {
            if (!line.empty() && line.back() != ' ') line += ' ';
        } else {
            line += c;
        }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    // Messages quote names from the volume: no control character reaches the
    // terminal.
    return core::MaskControlCharacters(line);
}

ConsoleView::ConsoleView(Answers answers) : m_answers(std::move(answers)) {}

int ConsoleView::ShowMessage(const std::string& text, const std::string&, UINT type) {
    const UINT buttons = type & MB_TYPEMASK;
    const bool question = buttons == MB_OKCANCEL || buttons == MB_YESNO;
    int answer = IDOK;
    if (question) {
        bool accept = m_answers.yes;
        bool refusalIsFailure = true;
        if (text == core::LoadString(core::IDS_FAT_DEEP_SCAN) || text == core::LoadString(core::IDS_NTFS_DEEP_SCAN)) {
            accept = m_answers.deep;
            refusalIsFailure = false;  // declining the deep scan is an ordinary end
        } else if (text == core::LoadString(core::IDS_DEEP_SCAN_MEMORY)) {
            // Start again once; a second shortage ends the deep scan.
            accept = m_answers.deep && m_memoryQuestions++ == 0;
        }
        answer = buttons == MB_YESNO ? (accept ? IDYES : IDNO) : (accept ? IDOK : IDCANCEL);
        if (!accept && refusalIsFailure) m_failed = true;
        std::fprintf(stderr, "salvik-cli: question: %s [%s]\n", OneLine(text).c_str(), accept ? "OK" : "Cancel");
    } else {
        const UINT icon = type & MB_ICONMASK;
        if (icon == MB_ICONERROR || icon == MB_ICONWARNING) m_failed = true;
        std::fprintf(stderr, "salvik-cli: %s: %s\n", platform::MessageKindName(type), OneLine(text).c_str());
    }
    std::fflush(stderr);
    return answer;
}

std::optional<std::string> ConsoleView::BrowseForFolder(const std::string&) {
    // The destination is given once; asked again (after a refused warning), the
    // browser is cancelled and the run ends.
    if (m_browsed.exchange(true) || m_answers.destination.empty()) {
        m_failed = true;
        return std::nullopt;
    }
    return m_answers.destination;
}

void ConsoleView::OpenFolder(const std::string& path) {
    MemoryView::OpenFolder(path);
    std::fprintf(stderr, "salvik-cli: recovered items are in %s\n", path.c_str());
}

}  // namespace cli
