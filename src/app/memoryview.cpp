#include "app/memoryview.h"

namespace app {

void MemoryView::SetControlText(int id, const std::string& text) {
    std::lock_guard lock(m_mutex);
    m_texts[id] = text;
}

std::string MemoryView::GetControlText(int id) {
    std::lock_guard lock(m_mutex);
    const auto it = m_texts.find(id);
    return it == m_texts.end() ? std::string() : it->second;
}

void MemoryView::EnableControl(int id, bool enable) {
    std::lock_guard lock(m_mutex);
    m_enabled[id] = enable;
}

bool MemoryView::IsControlEnabled(int id) {
    std::lock_guard lock(m_mutex);
    const auto it = m_enabled.find(id);
    return it == m_enabled.end() || it->second;
}

void MemoryView::SetProgressRange(int id, int lower, int upper) {
    std::lock_guard lock(m_mutex);
    m_progress[id].lower = lower;
    m_progress[id].upper = upper;
}

void MemoryView::SetProgressPos(int id, int position) {
    std::lock_guard lock(m_mutex);
    m_progress[id].position = position;
}

void MemoryView::StepProgress(int id) {
    std::lock_guard lock(m_mutex);
    auto& p = m_progress[id];
    // A progress bar wraps to its lower bound when a step passes the upper one.
    p.position = p.position >= p.upper ? p.lower : p.position + 1;
}

bool MemoryView::IsDriveRootSelected() {
    std::lock_guard lock(m_mutex);
    return m_selectedDrive.empty();
}

std::string MemoryView::SelectedDriveText() {
    std::lock_guard lock(m_mutex);
    return m_selectedDrive;
}

std::optional<std::string> MemoryView::BrowseForFolder(const std::string&) { return std::nullopt; }

void MemoryView::OpenFolder(const std::string& path) {
    std::lock_guard lock(m_mutex);
    m_openedFolders.push_back(path);
}

void MemoryView::ShowBusyWindow(BusyMode mode) {
    std::lock_guard lock(m_mutex);
    m_busyMode = mode;
}

void MemoryView::CloseBusyWindow() {
    std::lock_guard lock(m_mutex);
    m_busyMode = 0;
}

void MemoryView::SelectDrive(const std::string& letter) {
    std::lock_guard lock(m_mutex);
    m_selectedDrive = letter;
}

MemoryView::Progress MemoryView::GetProgress(int id) {
    std::lock_guard lock(m_mutex);
    return m_progress[id];
}

int MemoryView::BusyWindowMode() {
    std::lock_guard lock(m_mutex);
    return m_busyMode;
}

std::vector<std::string> MemoryView::OpenedFolders() {
    std::lock_guard lock(m_mutex);
    return m_openedFolders;
}

}  // namespace app
