// The FAT side of the dialog's commands: the scan hand-off, recovery and wipe.
#include "app/salvikdlg.h"
#include "platform/messagebox.h"

namespace app {

void CSalvikDlg::FatHandOff(const OpenedVolume&, const std::string&, bool) {
    AfxMessageBox("This build has no FAT engine.", MB_ICONERROR);
    CloseDrive();
}

UINT CSalvikDlg::FatRecoveryThread(LPVOID param) {
    if (!param) return 1;
    AfxMessageBox("This build cannot recover FAT items yet.", MB_ICONERROR);
    return 1;
}

UINT CSalvikDlg::FatWipeThread(LPVOID param) {
    if (!param) return 1;
    AfxMessageBox("This build cannot wipe FAT items yet.", MB_ICONERROR);
    return 1;
}

}  // namespace app
