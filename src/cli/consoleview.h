// The dialog with a console in place of the window: boxes are printed on
// stderr, one line each, and questions are answered by the command's flags.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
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

    // `progressTo`: where a deep scan's progress is told, on one line
    // rewritten in place (a terminal); null tells none.
    explicit ConsoleView(Answers answers, std::FILE* progressTo = nullptr);
    ~ConsoleView() override;

    int ShowMessage(const std::string& text, const std::string& caption, UINT type) override;
    std::optional<std::string> BrowseForFolder(const std::string& title) override;
    void OpenFolder(const std::string& path) override;
    void SetProgressRange(int id, int lower, int upper) override;
    void SetProgressPos(int id, int position) override;

    // An error or warning was shown, or a question was refused: the command did
    // not run to its end.
    bool Failed() const { return m_failed; }

private:
    Answers m_answers;
    std::atomic<bool> m_failed{false};
    std::atomic<bool> m_browsed{false};
    std::atomic<int> m_memoryQuestions{0};

    // The deep scan's progress line: percent done and how fast, at most once
    // a second, from the accepted deep-scan question to the scan's end.
    using Clock = std::chrono::steady_clock;
    void TellProgress(bool last);
    void EndProgressLine();  // a line of its own for what follows
    std::FILE* m_progressTo;
    std::mutex m_progressMutex;
    bool m_deepScan = false;
    bool m_lineOpen = false;
    int m_lower = 0;
    int m_upper = 0;
    int m_position = 0;
    Clock::time_point m_started{};
    Clock::time_point m_told{};
    int m_startPosition = 0;
};

// One line for a box's text: line breaks become spaces, runs of blanks one blank.
std::string OneLine(const std::string& text);

}  // namespace cli
