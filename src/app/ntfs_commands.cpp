// The NTFS side of the dialog's commands: recovery and wipe.
#include "app/salvikdlg.h"
#include "platform/messagebox.h"

namespace app {

UINT CSalvikDlg::NtfsRecoveryThread(LPVOID param) {
    if (!param) return 1;
    auto* dialog = static_cast<CSalvikDlg*>(param);
    std::string path;
    if (!dialog->BeginRecovery(path)) return 1;
    AfxMessageBox("This build cannot recover NTFS items yet.", MB_ICONERROR);
    return 1;
}

void CSalvikDlg::WipeNtfsItems() { AfxMessageBox("This build cannot wipe NTFS items yet.", MB_ICONERROR); }

}  // namespace app
