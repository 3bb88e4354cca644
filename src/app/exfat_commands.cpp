// The exFAT side of the dialog's commands: the scan hand-off. Recovery and
// wipe go through the model's flows (itemrecovery.cpp, itemwipe.cpp).
#include "app/salvikdlg.h"
#include "platform/messagebox.h"

namespace app {

void CSalvikDlg::ExFatHandOff(const OpenedVolume& volume, const std::string& filter) {
    m_ExFATDrive.SetDrive(m_hDrive, static_cast<BYTE>(volume.driveCode));
    const core::EngineResult result = m_ExFATDrive.Initialize();
    if (!result.ok()) {
        // What went wrong is said here; the engine closes the handle it took.
        if (!result.detail.empty()) AfxMessageBox(result.detail.c_str(), MB_ICONERROR);
        m_ExFATDrive.CloseDrive();
        m_hDrive = INVALID_HANDLE_VALUE;
        return;
    }
    // The engine keeps the handle for recovery and wiping.
    m_hDrive = INVALID_HANDLE_VALUE;
    ScanWith(m_ExFATDrive, filter);
}

}  // namespace app
