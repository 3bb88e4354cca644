#include "app/salvikdlg.h"

#include <cctype>
#include <cstring>
#include <unordered_set>

#include "app/dialogsink.h"
#include "core/strings.h"
#include "platform/drivemap.h"
#include "platform/messagebox.h"
#include "platform/volumeuse.h"

namespace app {

bool g_bIsNT = true;
bool g_bIsVer6 = true;

namespace {

// The device path of the volume whose handle is open; outlives scans.
std::string& LastDevice() {
    static std::string s_cstrLastDevice;
    return s_cstrLastDevice;
}

bool EqualNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace

CSalvikDlg::CSalvikDlg(SalvikView& view) : m_view(view) {}

CSalvikDlg::~CSalvikDlg() {
    m_closing = true;
    m_bStop = true;
    WaitForWorker();
    if (m_hScanThread) CloseHandle(m_hScanThread);
    if (m_hWorkerThread) CloseHandle(m_hWorkerThread);
    CloseDrive();
}

void CSalvikDlg::OnInitDialog() {
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (GetVersionExA(&info)) {
        g_bIsNT = info.dwPlatformId == VER_PLATFORM_WIN32_NT;
        g_bIsVer6 = info.dwMajorVersion == 6;
    }
    SHFILEINFOA sfi{};
    SHGetFileInfoA("dummy", FILE_ATTRIBUTE_DIRECTORY, &sfi, sizeof sfi,
                   SHGFI_SYSICONINDEX | SHGFI_SMALLICON | SHGFI_TYPENAME | SHGFI_USEFILEATTRIBUTES);
    g_iFolderIcon = sfi.iIcon;
    std::strncpy(g_szFolderType, sfi.szTypeName, sizeof g_szFolderType - 1);
    g_szFolderType[sizeof g_szFolderType - 1] = '\0';
}

void CSalvikDlg::ShowSystemError(DWORD code) { ShowSystemError(std::string(), code); }

void CSalvikDlg::ShowSystemError(const std::string& prefix, DWORD code) {
    char* systemText = nullptr;
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, code,
                                        LANG_USER_DEFAULT, reinterpret_cast<LPSTR>(&systemText), 0, nullptr);
    // The layer always has a text; should it ever fail, the box still names the code.
    const std::string text = prefix + (length && systemText ? std::string(systemText)
                                                            : "Error " + std::to_string(code) + ".");
    AfxMessageBox(text.c_str(), MB_ICONERROR);
    if (systemText) LocalFree(systemText);
}

void CSalvikDlg::CloseDrive() {
    if (m_hDrive != INVALID_HANDLE_VALUE) CloseHandle(m_hDrive);
    m_hDrive = INVALID_HANDLE_VALUE;
}

CSalvikDlg::OpenedVolume CSalvikDlg::OpenSelectedVolume() {
    OpenedVolume result;
    std::string working = m_view.SelectedDriveText();

    m_bSystemDrive = false;
    char systemDir[261] = {};
    GetSystemDirectoryA(systemDir, sizeof systemDir);
    systemDir[1] = '\0';
    if (EqualNoCase(systemDir, working)) m_bSystemDrive = true;

    working += ":\\";
    m_cstrDriveRoot = working;

    m_list.DeleteAllItems();
    m_view.SetControlText(IDC_FOUND_COUNT, "0");
    m_view.SetControlText(IDC_PROGRESS_DONE, "");
    m_view.SetControlText(IDC_PROGRESS_TOTAL, "");
    m_view.SetControlText(IDC_PROGRESS_SLASH, "");

    working.insert(0, "\\\\.\\");
    if (working.size() > 6) working.erase(6, 1);  // the root's backslash
    const std::string& device = working;

    if (m_hDrive != INVALID_HANDLE_VALUE) {
        if (LastDevice() != device) {
            CloseDrive();
        } else {
            result.keep = true;
        }
    }
    if (m_hDrive == INVALID_HANDLE_VALUE) {
        LastDevice() = device;
        m_cstrDevicePath = device;
        m_hDrive = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        m_readOnlyCause = 0;
        if (m_hDrive == INVALID_HANDLE_VALUE &&
            (GetLastError() == ERROR_WRITE_PROTECT || GetLastError() == ERROR_ACCESS_DENIED)) {
            // A write-protected medium or a read-only image can still be scanned
            // and recovered from; only a wipe needs write access, and it is
            // refused before its question with the system's words for why.
            m_readOnlyCause = GetLastError();
            m_hDrive = CreateFileA(device.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
        }
        if (m_hDrive == INVALID_HANDLE_VALUE) {
            // The volume's own failure is the one to report: the DOS device
            // tried next exists only on the Windows 9x family, and elsewhere its
            // "file not found" would hide the real cause (access denied).
            const DWORD volumeError = GetLastError();
            m_hDrive = CreateFileA("\\\\.\\vwin32", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
            if (m_hDrive == INVALID_HANDLE_VALUE) {
                // The box names the drive and what lies behind it.
                std::string named = m_cstrDriveRoot;
                if (const auto entry = platform::DriveMap::Instance().Find(named.empty() ? 0 : named[0]))
                    named += " (" + entry->source + ")";
                ShowSystemError(named + ": ", g_bIsNT ? volumeError : GetLastError());
                AfxMessageBox(core::LoadString(core::IDS_RUN_AS_ADMIN).c_str(), MB_ICONWARNING);
                return result;
            }
            result.dosDevice = true;
        }
    }
    result.opened = true;
    if (device.size() > 4) {
        const unsigned char letter = static_cast<unsigned char>(device[4]);
        if (std::isalpha(letter)) result.driveCode = std::toupper(letter) - 'A' + 1;
    }
    return result;
}

void CSalvikDlg::OnScan() {
    const std::string scanText = core::LoadString(core::IDS_SCAN);
    const std::string stoppingText = core::LoadString(core::IDS_STOPPING);
    const std::string cancelText = core::LoadString(core::IDS_CANCEL);
    const std::string current = m_view.GetControlText(IDC_SCAN);

    if (m_view.IsDriveRootSelected()) {
        AfxMessageBox(core::LoadString(core::IDS_SELECT_DRIVE).c_str(), MB_ICONWARNING);
        return;
    }
    std::lock_guard lock(m_scanStateMutex);
    if (current == scanText) {
        // The engines serve one command at a time: no scan while a recovery or
        // a wipe runs.
        DWORD code = 0;
        if (m_hWorkerThread && GetExitCodeThread(m_hWorkerThread, &code) && code == STILL_ACTIVE) return;
        m_bStop = false;
        // The previous scan thread has ended; its handle is of no more use.
        if (m_hScanThread) CloseHandle(m_hScanThread);
        m_scanRunning = true;
        // The caption changes before the thread starts, so a thread that ends at
        // once cannot have its "&Scan" overwritten.
        m_view.SetControlText(IDC_SCAN, cancelText);
        m_hScanThread = AfxBeginThread(&CSalvikDlg::ScanThread, this);
        return;
    }
    m_bStop = true;
    DWORD exitCode = 0;
    if (m_scanRunning && m_hScanThread && GetExitCodeThread(m_hScanThread, &exitCode) && exitCode == STILL_ACTIVE) {
        m_view.SetControlText(IDC_SCAN, stoppingText);
        m_view.EnableControl(IDC_SCAN, false);
        return;
    }
    m_view.SetControlText(IDC_SCAN, scanText);
    if (m_hScanThread) CloseHandle(m_hScanThread);
    m_hScanThread = nullptr;
}

void CSalvikDlg::WaitForWorker() {
    HANDLE scan = nullptr, worker = nullptr;
    {
        std::lock_guard lock(m_scanStateMutex);
        scan = m_hScanThread;
        worker = m_hWorkerThread;
    }
    if (scan) WaitForSingleObject(scan, INFINITE);
    if (worker) WaitForSingleObject(worker, INFINITE);
}

bool CSalvikDlg::IsWorkerRunning() {
    std::lock_guard lock(m_scanStateMutex);
    DWORD code = 0;
    return m_scanRunning ||
           (m_hWorkerThread && GetExitCodeThread(m_hWorkerThread, &code) && code == STILL_ACTIVE);
}

bool CSalvikDlg::StartWorker(AFX_THREADPROC procedure) {
    std::lock_guard lock(m_scanStateMutex);
    DWORD code = 0;
    if (m_scanRunning) return false;
    if (m_hWorkerThread) {
        if (GetExitCodeThread(m_hWorkerThread, &code) && code == STILL_ACTIVE) return false;
        CloseHandle(m_hWorkerThread);
    }
    // A Stop of the previous run does not stop this one.
    m_closing = false;
    m_hWorkerThread = AfxBeginThread(procedure, this);
    return true;
}

void CSalvikDlg::OnRecover() { StartWorker(&CSalvikDlg::RecoverItemsThread); }

bool CSalvikDlg::BeginWipe(HANDLE volume) {
    if (m_list.GetNextSelected(-1) < 0) {
        AfxMessageBox(core::LoadString(core::IDS_SELECT_WIPE).c_str(), MB_ICONWARNING);
        return false;
    }
    if (RefuseWipeOfReadOnlyVolume(volume)) return false;
    if (RefuseWipeOfVolumeInUse()) return false;
    if (AfxMessageBox(WipeQuestion().c_str(), MB_OKCANCEL | MB_ICONWARNING | MB_DEFBUTTON2) != IDOK) return false;
    DWORD returned = 0;
    if (g_bIsVer6 && !DeviceIoControl(volume, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr)) {
        const DWORD code = GetLastError();
        if (code == ERROR_ACCESS_DENIED) {
            AfxMessageBox(core::LoadString(core::IDS_DRIVE_IN_USE).c_str(), MB_ICONWARNING);
        } else {
            ShowSystemError(code);
        }
        return false;
    }
    for (int id : {IDC_SCAN, IDC_RECOVER, IDC_WIPE}) m_view.EnableControl(id, false);
    return true;
}

std::string CSalvikDlg::WipeQuestion() const {
    // The items a wipe reaches: with the model, the selection and everything
    // below a selected folder; otherwise the selected rows.
    std::size_t count = 0;
    if (m_engine) {
        std::unordered_set<core::ItemId> reached;
        for (core::ItemId top : m_items.TopmostOf(SelectedItems())) {
            for (core::ItemId id : m_items.Subtree(top)) reached.insert(id);
        }
        count = reached.size();
    } else {
        for (int row = m_list.GetNextSelected(-1); row >= 0; row = m_list.GetNextSelected(row)) ++count;
    }
    std::string drive = m_cstrDriveRoot;
    if (const auto entry = platform::DriveMap::Instance().Find(drive.empty() ? 0 : drive[0]))
        drive += " (" + platform::DriveLabel(*entry) + ")";
    return core::LoadString(core::IDS_WIPE_CONFIRM) + "\n\nDrive: " + drive + "\nItems: " + std::to_string(count);
}

bool CSalvikDlg::EndWipe(HANDLE volume) {
    // The count follows the list: wiped rows are gone from it.
    m_view.SetControlText(IDC_FOUND_COUNT, std::to_string(m_list.GetItemCount()));
    for (int id : {IDC_SCAN, IDC_RECOVER, IDC_WIPE}) m_view.EnableControl(id, true);
    DWORD returned = 0;
    if (g_bIsVer6 && !DeviceIoControl(volume, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr)) {
        ShowSystemError(GetLastError());
        return false;
    }
    return true;
}

void CSalvikDlg::ReportWipeFailure(const std::string& item, const std::string& what) {
    AfxMessageBox((item + ": not wiped: " + what + " Nothing on the volume was changed for it.").c_str(),
                  MB_ICONWARNING);
}

bool CSalvikDlg::RefuseWipeOfReadOnlyVolume(HANDLE volume) {
    DWORD cause = m_readOnlyCause;
    if (cause == 0 && volume != INVALID_HANDLE_VALUE) {
        // A handle the engine holds: whether it may write, asked of the system.
        const HANDLE probe = ReOpenFile(volume, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
        if (probe != INVALID_HANDLE_VALUE) {
            CloseHandle(probe);
        } else if (GetLastError() == ERROR_ACCESS_DENIED || GetLastError() == ERROR_WRITE_PROTECT) {
            cause = GetLastError();
        }
    }
    if (cause == 0) return false;
    std::string named = m_cstrDriveRoot;
    if (const auto entry = platform::DriveMap::Instance().Find(named.empty() ? 0 : named[0]))
        named += " (" + platform::DriveLabel(*entry) + ")";
    ShowSystemError(named + " cannot be wiped: ", cause);
    return true;
}

bool CSalvikDlg::RefuseWipeOfVolumeInUse() {
    const auto entry = platform::DriveMap::Instance().Find(m_cstrDriveRoot.empty() ? 0 : m_cstrDriveRoot[0]);
    if (!entry) return false;
    const auto use = platform::FindVolumeUse(*entry);
    if (!use) return false;
    const std::string text = core::LoadString(core::IDS_VOLUME_IN_USE) + use->reason + ".\n" + use->remedy;
    AfxMessageBox(text.c_str(), MB_ICONWARNING);
    return true;
}

void CSalvikDlg::OnWipe() { StartWorker(&CSalvikDlg::WipeItemsThread); }

bool CSalvikDlg::BrowseForDestination(std::string& path) {
    const auto folder = m_view.BrowseForFolder(core::LoadString(core::IDS_BROWSE_TITLE));
    if (!folder || folder->empty()) return false;
    path = *folder;
    return true;
}

bool CSalvikDlg::BeginRecovery(std::string& path) {
    if (m_list.GetNextSelected(-1) < 0) {
        AfxMessageBox(core::LoadString(core::IDS_SELECT_RECOVER).c_str(), MB_ICONWARNING);
        return false;
    }
    const char scanned = m_cstrDriveRoot.empty() ? 0 : m_cstrDriveRoot[0];
    for (;;) {
        if (!BrowseForDestination(path)) return false;
        // The folder is on the scanned drive when its file system lies on the
        // scanned device, on one of its partitions or the devices built on it,
        // or on a loop device (or a FUSE mount) that reads the scanned image.
        if (!platform::FolderLiesOnVolume(path, scanned)) return true;
        const int answer = AfxMessageBox(core::LoadString(core::IDS_SAME_DRIVE_WARNING).c_str(),
                                         MB_OKCANCEL | MB_ICONWARNING);
        if (answer == IDOK) return true;
    }
}

UINT CSalvikDlg::ScanThread(LPVOID param) {
    if (!param) return 1;
    static_cast<CSalvikDlg*>(param)->RunScan();
    return 0;
}

UINT CSalvikDlg::RecoverItemsThread(LPVOID param) {
    return param ? static_cast<CSalvikDlg*>(param)->RecoverItems() : 1;
}

UINT CSalvikDlg::WipeItemsThread(LPVOID param) {
    return param ? static_cast<CSalvikDlg*>(param)->WipeItems() : 1;
}

void CSalvikDlg::ScanWith(core::Engine& engine, const std::string& filter) {
    m_engine = &engine;
    DialogSink sink(engine, m_items, m_list, m_view, m_bStop, filter);
    engine.Scan(m_items, sink);
    sink.Finish();
}

void CSalvikDlg::RunScan() {
    m_engine = nullptr;
    m_items.Clear();
    std::string filter = m_view.GetControlText(IDC_NAME_FILTER);
    filter = filter.substr(0, filter.find_first_of("\r\n")).substr(0, 255);

    const OpenedVolume volume = OpenSelectedVolume();
    if (volume.opened) HandOffToEngines(volume, filter);
    EndScan();
}

void CSalvikDlg::HandOffToEngines(const OpenedVolume& volume, const std::string& filter) {
    // The DOS device of the Windows 9x family serves FAT only.
    if (volume.dosDevice) {
        FatHandOff(volume, filter, false);
        return;
    }
    // A volume that is recognisably something else (exFAT, ext4, a swap area,
    // all zeros) is named for what it is rather than tried as NTFS and FAT.
    const std::string foreign = platform::ForeignContent(m_cstrDriveRoot.empty() ? 0 : m_cstrDriveRoot[0]);
    if (!foreign.empty()) {
        std::string text = core::LoadString(core::IDS_NOT_FAT_OR_NTFS);
        text.replace(text.find("%s"), 2, foreign);
        AfxMessageBox(text.c_str(), MB_ICONERROR);
        CloseDrive();
        return;
    }
    NtfsScan(volume, filter);
}

void CSalvikDlg::NtfsScan(const OpenedVolume& volume, const std::string& filter) {
    m_NTFSDrive.SetDrive(m_hDrive);
    m_NTFSDrive.SetStartSector(0, 512, volume.keep);
    m_NTFSDrive.SetScan(m_cstrDriveRoot, &s_nMftRecords);
    const core::EngineResult opened = m_NTFSDrive.Open();
    switch (opened.kind) {
    case core::EngineResult::Ok: break;
    case core::EngineResult::NotThisVolume:
        if (CExFATDrive::LooksLikeExFat(m_hDrive)) {
            ExFatHandOff(volume, filter);
        } else {
            FatHandOff(volume, filter, true);
        }
        return;
    default:
        ShowSystemError(opened.code ? opened.code : ERROR_INVALID_DATA);
        CloseDrive();
        return;
    }
    ScanWith(m_NTFSDrive, filter);
    if (m_NTFSDrive.ScanFailed()) {
        m_engine = nullptr;
        CloseDrive();
    }
}

void CSalvikDlg::EndScan() {
    m_view.SetProgressPos(IDC_SCAN_PROGRESS, 0);
    std::lock_guard lock(m_scanStateMutex);
    m_scanRunning = false;
    m_view.SetControlText(IDC_SCAN, core::LoadString(core::IDS_SCAN));
    m_view.EnableControl(IDC_SCAN, true);
}

}  // namespace app
