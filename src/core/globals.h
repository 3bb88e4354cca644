// Program-wide values that the engines and the dialog share: the folder's
// icon and type name, which every row writer uses. The dialog sets them; the
// engines only read them. (A scan stops through its sink, nothing else.)
#pragma once

#include <atomic>

namespace app {

extern int g_iFolderIcon;          // system image-list index of a folder
extern char g_szFolderType[80];    // type name of a folder

}  // namespace app
