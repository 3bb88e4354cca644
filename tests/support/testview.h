// A view for tests: control state in memory, every message box recorded, and
// questions answered from a script.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "app/memoryview.h"
#include "platform/messagebox.h"

namespace testing_support {

struct RecordedBox {
    std::string text;
    std::string caption;
    UINT type;
};

class TestView final : public app::MemoryView, public platform::MessageSink {
public:
    // Installs itself as the message sink for its lifetime.
    TestView();
    ~TestView() override;

    int ShowMessage(const std::string& text, const std::string& caption, UINT type) override;
    void SetControlText(int id, const std::string& text) override;
    void SetProgressPos(int id, int position) override;

    // Hooks run on the calling thread (often a worker): when a box is shown
    // (before it is answered), when a control's text is set, and when a
    // progress bar moves.
    std::function<void(const RecordedBox&)> onBox;
    std::function<void(int, const std::string&)> onText;
    std::function<void(int, int)> onProgress;
    std::optional<std::string> BrowseForFolder(const std::string& title) override;

    // Answers for coming questions, in order; a question with no scripted
    // answer gets IDCANCEL.
    void QueueAnswer(int answer);
    // Answers for the folder browser, in order; none left means Cancel.
    void QueueFolder(std::optional<std::string> folder);

    std::vector<RecordedBox> Boxes();
    // Forgets the boxes shown so far.
    void ClearBoxes();
    std::vector<std::string> BrowseTitles();

private:
    std::deque<int> m_answers;
    std::deque<std::optional<std::string>> m_folders;
    std::vector<RecordedBox> m_boxes;
    std::vector<std::string> m_browseTitles;
    platform::MessageSink* m_previous;
};

}  // namespace testing_support
