// The main dialog's core: the program's shared state (the engines, the volume
// handle, the drive texts and the stop flags) and its commands, which run on
// worker threads. It reaches the window only through SalvikView.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>

#include "app/recoverywriter.h"
#include "app/view.h"
#include "core/engine.h"
#include "core/founditemlist.h"
#include "core/founditems.h"
#include "core/globals.h"
#include "core/readfailures.h"
#include "exfat/exfatdrive.h"
#include "fat/fatdrive.h"
#include "ntfs/ntfsdrive.h"
#include "platform/win32.h"

namespace app {

// Program-wide values (the folder's icon and type name are in
// core/globals.h, shared with the engines).
extern bool g_bIsNT;               // the system is of the NT family
extern bool g_bIsVer6;             // the system's major version is 6


class CSalvikDlg {
public:
    explicit CSalvikDlg(SalvikView& view);
    // Stops a running worker, waits for it and closes the volume handle once.
    ~CSalvikDlg();
    CSalvikDlg(const CSalvikDlg&) = delete;
    CSalvikDlg& operator=(const CSalvikDlg&) = delete;

    // Sets the program-wide values; the front end calls it once it is ready.
    void OnInitDialog();

    // The Scan button: starts a scan, or asks the running one to stop.
    void OnScan();
    // The Recover button: starts the recovery thread of the engine whose rows
    // the list holds.
    void OnRecover();
    // The Wipe button: the wipe thread of the engine whose rows the list holds.
    void OnWipe();

    // Waits until no worker runs (the console and tests use it).
    void WaitForWorker();
    // Stops whatever runs, as closing the window does: a scan ends, a recovery
    // stops at its next write and keeps what it had as ".partial". Only sets
    // flags, so a signal handler may call it.
    void RequestStop();
    // Stops the running recovery or wipe only (its Stop button): it ends at
    // its next item or write, as on closing; the next run starts afresh.
    void StopWork() { m_closing = true; }
    bool IsWorkerRunning();

    void ShowSystemError(DWORD code);
    void ShowSystemError(const std::string& prefix, DWORD code);

    core::FoundItemList& List() { return m_list; }
    SalvikView& View() { return m_view; }

    // Shared state, read and written by the worker threads.
    HANDLE m_hDrive = INVALID_HANDLE_VALUE;
    std::string m_cstrDriveRoot;
    std::string m_cstrDevicePath;
    std::atomic<bool> m_bSystemDrive{false};
    // Why the volume's handle was opened for reading only (the system's code
    // of the refused open for write), 0 when it can be written.
    DWORD m_readOnlyCause = 0;
    std::atomic<bool> m_bStop{true};
    HANDLE m_hScanThread = nullptr;
    CNTFSDrive m_NTFSDrive;
    CFATDrive m_FATDrive;
    CExFATDrive m_ExFATDrive;

    // The record count of the last MFT load; a reused MFT keeps it.
    inline static DWORD s_nMftRecords = 0;

    // Worker procedures; the argument is the dialog.
    static UINT ScanThread(LPVOID param);
    // Refuses a wipe, with a box that names the reason, when the system shows
    // the scanned volume as in use (mounted, open elsewhere, backing a loop
    // device); true when refused.
    bool RefuseWipeOfVolumeInUse();
    // Refuses a wipe, with the system's words for why, when the volume was
    // opened for reading only (a write-protected medium, a read-only image)
    // or its handle cannot write; true when refused.
    bool RefuseWipeOfReadOnlyVolume(HANDLE volume);
    // The steps around the FAT and exFAT wipes: a selected row, the in-use
    // refusal, the question, the volume's lock and the buttons disabled (false
    // when the wipe does not go on); then the Found count from the list, the
    // buttons back and the unlock (false when the unlock failed).
    bool BeginWipe(HANDLE volume);
    bool EndWipe(HANDLE volume);
    // The wipe's question: the warning, then the drive and how many items the
    // wipe reaches.
    std::string WipeQuestion() const;

    // The opening steps of every recovery run: a selected row, a destination
    // folder from the browser, and the question when that folder lies on the
    // scanned drive (Cancel shows the browser again). True with `path` set when
    // the run goes on; false when it ends (after string 118, or silently when
    // the browser was cancelled).
    bool BeginRecovery(std::string& path);
    // The folder browser with the recovery title; false when cancelled.
    bool BrowseForDestination(std::string& path);

    // How one recovered item went: written, failed (reported, the run goes on),
    // or the run ends (the overwrite question answered Cancel, or a stop).
    enum class ItemResult { Done, Failed, EndRun };

    // A recovery run: the destination (BeginRecovery), then the selected rows,
    // each by `recoverRow`. The worker's result: 0 when every item came back,
    // 1 when the run did not start, ended early or an item failed.
    UINT RunRecovery(const std::function<ItemResult(RecoveryWriter& writer, int row)>& recoverRow);
    // Feeds an encrypted item's image, read from `image`, to the raw import that
    // writes `importPath`; false when the import could not take it.
    bool RestoreEncryptedFile(HANDLE image, const std::string& importPath);

    // The scan's model: every item found, before the filter; rows carry
    // their item's id as their data.
    core::FoundItems& Items() { return m_items; }
    // The engine whose items the model holds (null: none).
    core::Engine* m_engine = nullptr;

    // Recovery from the model, for every engine: the selected items, each
    // written once, folders with all the model has below them. The worker's
    // result: 0 when every item came back.
    UINT RecoverItems();
    // The wipe from the model, for every engine (BeginWipe, the items, EndWipe).
    UINT WipeItems();
    static UINT RecoverItemsThread(LPVOID param);
    static UINT WipeItemsThread(LPVOID param);
    // Runs `engine`'s scan into the model, its rows through the filter; the
    // engine then serves Recover and Wipe.
    void ScanWith(core::Engine& engine, const std::string& filter);
    // The ids of the selected rows' items.
    std::vector<core::ItemId> SelectedItems() const;
    // "E:\folder\name", as messages name an item.
    std::string ItemLabel(const core::FoundItem& item) const;

    // What opening the selected volume gives the scan thread.
    struct OpenedVolume {
        bool opened = false;       // a handle is in m_hDrive
        bool keep = false;         // the same volume as the previous scan, handle kept
        bool dosDevice = false;    // the handle is the Windows 9x DOS device
        int driveCode = 0;         // A = 1
    };
    // Opens the volume named by the drive tree's selection, as the scan thread
    // does at its start (clears the list and the small edits on the way). On
    // failure the two boxes have been shown and m_hDrive is invalid.
    OpenedVolume OpenSelectedVolume();

private:
    void RunScan();
    void HandOffToEngines(const OpenedVolume& volume, const std::string& filter);
    // The NTFS path of the scan thread: the engine's scan (walk, deep-scan
    // question, deep scan), or the hand-off to exFAT and FAT when the volume
    // is no NTFS.
    void NtfsScan(const OpenedVolume& volume, const std::string& filter);
    // Hands the volume to the FAT engine and runs its scan; `ntFamily` is 0 for
    // the Windows 9x DOS device.
    void FatHandOff(const OpenedVolume& volume, const std::string& filter, bool ntFamily);
    // Hands the volume to the exFAT engine and runs its scan (ScanWith).
    void ExFatHandOff(const OpenedVolume& volume, const std::string& filter);

    // One item of the model, a folder with everything below it.
    ItemResult RecoverItemTree(RecoveryWriter& writer, core::ItemId top);
    ItemResult RecoverItemFile(RecoveryWriter& writer, const platform::Folder& parent, core::ItemId id,
                               bool topLevel);
    // An encrypted item's raw image in `file`, imported into the file itself.
    ItemResult FinishEncryptedFile(RecoveryWriter& writer, RecoveryWriter::File& file, const core::FoundItem& item,
                                   const FILETIME* lastWrite);
    static void CompressFolder(const platform::Folder& folder);
    // Notes a written item whose State says its bytes need checking.
    static void NoteDoubt(RecoveryWriter& writer, const core::FoundItem& item, const std::string& label);

    // The steps every recovered item shares (recovery.cpp).
    // The name `name` takes in `parent` and whether it may replace what is
    // there: at the top level a file or link of that name brings the overwrite
    // question (Cancel ends the run); a folder in the way fails the item.
    ItemResult ChooseTarget(RecoveryWriter& writer, const platform::Folder& parent, const std::string& name,
                            bool topLevel, std::string& safeName, bool& replace);
    // Reports an item that could not be written, with its name: the system's
    // text for `code` (none for 0), then "<name> failed!!" and `detail`.
    void ReportItemFailure(RecoveryWriter& writer, const std::string& name, DWORD code, const std::string& detail);
    // One message for an item a wipe could not read what it needs for
    // ("<item>: not wiped: <what and why> Nothing on the volume was changed
    // for it.").
    void ReportWipeFailure(const std::string& item, const std::string& what);
    // Writes the engine's output for `file`: commits it, or keeps the partial
    // data when `result` is a failure. The item's result.
    ItemResult FinishFile(RecoveryWriter& writer, RecoveryWriter::File& file, const std::string& name, DWORD result,
                          const FILETIME* lastWrite);
    // FinishFile for a file whose data had `unreadable` byte ranges (zeros in
    // the output): the file is still written, and the item is reported with
    // the ranges.
    ItemResult FinishSalvagedFile(RecoveryWriter& writer, RecoveryWriter::File& file, const std::string& name,
                                  DWORD result, const FILETIME* lastWrite, const core::ByteRanges& unreadable);
    // The end of a run: the notes, then the final message (the usual one when
    // every item came back, else how many and which failed). True when all
    // came back.
    bool EndRecovery(RecoveryWriter& writer, const std::string& destination, bool ended);
    // Starts a recovery or wipe worker unless a worker already runs.
    bool StartWorker(AFX_THREADPROC procedure);
    void EndScan();
    void CloseDrive();

    SalvikView& m_view;
    core::FoundItemList m_list;
    core::FoundItems m_items;
    // The counts of the running recovery or wipe: files done of the total.
    struct WorkCounts {
        std::uint64_t items = 0, itemsTotal = 0, bytes = 0, bytesTotal = 0;
    };
    WorkCounts m_work;
    // Counts the files below `tops` and tells the view; one file done.
    void BeginCounts(const std::vector<core::ItemId>& tops);
    void CountWork(std::uint64_t bytes);
    // The items of this recovery run that were not written, being overwritten.
    std::vector<std::string> m_overwritten;
    // The encrypted items of this run written as their raw image (a file
    // "name.efs"), each as "item (written as path)".
    std::vector<std::string> m_encryptedImages;
    // Orders the Scan button's captions between the button and the end of the
    // scan thread, so a stop pressed as the thread ends never leaves the button
    // disabled on "Stopping".
    std::mutex m_scanStateMutex;
    bool m_scanRunning = false;
    // Icon and type of the last row written, kept across rows: a file whose
    // type the shell cannot tell takes the previous file's.
    int m_rowImage = 0, m_fileImage = 0;
    std::string m_rowType, m_fileType;
    // Set on closing (or a stop from the console), to end a running recovery.
    std::atomic<bool> m_closing{false};
    // The running recovery or FAT wipe thread, kept so that closing the
    // program can wait for it.
    HANDLE m_hWorkerThread = nullptr;
};

}  // namespace app
