// A wipe on a volume that cannot be written (a write-protected medium, a
// read-only image) is refused before its question, with the system's words
// for why, on every file system; and a wipe's messages are each said once,
// never with a developer's text.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/salvikdlg.h"
#include "platform/drivemap.h"
#include "platform/faults.h"
#include "support/dialogharness.h"
#include "support/fixtures.h"

namespace {

using namespace testing_support;

class WipeRefusal : public DialogHarness {
protected:
    // Mounts the fixture's image as a medium that cannot be written.
    char MountReadOnly(const std::vector<std::uint8_t>& bytes) {
        volume = std::make_shared<platform::MemoryDevice>(bytes, false);
        return platform::DriveMap::Instance().AddMemoryVolume("ntfs", volume);
    }
    std::vector<std::uint8_t> Fixture(const TempDir& dir, const std::string& name) {
        const std::string image = UnpackFixture(name, dir.path());
        EXPECT_FALSE(image.empty()) << name;
        const auto bytes = ReadFileBytes(image);
        return {bytes.begin(), bytes.end()};
    }
};

TEST_F(WipeRefusal, AReadOnlyVolumeIsRefusedBeforeTheQuestionWithTheSystemsWords) {
    for (const char* fixture : {"fat12", "fat32", "exfat", "ntfs-model"}) {
        SCOPED_TRACE(fixture);
        TempDir dir;
        const auto bytes = Fixture(dir, fixture);
        if (bytes.empty()) continue;
        platform::DriveMap::Instance().Clear();
        const char letter = MountReadOnly(bytes);
        view.QueueAnswer(IDCANCEL);  // no deep scan
        Scan(letter);
        ASSERT_GT(dialog.List().GetItemCount(), 0);
        view.ClearBoxes();
        dialog.List().SelectOnly({0});
        // No answer is scripted: a question asked would show as a second box.
        dialog.OnWipe();
        dialog.WaitForWorker();
        const auto boxes = view.Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_NE(boxes[0].text.find("cannot be wiped: The media is write protected."), std::string::npos)
            << boxes[0].text;
        EXPECT_EQ(boxes[0].type & MB_TYPEMASK, static_cast<UINT>(MB_OK));
        EXPECT_TRUE(volume->Bytes() == bytes);
        // The list is as it was: nothing was wiped.
        EXPECT_GT(dialog.List().GetItemCount(), 0);
    }
}

// A write that fails inside a FAT wipe: its question once, then one box with
// the system's text for the item, and no developer's text.
TEST_F(WipeRefusal, AFailedFatWriteIsToldOnceInTheSystemsWords) {
    TempDir dir;
    const auto bytes = Fixture(dir, "fatreal-fat12");
    ASSERT_FALSE(bytes.empty());
    const char letter = Mount(bytes);
    view.QueueAnswer(IDCANCEL);  // no deep scan
    Scan(letter);
    ASSERT_GT(dialog.List().GetItemCount(), 0);
    // Every sector of the data area fails to be written.
    for (std::uint64_t at = 0; at < bytes.size(); at += 512)
        platform::faults::FailAt("ntfs", platform::IoKind::Write, at, ERROR_WRITE_FAULT);
    view.ClearBoxes();
    dialog.List().SelectOnly({0});
    view.QueueAnswer(IDOK);
    dialog.OnWipe();
    dialog.WaitForWorker();
    const auto boxes = view.Boxes();
    int questions = 0, failures = 0;
    for (const auto& box : boxes) {
        EXPECT_EQ(box.text.find("Failed!!"), std::string::npos) << box.text;
        EXPECT_EQ(box.text.find("CFATDrive"), std::string::npos) << box.text;
        questions += (box.type & MB_TYPEMASK) == MB_OKCANCEL;
        failures += box.text.find("The wipe failed") != std::string::npos ||
                    box.text.find("the wipe failed") != std::string::npos;
    }
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(failures, 1);
    std::string all;
    for (const auto& box : boxes) all += box.text + "\n";
    EXPECT_EQ(boxes.size(), 2u) << all;
    EXPECT_TRUE(volume->Bytes() == bytes);
}

}  // namespace
