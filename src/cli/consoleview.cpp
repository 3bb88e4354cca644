/*
 * Prints the dialog's boxes on stderr, answers them from the command's flags and draws the deep
 * scan's progress line. Accepting a deep-scan question turns the line on; a bar that moves back,
 * or a new range once a line is drawn, turns it off. Boxes and progress may come from different
 * threads, so the line's state is kept under m_progressMutex, and a box first ends an open line.
 * Refusals and errors gather in m_failed, which decides the exit status.
 */
#include "cli/consoleview.h"

#include <algorithm>
#include <cstdio>

#include "core/cellescape.h"
#include "core/strings.h"

namespace cli {

// A blank is added only after a non-blank, which also drops leading ones: " a\r\n\tb " becomes "a
// b". Masking comes last, when line breaks and tabs are already spaces.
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

ConsoleView::ConsoleView(Answers answers, std::FILE* progressTo)
    : m_answers(std::move(answers)), m_progressTo(progressTo) {}

ConsoleView::~ConsoleView() {
    std::lock_guard lock(m_progressMutex);
    EndProgressLine();
}

// The caller holds m_progressMutex, which is not recursive, so this must not lock it. An open line
// implies a non-null m_progressTo.
void ConsoleView::EndProgressLine() {
    if (!m_lineOpen) return;
    std::fputc('\n', m_progressTo);
    std::fflush(m_progressTo);
    m_lineOpen = false;
}

void ConsoleView::SetProgressRange(int id, int lower, int upper) {
    MemoryView::SetProgressRange(id, lower, upper);
    if (id != app::IDC_SCAN_PROGRESS || !m_progressTo) return;
    std::lock_guard lock(m_progressMutex);
    // A range set before the first line is drawn leaves m_deepScan on, as it may be the deep
    // scan's own.
    if (m_deepScan && m_lineOpen) {
        // Another phase after the deep scan's.
        EndProgressLine();
        m_deepScan = false;
    }
    m_lower = lower;
    m_upper = upper;
    m_position = lower;
    m_started = Clock::now();
    m_startPosition = lower;
}

void ConsoleView::SetProgressPos(int id, int position) {
    MemoryView::SetProgressPos(id, position);
    if (id != app::IDC_SCAN_PROGRESS || !m_progressTo) return;
    std::lock_guard lock(m_progressMutex);
    if (!m_deepScan) return;
    // The scan moves the bar back to its start when it ends.
    if (position < m_position && m_lineOpen) {
        m_position = m_upper;
        TellProgress(true);
        EndProgressLine();
        m_deepScan = false;
        return;
    }
    m_position = position;
    const auto now = Clock::now();
    // Reaching the upper end is drawn even within the second.
    if (m_lineOpen && now - m_told < std::chrono::seconds(1) && position < m_upper) return;
    // The first line waits a second, so a very short deep scan draws none.
    if (!m_lineOpen && now - m_started < std::chrono::seconds(1)) return;
    m_told = now;
    TellProgress(false);
}

// Called with m_progressMutex held. For a range of 0 to 200, begun at 0 and at 50 after 10
// seconds, the share is 0.25, the speed 2.5 %/s and the time left 75 / 2.5 = 30 s.
void ConsoleView::TellProgress(bool last) {
    // At least 1, so an empty range does not divide by zero.
    const double span = std::max(1, m_upper - m_lower);
    const double share = std::clamp((m_position - m_lower) / span, 0.0, 1.0);
    const double seconds = std::chrono::duration<double>(Clock::now() - m_started).count();
    // Measured from where the deep scan began, not from the bar's lower end, so earlier progress
    // does not inflate the speed.
    const double perSecond = seconds > 0 ? (m_position - m_startPosition) / span * 100.0 / seconds : 0.0;
    char line[128];
    // Without a positive speed there is no time left to compute.
    if (last || perSecond <= 0 || share >= 1.0) {
        std::snprintf(line, sizeof line, "salvik-cli: deep scan: %3.0f %% (%.1f %%/s)", share * 100.0, perSecond);
    } else {
        const double left = (1.0 - share) * 100.0 / perSecond;
        std::snprintf(line, sizeof line, "salvik-cli: deep scan: %3.0f %% (%.1f %%/s, about %.0f s left)",
                      share * 100.0, perSecond, left);
    }
    // Blanks over what a longer line before left.
    std::fprintf(m_progressTo, "\r%-64s", line);
    std::fflush(m_progressTo);
    m_lineOpen = true;
}

// The lock is released before the answer is chosen, because accepting a deep scan takes the same
// mutex again.
int ConsoleView::ShowMessage(const std::string& text, const std::string&, UINT type) {
    std::unique_lock progress(m_progressMutex);
    EndProgressLine();
    progress.unlock();
    const UINT buttons = type & MB_TYPEMASK;
    const bool question = buttons == MB_OKCANCEL || buttons == MB_YESNO;
    int answer = IDOK;
    if (question) {
        bool accept = m_answers.yes;
        bool refusalIsFailure = true;
        // These questions are known by their exact text, so they must be compared with the same
        // string resources the dialog shows.
        if (text == core::LoadString(core::IDS_FAT_DEEP_SCAN) || text == core::LoadString(core::IDS_NTFS_DEEP_SCAN)) {
            accept = m_answers.deep;
            refusalIsFailure = false;  // declining the deep scan is an ordinary end
        } else if (text == core::LoadString(core::IDS_DEEP_SCAN_MEMORY)) {
            // Start again once; a second shortage ends the deep scan.
            accept = m_answers.deep && m_memoryQuestions++ == 0;
        }
        answer = buttons == MB_YESNO ? (accept ? IDYES : IDNO) : (accept ? IDOK : IDCANCEL);
        if (!accept && refusalIsFailure) m_failed = true;
        // True only for the two deep-scan questions, since only they clear refusalIsFailure.
        if (accept && !refusalIsFailure) {
            // From here on the bar is the deep scan's.
            std::lock_guard lock(m_progressMutex);
            m_deepScan = true;
            m_started = Clock::now();
            m_startPosition = m_position;
        }
        std::fprintf(stderr, "salvik-cli: question: %s [%s]\n", OneLine(text).c_str(), accept ? "OK" : "Cancel");
    } else {
        const UINT icon = type & MB_ICONMASK;
        // Information boxes leave the exit status alone.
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
