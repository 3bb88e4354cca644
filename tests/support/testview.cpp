#include "support/testview.h"

namespace testing_support {

TestView::TestView() { m_previous = platform::SetMessageSink(this); }

TestView::~TestView() { platform::SetMessageSink(m_previous); }

void TestView::SetControlText(int id, const std::string& text) {
    MemoryView::SetControlText(id, text);
    if (onText) onText(id, text);
}

void TestView::SetProgressPos(int id, int position) {
    MemoryView::SetProgressPos(id, position);
    if (onProgress) onProgress(id, position);
}

int TestView::ShowMessage(const std::string& text, const std::string& caption, UINT type) {
    if (onBox) onBox({text, caption, type});
    std::lock_guard lock(m_mutex);
    m_boxes.push_back({text, caption, type});
    const UINT buttons = type & MB_TYPEMASK;
    if (buttons != MB_OKCANCEL && buttons != MB_YESNO) return IDOK;
    if (m_answers.empty()) return buttons == MB_YESNO ? IDNO : IDCANCEL;
    const int answer = m_answers.front();
    m_answers.pop_front();
    return answer;
}

std::optional<std::string> TestView::BrowseForFolder(const std::string& title) {
    std::lock_guard lock(m_mutex);
    m_browseTitles.push_back(title);
    if (m_folders.empty()) return std::nullopt;
    auto folder = m_folders.front();
    m_folders.pop_front();
    return folder;
}

void TestView::QueueAnswer(int answer) {
    std::lock_guard lock(m_mutex);
    m_answers.push_back(answer);
}

void TestView::QueueFolder(std::optional<std::string> folder) {
    std::lock_guard lock(m_mutex);
    m_folders.push_back(std::move(folder));
}

std::vector<RecordedBox> TestView::Boxes() {
    std::lock_guard lock(m_mutex);
    return m_boxes;
}

void TestView::ClearBoxes() {
    std::lock_guard lock(m_mutex);
    m_boxes.clear();
}

std::vector<std::string> TestView::BrowseTitles() {
    std::lock_guard lock(m_mutex);
    return m_browseTitles;
}

}  // namespace testing_support
