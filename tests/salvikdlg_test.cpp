// Opening the selected volume, the system error box and the Scan button.
#include <gtest/gtest.h>

#include <cctype>

#include "app/salvikdlg.h"
#include "core/strings.h"
#include "platform/drivemap.h"
#include "platform/faults.h"
#include "support/fixtures.h"
#include "support/imagebuilder.h"
#include "support/testview.h"

using testing_support::TestView;

namespace {

// Runs a real dialog against a TestView and volumes held in memory. The drive map and the injected
// faults outlive a single test, so both are cleared around each one; a test opens a volume through
// Open and then reads the result from the dialog's members and the view's boxes.
class DialogTest : public ::testing::Test {
protected:
    // The map is emptied first because it is a shared instance that may still hold volumes from
    // elsewhere. It hands out the letters itself, so tests use volumeE and volumeF instead of
    // fixed letters.
    void SetUp() override {
        map.Clear();
        volumeE = map.AddMemoryVolume("first", MakeVolume());
        volumeF = map.AddMemoryVolume("second", MakeVolume());
        dialog.OnInitDialog();
        view.SetControlText(app::IDC_SCAN, core::LoadString(core::IDS_SCAN));
    }
    // Runs even when an ASSERT leaves the test body early, so a fault set there cannot reach the
    // next test.
    void TearDown() override {
        platform::faults::Clear();
        map.Clear();
    }
    // The 64 KiB are all zero, which is enough for opening and for raw reads but holds no file
    // system. With writable false the device itself refuses writing.
    static std::shared_ptr<platform::MemoryDevice> MakeVolume(bool writable = true) {
        return std::make_shared<platform::MemoryDevice>(std::vector<std::uint8_t>(64 * 1024), writable);
    }
    app::CSalvikDlg::OpenedVolume Open(char letter) {
        view.SelectDrive(std::string(1, letter));
        return dialog.OpenSelectedVolume();
    }

    platform::DriveMap& map = platform::DriveMap::Instance();
    // Must stay declared before dialog: members are built in this order and destroyed in reverse,
    // and dialog is constructed from view.
    TestView view;
    app::CSalvikDlg dialog{view};
    char volumeE = 0, volumeF = 0;
};

TEST_F(DialogTest, SameDriveTwiceKeepsTheHandle) {
    const auto first = Open(volumeE);
    ASSERT_TRUE(first.opened);
    EXPECT_FALSE(first.keep);
    const HANDLE handle = dialog.m_hDrive;
    EXPECT_EQ(dialog.m_cstrDriveRoot, std::string(1, volumeE) + ":\\");
    EXPECT_EQ(dialog.m_cstrDevicePath, std::string("\\\\.\\") + volumeE + ":");
    // Drive codes count from 1, so A gives 1 and E gives 5.
    EXPECT_EQ(first.driveCode, volumeE - 'A' + 1);

    const auto second = Open(volumeE);
    ASSERT_TRUE(second.opened);
    EXPECT_TRUE(second.keep);
    EXPECT_EQ(dialog.m_hDrive, handle);
    EXPECT_TRUE(view.Boxes().empty());
}

TEST_F(DialogTest, AnotherDriveAndBackOpensAnewBothTimes) {
    ASSERT_TRUE(Open(volumeE).opened);
    const HANDLE onE = dialog.m_hDrive;
    const auto onF = Open(volumeF);
    ASSERT_TRUE(onF.opened);
    EXPECT_FALSE(onF.keep);
    // The handle of E was closed.
    DWORD read = 0;
    char byte;
    // The old handle value serves only as a probe: the read has to fail as an invalid handle,
    // which shows that opening F closed it and did not just overwrite m_hDrive.
    EXPECT_FALSE(ReadFile(onE, &byte, 1, &read, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    const auto back = Open(volumeE);
    ASSERT_TRUE(back.opened);
    EXPECT_FALSE(back.keep);
}

TEST_F(DialogTest, OpeningClearsTheListAndTheSmallEdits) {
    dialog.List().InsertItem(0, "old", 0, 0);
    view.SetControlText(app::IDC_FOUND_COUNT, "1");
    // These three end up empty, unlike the found count, which goes back to "0".
    for (int id : {app::IDC_PROGRESS_DONE, app::IDC_PROGRESS_TOTAL, app::IDC_PROGRESS_SLASH})
        view.SetControlText(id, "9");
    ASSERT_TRUE(Open(volumeE).opened);
    EXPECT_EQ(dialog.List().GetItemCount(), 0);
    EXPECT_EQ(view.GetControlText(app::IDC_FOUND_COUNT), "0");
    for (int id : {app::IDC_PROGRESS_DONE, app::IDC_PROGRESS_TOTAL, app::IDC_PROGRESS_SLASH})
        EXPECT_EQ(view.GetControlText(id), "");
}

TEST_F(DialogTest, SystemDriveIsFoundInEitherCase) {
    const char system = map.AddMemoryVolume("system", MakeVolume(), true);
    for (char letter : {system, static_cast<char>(std::tolower(system))}) {
        ASSERT_TRUE(Open(letter).opened);
        EXPECT_TRUE(dialog.m_bSystemDrive) << letter;
    }
    // Opening an ordinary volume afterwards shows that the flag is worked out anew on each open
    // and does not stick.
    ASSERT_TRUE(Open(volumeE).opened);
    EXPECT_FALSE(dialog.m_bSystemDrive);
}

// The volume's own failure is shown, then how to get the rights here; the
// DOS device tried in between (absent on this platform) leaves no trace.
TEST_F(DialogTest, NothingOpensShowsTheVolumesErrorThenTheAdvice) {
    const char denied = map.AddMemoryVolume("denied-both", MakeVolume());
    // Both kinds of opening have to fail here. With the write fault alone the dialog would fall
    // back to reading and the open would succeed.
    platform::faults::FailAt("denied-both", platform::IoKind::OpenForWrite, 0, ERROR_ACCESS_DENIED);
    platform::faults::FailAt("denied-both", platform::IoKind::OpenForRead, 0, ERROR_ACCESS_DENIED);
    const std::vector<std::pair<char, std::string>> cases = {
        // The box names the drive, and what lies behind it when the map knows it.
        {denied, std::string(1, denied) + ":\\ (denied-both): Access is denied.\r\n"},
        {'Y', "Y:\\: The system cannot find the file specified.\r\n"},  // not in the map
    };
    for (const auto& [letter, error] : cases) {
        SCOPED_TRACE(letter);
        // The view keeps the boxes of earlier cases, so the count before the open marks where the
        // new ones begin: 0 for the first case, 2 for the second.
        const std::size_t before = view.Boxes().size();
        const auto result = Open(letter);
        EXPECT_FALSE(result.opened);
        EXPECT_EQ(dialog.m_hDrive, INVALID_HANDLE_VALUE);
        auto boxes = view.Boxes();
        boxes.erase(boxes.begin(), boxes.begin() + static_cast<std::ptrdiff_t>(before));
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[0].text, error);
        EXPECT_EQ(boxes[0].type & MB_ICONMASK, MB_ICONERROR);
        EXPECT_EQ(boxes[0].caption, "Salvik");
        EXPECT_NE(boxes[1].text.find("administrator rights"), std::string::npos);
        EXPECT_NE(boxes[1].text.find("menu entry"), std::string::npos);
        EXPECT_NE(boxes[1].text.find("pkexec salvik"), std::string::npos);
        EXPECT_EQ(boxes[1].text.find("Adminstrator"), std::string::npos);
        EXPECT_EQ(boxes[1].type & MB_ICONMASK, MB_ICONWARNING);
    }
    platform::faults::Clear();
}

TEST_F(DialogTest, WriteProtectedVolumesOpenForReading) {
    // A medium that refuses writing, and an image whose owner refuses it.
    const char locked = map.AddMemoryVolume("locked", MakeVolume(false));
    // This device is writable and only opening it for writing is refused, so the fallback is
    // reached by a different route than with the locked one.
    const char denied = map.AddMemoryVolume("denied", MakeVolume());
    platform::faults::FailAt("denied", platform::IoKind::OpenForWrite, 0, ERROR_ACCESS_DENIED);
    for (char letter : {locked, denied}) {
        const auto result = Open(letter);
        ASSERT_TRUE(result.opened) << letter;
        EXPECT_TRUE(view.Boxes().empty());
        char sector[512];
        DWORD n = 0;
        // Reading a whole sector proves that the handle kept after the fallback is usable, not
        // merely valid.
        EXPECT_TRUE(ReadFile(dialog.m_hDrive, sector, sizeof sector, &n, nullptr));
        EXPECT_EQ(n, 512u);
        // Writing then fails with the system's error.
        EXPECT_FALSE(WriteFile(dialog.m_hDrive, sector, sizeof sector, &n, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
    // Any other refusal is not retried read-only.
    const char broken = map.AddMemoryVolume("broken", MakeVolume());
    platform::faults::FailAt("broken", platform::IoKind::OpenForWrite, 0, ERROR_NOT_READY);
    EXPECT_FALSE(Open(broken).opened);
    // The loop above left no boxes, so both come from this one failed open: the error and the
    // advice.
    EXPECT_EQ(view.Boxes().size(), 2u);
}

TEST_F(DialogTest, SystemErrorBoxesCarryThePrefix) {
    dialog.ShowSystemError("ReadFile1: ", ERROR_CRC);
    // The overload without a prefix. Only the number is looked for in its text, so the wording for
    // this code stays free.
    dialog.ShowSystemError(42);
    const auto boxes = view.Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "ReadFile1: Data error (cyclic redundancy check).\r\n");
    EXPECT_EQ(boxes[0].type, MB_ICONERROR);
    EXPECT_FALSE(boxes[1].text.empty());
    EXPECT_NE(boxes[1].text.find("42"), std::string::npos);
}

// The refusal comes before any thread is started, so the checks can follow at once without
// WaitForWorker.
TEST_F(DialogTest, ScanWithTheRootSelectedStartsNothing) {
    view.SelectDrive("");
    dialog.OnScan();
    EXPECT_FALSE(dialog.IsWorkerRunning());
    EXPECT_EQ(view.GetControlText(app::IDC_SCAN), "&Scan");
    const auto boxes = view.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "First select drive to scan!");
    EXPECT_EQ(boxes[0].type & MB_ICONMASK, MB_ICONWARNING);
}

TEST_F(DialogTest, ScanRunsOnAWorkerAndRestoresTheButton) {
    view.SelectDrive(std::string(1, volumeE));
    dialog.OnScan();
    // The worker changes the button, the boxes and the handle, so nothing below may be checked
    // before it has ended.
    dialog.WaitForWorker();
    EXPECT_FALSE(dialog.IsWorkerRunning());
    EXPECT_EQ(view.GetControlText(app::IDC_SCAN), "&Scan");
    EXPECT_TRUE(view.IsControlEnabled(app::IDC_SCAN));
    // An empty volume is no file system any engine reads: the scan ends on an
    // error and releases the volume.
    const auto boxes = view.Boxes();
    // Has to be an ASSERT, since calling back() on an empty vector is undefined.
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().type & MB_ICONMASK, MB_ICONERROR);
    EXPECT_EQ(dialog.m_hDrive, INVALID_HANDLE_VALUE);

    // A Cancel press after the thread ended returns the button to Scan at once.
    view.SetControlText(app::IDC_SCAN, core::LoadString(core::IDS_CANCEL));
    dialog.OnScan();
    EXPECT_EQ(view.GetControlText(app::IDC_SCAN), "&Scan");
    EXPECT_TRUE(dialog.m_bStop);
}

}  // namespace
