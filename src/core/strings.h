// The program's string table: every user-visible text that is not a fixed
// text of the code, by number.
#pragma once

#include <string>

#include "platform/win32.h"

namespace core {

enum StringId : UINT {
    IDS_VERSION_INFO_MENU = 101,
    IDS_SAME_DRIVE_WARNING = 102,
    IDS_SCAN = 103,
    IDS_RECOVER = 104,
    IDS_FILTER_LABEL = 105,
    IDS_FOUND_LABEL = 106,
    IDS_COLUMN_FILE = 107,
    IDS_COLUMN_FOLDER = 108,
    IDS_COLUMN_TYPE = 109,
    IDS_COLUMN_SIZE = 110,
    IDS_COLUMN_MODIFIED = 111,
    IDS_COLUMN_ATTRIBUTE = 112,
    IDS_DRIVE_ROOT = 113,
    IDS_STOPPING = 114,
    IDS_CANCEL = 115,
    IDS_BROWSE_TITLE = 116,
    IDS_SELECT_DRIVE = 117,
    IDS_SELECT_RECOVER = 118,
    IDS_NO_ROOT_DIRECTORY = 119,
    IDS_NO_DIRECTORY = 120,
    IDS_VERSION_INFO = 121,
    IDS_ABOUT_TEXT = 122,
    IDS_WAIT = 123,
    IDS_LOADING_MFT = 124,
    IDS_OVERWRITE = 125,
    IDS_PRODUCT_PAGE = 126,
    IDS_UNKNOWN_FOLDER = 127,
    IDS_UPDATED = 128,
    IDS_NO_CONNECTION = 129,
    IDS_NO_UPDATE = 130,
    IDS_RECOVERY_DONE = 131,
    IDS_WIPE = 132,
    IDS_SELECT_WIPE = 133,
    IDS_WIPE_CONFIRM = 134,
    IDS_FAT_DEEP_SCAN = 135,
    IDS_MFT_FRAGMENTED = 137,
    IDS_NO_MFT_MEMORY = 139,
    IDS_DRIVE_IN_USE = 140,
    IDS_NTFS_DEEP_SCAN = 141,
    IDS_SYSTEM_DRIVE = 142,
    IDS_RUN_AS_ADMIN = 143,
    IDS_DEEP_SCAN_MEMORY = 144,
    IDS_UNKNOWN_FILESYSTEM = 145,
    IDS_NO_BPB = 146,
    IDS_WIPING = 148,
    IDS_NOT_FAT_OR_NTFS = 149,
    IDS_VOLUME_IN_USE = 170,
};

// The text of a string; empty for a number the table does not hold.
std::string LoadString(UINT id);

}  // namespace core
