// The found-item list: cells, selection, and the batched change notices that
// views rely on.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

#include "core/founditemlist.h"

using core::FoundItemList;
using Change = FoundItemList::Change;

namespace {

TEST(FoundItemList, RowsHoldNineCellsThatStartEmpty) {
    FoundItemList list;
    EXPECT_EQ(list.InsertItem(0, "a.txt", 3, 0), 0);
    EXPECT_EQ(list.InsertItem(99, "b.txt", 4, 1), 1);  // past the end appends
    EXPECT_TRUE(list.SetItemText(1, 6, "42"));
    EXPECT_FALSE(list.SetItemText(2, 0, "x"));
    EXPECT_FALSE(list.SetItemText(0, 9, "x"));
    EXPECT_EQ(list.GetItemText(1, 0), "b.txt");
    EXPECT_EQ(list.GetItemText(1, 6), "42");
    EXPECT_EQ(list.GetItemText(1, 7), "");
    EXPECT_EQ(list.GetItemText(5, 0), "");
    EXPECT_EQ(list.GetImage(1), 4);
    EXPECT_EQ(list.GetItemData(1), 1);

    // Inserting in front moves the later rows down.
    list.InsertItem(0, "first", 0, 2);
    EXPECT_EQ(list.GetItemText(0, 0), "first");
    EXPECT_EQ(list.GetRow(2)[6], "42");
    EXPECT_TRUE(list.DeleteItem(0));
    EXPECT_EQ(list.GetItemCount(), 2);
    EXPECT_EQ(list.GetItemText(0, 0), "a.txt");
    list.DeleteAllItems();
    EXPECT_EQ(list.GetItemCount(), 0);
}

TEST(FoundItemList, NameAndFolderAreWholeOtherCellsHoldAtMost254CharactersAndNoBrokenCharacter) {
    FoundItemList list;
    // The name and the folder are held whole, however long: a 255-character
    // name (NTFS, FAT and exFAT allow them) is listed with all of them.
    list.InsertItem(0, std::string(300, 'n'), 0, 0);
    EXPECT_EQ(list.GetItemText(0, 0), std::string(300, 'n'));
    list.SetItemText(0, 0, std::string(254, 'n') + "\xC3\xA9");
    EXPECT_EQ(list.GetItemText(0, 0), std::string(254, 'n') + "\xC3\xA9");
    list.SetItemText(0, 1, "D:\\" + std::string(600, 'f') + "\xF0\x9F\x98\x80");
    EXPECT_EQ(list.GetItemText(0, 1), "D:\\" + std::string(600, 'f') + "\xF0\x9F\x98\x80");
    // Characters count, not bytes: 253 ASCII characters and a two-byte one
    // make 254; a character beyond the BMP counts two (as in UTF-16), so it
    // would end at 255 and is dropped whole.
    list.SetItemText(0, 5, std::string(254, 'f') + "\xC3\xA9");
    EXPECT_EQ(list.GetItemText(0, 5), std::string(254, 'f'));
    list.SetItemText(0, 2, std::string(253, 't') + "\xC3\xA9");
    EXPECT_EQ(list.GetItemText(0, 2), std::string(253, 't') + "\xC3\xA9");
    list.SetItemText(0, 3, std::string(253, 'u') + "\xF0\x9F\x98\x80");
    EXPECT_EQ(list.GetItemText(0, 3), std::string(253, 'u'));
    std::string cyrillic;
    for (int i = 0; i < 260; ++i) cyrillic += "\xD0\xB6";
    list.SetItemText(0, 4, cyrillic);
    EXPECT_EQ(list.GetItemText(0, 4), cyrillic.substr(0, 2 * 254));
    // Setting one cell leaves the whole cells beside it whole.
    EXPECT_EQ(list.GetItemText(0, 0), std::string(254, 'n') + "\xC3\xA9");
}

TEST(FoundItemList, WholeRowsGoInAtOnceWithTheCellRules) {
    FoundItemList list;
    const int view = list.Subscribe(nullptr);
    std::array<std::string, FoundItemList::kColumns> cells;
    cells[0] = std::string(255, 'a');
    cells[1] = std::string(254, 'f') + "\xC3\xA9";
    cells[2] = std::string(254, 't') + "\xC3\xA9";
    cells[3] = std::string("12\0hidden", 9);
    cells[8] = "last";
    EXPECT_EQ(list.InsertRow(5, cells, 7, 42), 0);
    EXPECT_EQ(list.GetItemText(0, 0), std::string(255, 'a'));
    EXPECT_EQ(list.GetItemText(0, 1), std::string(254, 'f') + "\xC3\xA9");
    EXPECT_EQ(list.GetItemText(0, 2), std::string(254, 't'));
    EXPECT_EQ(list.GetItemText(0, 3), "12");
    EXPECT_EQ(list.GetItemText(0, 8), "last");
    EXPECT_EQ(list.GetImage(0), 7);
    EXPECT_EQ(list.GetItemData(0), 42);
    const auto changes = list.TakeChanges(view);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].kind, Change::Inserted);

    // Enough rows to fill many blocks of cell storage, twice over a clear,
    // with edits in between: every row keeps its own text.
    for (int round = 0; round < 2; ++round) {
        list.DeleteAllItems();
        for (int i = 0; i < 60000; ++i) {
            cells[0] = "file" + std::to_string(i) + std::string(static_cast<std::size_t>(i % 97), 'x');
            cells[6] = std::to_string(i + round);
            list.InsertRow(i, cells, 0, i);
            if (i % 1000 == 0) list.SetItemText(i / 2, 2, "edited" + std::to_string(i));
        }
        for (int i : {0, 1, 4999, 31337, 59999}) {
            EXPECT_EQ(list.GetItemText(i, 0), "file" + std::to_string(i) + std::string(static_cast<std::size_t>(i % 97), 'x'));
            EXPECT_EQ(list.GetItemText(i, 6), std::to_string(i + round));
            EXPECT_EQ(list.GetItemText(i, 8), "last");
        }
        EXPECT_EQ(list.GetItemText(29500, 2), "edited59000");
    }
    list.Unsubscribe(view);
}

TEST(FoundItemList, SelectionTravelsWithRows) {
    FoundItemList list;
    for (int i = 0; i < 5; ++i) list.InsertItem(i, std::to_string(i), 0, i);
    list.SelectOnly({1, 3});
    EXPECT_EQ(list.GetNextSelected(-1), 1);
    EXPECT_EQ(list.GetNextSelected(1), 3);
    EXPECT_EQ(list.GetNextSelected(3), -1);
    list.DeleteItem(0);
    EXPECT_EQ(list.SelectedRows(), (std::vector<int>{0, 2}));
    // Sorting by item data, highest first.
    list.SortItems([](std::intptr_t a, std::intptr_t b) { return a > b ? -1 : a < b ? 1 : 0; });
    EXPECT_EQ(list.GetItemText(0, 0), "4");
    EXPECT_EQ(list.SelectedRows(), (std::vector<int>{1, 3}));
    EXPECT_EQ(list.GetItemText(1, 0), "3");

    // Putting rows in a given order: selection travels, and anything but a
    // permutation of the rows moves nothing.
    EXPECT_TRUE(list.ApplyOrder({3, 2, 1, 0}));
    EXPECT_EQ(list.GetItemText(0, 0), "1");
    EXPECT_EQ(list.SelectedRows(), (std::vector<int>{0, 2}));
    for (const std::vector<int>& bad : {std::vector<int>{0, 1, 2}, std::vector<int>{0, 0, 1, 2},
                                        std::vector<int>{0, 1, 2, 4}}) {
        EXPECT_FALSE(list.ApplyOrder(bad));
        EXPECT_EQ(list.GetItemText(0, 0), "1");
    }
}

TEST(FoundItemList, ViewsHearOfChangesInBatches) {
    FoundItemList list;
    std::atomic<int> notices{0};
    const int view = list.Subscribe([&] { ++notices; });

    for (int i = 0; i < 1000; ++i) {
        list.InsertItem(i, "f", 0, i);
        list.SetItemText(i, 3, "1");  // the view has not seen the row yet
    }
    EXPECT_EQ(notices, 1);  // one notice until the view takes the changes
    auto changes = list.TakeChanges(view);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].kind, Change::Inserted);
    EXPECT_EQ(changes[0].first, 0);
    EXPECT_EQ(changes[0].count, 1000);

    list.SetItemText(10, 0, "renamed");
    list.DeleteItem(20);
    EXPECT_EQ(notices, 2);
    changes = list.TakeChanges(view);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].kind, Change::Updated);
    EXPECT_EQ(changes[0].first, 10);
    EXPECT_EQ(changes[1].kind, Change::Removed);
    EXPECT_EQ(changes[1].first, 20);

    // A clear drops what came before it.
    list.InsertItem(0, "x", 0, 0);
    list.DeleteAllItems();
    list.InsertItem(0, "y", 0, 0);
    changes = list.TakeChanges(view);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].kind, Change::Reset);
    EXPECT_EQ(changes[1].kind, Change::Inserted);

    // Scattered edits beyond what a view should replay collapse into a reset.
    for (int i = 0; i < 2000; ++i) list.InsertItem(0, "front", 0, 0);
    changes = list.TakeChanges(view);
    ASSERT_LE(changes.size(), 512u);
    EXPECT_EQ(changes.front().kind, Change::Reset);
    list.Unsubscribe(view);
    list.InsertItem(0, "unheard", 0, 0);
    EXPECT_TRUE(list.TakeChanges(view).empty());
}

TEST(FoundItemList, OneWriterAndReadersOnOtherThreads) {
    FoundItemList list;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) {
            const int row = list.InsertItem(i, "file" + std::to_string(i), 0, i);
            list.SetItemText(row, 6, std::to_string(i));
            if (i % 5000 == 4999) list.DeleteAllItems();
        }
        done = true;
    });
    std::size_t checked = 0;
    while (!done) {
        const int count = list.GetItemCount();
        if (count > 0) {
            const auto row = list.GetRow(count - 1);
            // A row is either complete or not yet given its locator.
            if (!row[6].empty()) {
                EXPECT_EQ(row[0], "file" + row[6]);
            }
            ++checked;
        }
    }
    writer.join();
    EXPECT_EQ(list.GetItemCount(), 0);
    EXPECT_GT(checked, 0u);
}

}  // namespace
