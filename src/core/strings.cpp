#include "core/strings.h"

#ifndef SALVIK_PRODUCT_URL
#define SALVIK_PRODUCT_URL "https://salvik.example.org/"
#endif

namespace core {
namespace {

struct Entry {
    UINT id;
    const char* text;
};

// Texts keep the wording (and the spelling) users of earlier versions know.
constexpr Entry kStrings[] = {
    {IDS_VERSION_INFO_MENU, "&Version Info"},
    {IDS_SAME_DRIVE_WARNING,
     "Warning!\n\nPlease select diferent location to store recovered data!\n\nIMPORTANT: Storage of recovered items "
     "in the same drive(as the one where they are deleted from) may lead to parmanent data loss.\nAre you sure you "
     "want to proceed anyway?\n\n NOTE: It is strongly recommended to select CANCEL and select diferent location."},
    {IDS_SCAN, "&Scan"},
    {IDS_RECOVER, "&Recover"},
    {IDS_FILTER_LABEL, "all/part of the name"},
    {IDS_FOUND_LABEL, "Found"},
    {IDS_COLUMN_FILE, "File"},
    {IDS_COLUMN_FOLDER, "Folder"},
    {IDS_COLUMN_TYPE, "Type"},
    {IDS_COLUMN_SIZE, "Size"},
    {IDS_COLUMN_MODIFIED, "Last Modification"},
    {IDS_COLUMN_ATTRIBUTE, "Attribute"},
    {IDS_DRIVE_ROOT, "Drive"},
    {IDS_STOPPING, "Stopping\u0081"},
    {IDS_CANCEL, "&Cancel"},
    {IDS_BROWSE_TITLE,
     "Select suitable location to store recovered data. \n\nPossibly NOT IN THE SAME DRIVE as the target data."},
    {IDS_SELECT_DRIVE, "First select drive to scan!"},
    {IDS_SELECT_RECOVER, "First select item(s) to recover!"},
    {IDS_NO_ROOT_DIRECTORY, "Could not read RootDirectory!"},
    {IDS_NO_DIRECTORY, "Could not read each directory!"},
    {IDS_VERSION_INFO, "Version Info"},
    {IDS_ABOUT_TEXT, "FAT12, FAT16, FAT32, exFAT and NTFS"},
    {IDS_WAIT, "Please wait..."},
    {IDS_LOADING_MFT, "Busy Loading MFT...\nIt may take some time."},
    {IDS_OVERWRITE, "File of the same name already exists.\nAre you sure you want to overwrite it?\n"},
    {IDS_PRODUCT_PAGE, SALVIK_PRODUCT_URL},
    {IDS_UNKNOWN_FOLDER, "<unknown>"},
    {IDS_UPDATED, "Successfully Updated! Available next time you run it."},
    {IDS_NO_CONNECTION, "Internet Connection Failure! Try again later."},
    {IDS_NO_UPDATE, "No Update Available"},
    {IDS_RECOVERY_DONE, "Recovery completed! \n\nPlease check if recovered item(s) is intact."},
    {IDS_WIPE, "&Wipe"},
    {IDS_SELECT_WIPE, "First select item(s) to wipe!"},
    {IDS_WIPE_CONFIRM, "Warning!\n\nSelected items will be deleted beyond recovery.\nAre you sure you want to proceed?"},
    {IDS_FAT_DEEP_SCAN,
     "Are all searched items on the list? \n\nIf not, please try to find them with \"Deep Scan\". \nDeep Scan takes "
     "longer time to complete but many more recoverable items will be found.\nStart Deep Scan now?"},
    {IDS_MFT_FRAGMENTED, "MFT is too fragmented!"},
    {IDS_NO_MFT_MEMORY, "Could not allocate memory for MFT!"},
    {IDS_DRIVE_IN_USE,
     "Could not wipe due to other drive access.\nClose all windows and programs which seem to access the drive and "
     "try again."},
    {IDS_NTFS_DEEP_SCAN,
     "Are all searched items on the list? \n\nIf not, please try to find them with \"Deep Scan\". \nDeep Scan reads "
     "every cluster of the NTFS volume and lists the deleted MFT records it finds there. It takes longer time to "
     "complete but many more recoverable items will be found.\nStart Deep Scan now?"},
    {IDS_SYSTEM_DRIVE, "On Vista/7, In order Not to destroy OS, \nyou can Not wipe any items in system drive."},
    {IDS_RUN_AS_ADMIN,
     "Opening this drive needs administrator rights.\nStart Salvik from its menu entry, which asks for the "
     "administrator password, or run it with pkexec (pkexec salvik, or pkexec salvik-cli)."},
    {IDS_DEEP_SCAN_MEMORY,
     "Deep Scan ran out of memory for the MFT records it found.\n\nStart the Deep Scan again with an empty list?"},
    {IDS_UNKNOWN_FILESYSTEM, "Unknown Filesystem!"},
    {IDS_NO_BPB, "Could not read BPB!"},
    {IDS_WIPING, "Busy Wiping files..."},
    {IDS_NOT_FAT_OR_NTFS, "This volume is neither FAT, exFAT nor NTFS but %s: it cannot be scanned."},
    // Followed by the reason and what to do about it.
    {IDS_VOLUME_IN_USE, "The volume is in use: "},
};

}  // namespace

std::string LoadString(UINT id) {
    for (const auto& e : kStrings) {
        if (e.id == id) return e.text;
    }
    return {};
}

}  // namespace core
