// The found-item list's model: batched changes from a writer thread, checked by
// QAbstractItemModelTester, and what the cells show.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <thread>

#include "core/founditemlist.h"
#include "platform/shell.h"
#include "ui/founditemmodel.h"
#include "uisupport.h"

namespace {

TEST(FoundItemModel, FollowsAWriterThreadInBatches) {
    core::FoundItemList list;
    list.InsertItem(0, "before", 0, 0);
    ui::FoundItemModel model(list);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(model.rowCount(), 1);

    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    std::thread writer([&] {
        list.DeleteAllItems();
        for (int i = 0; i < 5000; ++i) {
            const int row = list.InsertItem(i, "file" + std::to_string(i), 0, i);
            list.SetItemText(row, 3, std::to_string(i));
        }
        list.DeleteItem(10);
        list.SetItemText(20, 0, "renamed");
    });
    writer.join();
    ASSERT_TRUE(uitest::WaitUntil([&] { return model.rowCount() == 4999; }));
    // Far fewer insert notices than rows: they came in batches.
    EXPECT_LT(inserted.count(), 100);
    EXPECT_EQ(model.index(10, 0).data().toString(), "file11");
    EXPECT_EQ(model.index(20, 0).data().toString(), "renamed");
    EXPECT_EQ(model.index(0, 3).data().toString(), "0");
}

TEST(FoundItemModel, StaysInStepWhileRowsArriveAndGoDuringUpdates) {
    core::FoundItemList list;
    ui::FoundItemModel model(list);
    // Rows change under the tester's feet here, so it only warns; the counts
    // are checked below.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int round = 0; round < 20; ++round) {
            list.DeleteAllItems();
            for (int i = 0; i < 300; ++i) list.InsertItem(i, "r", 0, i);
            for (int i = 0; i < 50; ++i) list.DeleteItem(0);
            list.SortItems([](std::intptr_t a, std::intptr_t b) { return static_cast<int>(b - a); });
        }
        done = true;
    });
    // The window thread takes the changes while the writer is still at it.
    while (!done) {
        model.ApplyChanges();
        QCoreApplication::processEvents();
    }
    writer.join();
    ASSERT_TRUE(uitest::WaitUntil([&] {
        model.ApplyChanges();
        return model.rowCount() == list.GetItemCount();
    }));
    EXPECT_EQ(model.rowCount(), 250);
}

TEST(FoundItemModel, CellsAlignmentsIconsAndLabelEditing) {
    core::FoundItemList list;
    const int row = list.InsertItem(0, "photo.jpg", platform::kIconFolder, 0);
    list.SetItemText(row, 3, "      1234");
    list.SetItemText(row, 5, "H-A");
    ui::FoundItemModel model(list);
    EXPECT_EQ(model.index(0, 3).data().toString(), "      1234");
    EXPECT_EQ(model.index(0, 0).data(Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignHorizontal_Mask,
              Qt::AlignHCenter);
    EXPECT_EQ(model.index(0, 3).data(Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignHorizontal_Mask,
              Qt::AlignRight);
    EXPECT_FALSE(model.index(0, 0).data(Qt::DecorationRole).value<QIcon>().isNull());
    EXPECT_FALSE(model.index(0, 1).data(Qt::DecorationRole).isValid());
    // Only the name is editable, and any text is taken as it is.
    EXPECT_TRUE(model.flags(model.index(0, 0)) & Qt::ItemIsEditable);
    EXPECT_FALSE(model.flags(model.index(0, 1)) & Qt::ItemIsEditable);
    EXPECT_TRUE(model.setData(model.index(0, 0), QString("")));
    EXPECT_EQ(list.GetItemText(0, 0), "");
    EXPECT_FALSE(model.setData(model.index(0, 1), QString("x")));
}

}  // namespace
