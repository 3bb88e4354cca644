#include "core/globals.h"

namespace app {

std::atomic<bool> g_bStop{false};
int g_iFolderIcon = 0;
char g_szFolderType[80] = "";

}  // namespace app
