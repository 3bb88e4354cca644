// A view without a window: it keeps the controls' state in memory. The console
// and the tests build on it and add how boxes and the folder browser answer.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/view.h"

namespace app {

class MemoryView : public SalvikView {
public:
    struct Progress {
        int lower = 0;
        int upper = 100;
        int position = 0;
    };

    void SetControlText(int id, const std::string& text) override;
    std::string GetControlText(int id) override;
    void EnableControl(int id, bool enable) override;
    bool IsControlEnabled(int id) override;
    void SetProgressRange(int id, int lower, int upper) override;
    void SetProgressPos(int id, int position) override;
    void StepProgress(int id) override;
    bool IsDriveRootSelected() override;
    std::string SelectedDriveText() override;
    std::optional<std::string> BrowseForFolder(const std::string& title) override;
    void OpenFolder(const std::string& path) override;
    void ShowBusyWindow(BusyMode mode) override;
    void CloseBusyWindow() override;

    // Selects a drive item by its letter; an empty text selects the root item.
    void SelectDrive(const std::string& letter);
    Progress GetProgress(int id);
    // The busy window's mode while shown, 0 when closed.
    int BusyWindowMode();
    // The folders OpenFolder was asked to show, in order.
    std::vector<std::string> OpenedFolders();

protected:
    std::mutex m_mutex;

private:
    std::map<int, std::string> m_texts;
    std::map<int, bool> m_enabled;
    std::map<int, Progress> m_progress;
    std::string m_selectedDrive;
    int m_busyMode = 0;
    std::vector<std::string> m_openedFolders;
};

}  // namespace app
