// What the dialog core needs of a front end: its controls, the folder browser,
// the busy window and the file manager. The Qt window implements it, and so do
// the console and the tests. Every call may come from a worker thread; a front
// end hands it to its own thread and blocks only where an answer is needed.
// Message boxes go through the layer's message sink, which a front end installs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace app {

// Control identifiers of the main dialog.
enum ControlId : int {
    IDC_DRIVE_TREE = 1000,
    IDC_FOUND_LIST = 1001,
    IDC_SCAN = 1002,
    IDC_FOUND_LABEL = 1006,
    IDC_FOUND_COUNT = 1008,
    IDC_NAME_FILTER = 1009,
    IDC_SCAN_PROGRESS = 1011,
    IDC_RECOVER = 1012,
    IDC_WORK_PROGRESS = 1014,
    IDC_FILTER_LABEL = 1021,
    IDC_PROGRESS_TOTAL = 1026,
    IDC_WIPE = 1028,
    IDC_PROGRESS_DONE = 1030,
    IDC_PROGRESS_SLASH = 1031,
    IDC_FILTER_GROUP = 1032,
};

// Modes of the busy window.
enum BusyMode : int { kBusyLoadingMft = 1, kBusyWiping = 2 };

class SalvikView {
public:
    virtual ~SalvikView() = default;

    // Texts of buttons, edits and labels.
    virtual void SetControlText(int id, const std::string& text) = 0;
    virtual std::string GetControlText(int id) = 0;
    virtual void EnableControl(int id, bool enable) = 0;
    virtual bool IsControlEnabled(int id) = 0;

    // Progress bars.
    virtual void SetProgressRange(int id, int lower, int upper) = 0;
    virtual void SetProgressPos(int id, int position) = 0;
    virtual void StepProgress(int id) = 0;

    // The drive tree: whether its root item ("Drive") is the selected one (or
    // none is), and the selected item's text (a drive letter).
    virtual bool IsDriveRootSelected() = 0;
    virtual std::string SelectedDriveText() = 0;

    // The folder browser: the chosen folder, or nothing when cancelled.
    virtual std::optional<std::string> BrowseForFolder(const std::string& title) = 0;
    // Shows a folder in the file manager.
    virtual void OpenFolder(const std::string& path) = 0;

    // How far a recovery or wipe has come over all its items: items and bytes
    // done of the total. A front end that shows nothing of it ignores it.
    virtual void ShowWorkCounts(std::uint64_t itemsDone, std::uint64_t itemsTotal, std::uint64_t bytesDone,
                                std::uint64_t bytesTotal) {
        (void)itemsDone, (void)itemsTotal, (void)bytesDone, (void)bytesTotal;
    }
    // The recovery or wipe has ended (its counts are no longer current).
    virtual void WorkEnded() {}

    // The busy window, modeless, shown until closed.
    virtual void ShowBusyWindow(BusyMode mode) = 0;
    virtual void CloseBusyWindow() = 0;
};

}  // namespace app
