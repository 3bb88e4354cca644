#include "core/globals.h"

namespace app {

int g_iFolderIcon = 0;
char g_szFolderType[80] = "";

}  // namespace app
