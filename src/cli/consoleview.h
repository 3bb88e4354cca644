// The dialog with a console in place of the window: boxes are printed on
// stderr, one line each, and questions are answered by the command's flags.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "app/memoryview.h"
#include "platform/messagebox.h"

namespace cli {

class ConsoleView final : public app::MemoryView, public platform::MessageSink {
public:
    struct Answers {
        bool deep = false;  // the deep-scan questions
        bool yes = false;   // every other question
        std::string destination;  // the folder browser's one answer
    };

    explicit ConsoleView(Answers answers);

    int ShowMessage(const std::string& text, const std::string& caption, UINT type) override;
    std::optional<std::string> BrowseForFolder(const std::string& title) override;
    void OpenFolder(const std::string& path) override;

    // An error or warning was shown, or a question was refused: the command did
    // not run to its end.
    bool Failed() const { return m_failed; }

private:
    Answers m_answers;
    std::atomic<bool> m_failed{false};
    std::atomic<bool> m_browsed{false};
    std::atomic<int> m_memoryQuestions{0};
};

// One line for a box's text: line breaks become spaces, runs of blanks one blank.
std::string OneLine(const std::string& text);

}  // namespace cli
