// A wipe stopped while it zeros an item's data: the stop is honoured after
// the chunk under way, the item is named partly wiped, the data not yet
// zeroed and everything else on the volume are as they were, and a new scan
// (walk and deep) offers nothing of it as Intact.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "app/salvikdlg.h"
#include "core/itemstate.h"
#include "support/dialogharness.h"
#include "support/fixtures.h"
#include "support/ntfsbuilder.h"

namespace {

using namespace testing_support;

std::vector<std::uint8_t> Pattern(std::size_t size, unsigned seed) {
    std::vector<std::uint8_t> bytes(size);
    unsigned x = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>((x >> 16) | 1);  // never a zero byte
    }
    return bytes;
}

bool Zeros(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t n) {
    return std::all_of(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n),
                       [](std::uint8_t x) { return x == 0; });
}

// Where `data` lies in `image` (its first bytes found), or npos.
std::size_t Find(const std::vector<std::uint8_t>& image, const std::vector<std::uint8_t>& data) {
    const auto it = std::search(image.begin(), image.end(), data.begin(), data.begin() + 64);
    return it == image.end() ? std::string::npos : static_cast<std::size_t>(it - image.begin());
}

class WipeStop : public DialogHarness {
protected:
    // Wipes the row named `name` and raises a stop when the work progress
    // first moves (after the first chunk of its data is zeroed).
    void WipeStoppedAfterTheFirstChunk(const std::string& name) {
        Select({name});
        bool raised = false;
        view.onProgress = [&](int id, int position) {
            if (id == app::IDC_WORK_PROGRESS && position > 0 && !raised) {
                raised = true;
                dialog.RequestStop();
            }
        };
        view.QueueAnswer(IDOK);  // the wipe's question
        dialog.OnWipe();
        dialog.WaitForWorker();
        view.onProgress = nullptr;
        EXPECT_TRUE(raised);
    }

    // Checks the volume after a stopped wipe of `size` bytes at `at` that
    // zeroed a leading part of whole chunks: the rest of the item as it was,
    // every byte outside the item as it was, the item named once as partly
    // wiped and no scan listing it Intact.
    void CheckStopped(const std::string& name, const std::vector<std::uint8_t>& before, std::size_t at,
                      std::size_t size, std::size_t chunk, const std::vector<std::pair<std::size_t, std::size_t>>& owned) {
        const auto after = volume->Bytes();
        ASSERT_EQ(after.size(), before.size());
        EXPECT_TRUE(Zeros(after, at, chunk)) << "the first chunk was zeroed";
        EXPECT_TRUE(std::equal(after.begin() + static_cast<long>(at + chunk), after.begin() + static_cast<long>(at + size),
                               before.begin() + static_cast<long>(at + chunk)))
            << "what was not yet zeroed is as it was";
        // Outside the item's data and its entry (`owned`) nothing changed.
        for (std::size_t i = 0; i < after.size(); ++i) {
            if (i >= at && i < at + size) continue;
            bool mine = false;
            for (const auto& [from, n] : owned) mine = mine || (i >= from && i < from + n);
            if (mine) continue;
            ASSERT_EQ(after[i], before[i]) << "byte " << i << " changed";
        }
        int told = 0;
        for (const auto& box : view.Boxes())
            told += box.text.find(name + ": partly wiped") != std::string::npos;
        EXPECT_EQ(told, 1);
        for (bool deep : {false, true}) {
            view.QueueAnswer(deep ? IDOK : IDCANCEL);  // the deep scan's question
            Scan(letter);
            for (int r = 0; r < dialog.List().GetItemCount(); ++r) {
                if (dialog.List().GetItemText(r, 0).find(name.substr(1)) == std::string::npos) continue;
                EXPECT_NE(dialog.List().GetItemState(r).kind, core::ItemState::Intact)
                    << dialog.List().GetItemText(r, 0) << (deep ? " (deep)" : "");
            }
        }
    }

    char letter = 0;
};

TEST_F(WipeStop, AFatWipeStoppedAfterItsFirstChunkLeavesTheRestAndListsNothingIntact) {
    TempDir dir;
    const std::string image = dir.File("vol.img");
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    std::string err;
    ASSERT_EQ(RunProgram({"mkfs.fat", "-C", "-F", "16", "-s", "8", "-S", "512", image, "16384"}, nullptr, &err), 0)
        << err;
    const auto data = Pattern(3 << 20, 7);
    const auto keep = Pattern(40000, 8);
    WriteFileBytes(dir.File("big"), std::vector<unsigned char>(data.begin(), data.end()));
    WriteFileBytes(dir.File("keep"), std::vector<unsigned char>(keep.begin(), keep.end()));
    ASSERT_EQ(RunProgram({"mcopy", "-i", image, dir.File("big"), "::/BIG.BIN"}, nullptr, &err), 0) << err;
    ASSERT_EQ(RunProgram({"mcopy", "-i", image, dir.File("keep"), "::/KEEP.BIN"}, nullptr, &err), 0) << err;
    ASSERT_EQ(RunProgram({"mdel", "-i", image, "::/BIG.BIN", "::/KEEP.BIN"}, nullptr, &err), 0) << err;
    const auto file = ReadFileBytes(image);
    const std::vector<std::uint8_t> before(file.begin(), file.end());
    const std::size_t at = Find(before, data);
    ASSERT_NE(at, std::string::npos);
    letter = Mount(before);
    view.QueueAnswer(IDCANCEL);  // no deep scan
    Scan(letter);
    ASSERT_GE(Row("$IG.BIN"), 0);
    WipeStoppedAfterTheFirstChunk("$IG.BIN");
    // The root folder's sector holding the entry is the item's too.
    const std::size_t reserved = before[14] | before[15] << 8, perFat = before[22] | before[23] << 8;
    const std::size_t root = (reserved + before[16] * perFat) * 512;
    CheckStopped("$IG.BIN", before, at, data.size(), 1 << 20, {{root, 512}});
    EXPECT_GE(Row("$EEP.BIN"), 0) << "the other deleted file is still found";
}

TEST_F(WipeStop, AnNtfsWipeStoppedAfterItsFirstChunkLeavesTheRestAndListsNothingIntact) {
    constexpr std::uint64_t kFirst = 400, kClusters = 1300;  // 5.2 MB: two chunks and more
    NtfsVolumeBuilder v(2000, 64);
    const auto data = Pattern(kClusters * 4096, 9);
    for (std::uint64_t i = 0; i < kClusters; ++i)
        v.PutCluster(kFirst + i, {data.begin() + static_cast<long>(i * 4096),
                                  data.begin() + static_cast<long>((i + 1) * 4096)});
    NtfsRecordSpec spec;
    spec.names = {{5, u"big.bin", 1, 0, data.size()}};
    spec.runs = {{kClusters, static_cast<std::int64_t>(kFirst)}};
    spec.dataSize = data.size();
    v.SetRecord(16, spec);
    std::set<std::uint64_t> free;
    for (std::uint64_t c = kFirst; c < kFirst + kClusters; ++c) free.insert(c);
    v.SetBitmap(300, free);
    const auto before = v.Build();
    letter = Mount(before);
    Scan(letter);
    ASSERT_GE(Row("big.bin"), 0);
    WipeStoppedAfterTheFirstChunk("big.bin");
    CheckStopped("big.bin", before, kFirst * 4096, data.size(), 4 << 20, {{v.RecordOffset(16), 1024}});
}

}  // namespace
