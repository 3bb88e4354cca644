// Program-wide values that the engines and the dialog share: the stop flag of
// the FAT engine's loops and the folder's icon and type name, which every row
// writer uses. The dialog sets them; the engines only read them.
#pragma once

#include <atomic>

namespace app {

extern std::atomic<bool> g_bStop;  // stop flag of the FAT engine's loops
extern int g_iFolderIcon;          // system image-list index of a folder
extern char g_szFolderType[80];    // type name of a folder

}  // namespace app
