// The FAT side of the dialog's commands: the scan hand-off. Recovery and
// wipe run through the model's flows (itemrecovery.cpp, itemwipe.cpp).
#include "app/salvikdlg.h"
#include "core/readfailures.h"
#include "core/strings.h"
#include "platform/drivemap.h"
#include "platform/messagebox.h"

namespace app {

void CSalvikDlg::FatHandOff(const OpenedVolume& volume, const std::string& filter, bool ntFamily) {
    m_FATDrive.SetDrive(m_hDrive, static_cast<BYTE>(volume.driveCode), ntFamily ? TRUE : FALSE);
    const core::EngineResult opened = m_FATDrive.Open();
    if (!opened.ok()) {
        if (opened.kind == core::EngineResult::TablesUnusable && m_FATDrive.LastError() != ERROR_SUCCESS) {
            // The table could not be read: said once, naming the volume and
            // the file or device it lies on.
            const auto entry =
                platform::DriveMap::Instance().Find(m_cstrDriveRoot.empty() ? 0 : m_cstrDriveRoot[0]);
            std::string where = m_cstrDriveRoot;
            if (entry && !entry->source.empty()) where += " (" + entry->source + ")";
            const std::string text = "The FAT of " + where + " could not be read (" +
                                     m_FATDrive.UnreadableFatSectors() +
                                     "): " + core::ErrorText(m_FATDrive.LastError());
            AfxMessageBox(text.c_str(), MB_ICONERROR);
        } else if (opened.kind == core::EngineResult::SystemError) {
            ShowSystemError(opened.code);
        } else if (!opened.detail.empty()) {
            // The boot sector unread, a volume of another kind, or a FAT that
            // does not fit on it: the engine's words.
            AfxMessageBox(opened.detail.c_str(), MB_ICONERROR);
        }
        // The engine had taken the handle; it is closed once, there.
        m_FATDrive.CloseDrive();
        m_hDrive = INVALID_HANDLE_VALUE;
        return;
    }
    // The engine keeps the handle for recovery and wiping; the next scan opens
    // the volume anew.
    m_hDrive = INVALID_HANDLE_VALUE;
    ScanWith(m_FATDrive, filter);
}

}  // namespace app
