// Window timings: how long the window thread goes without handling events
// while a worker adds 100,000 rows (as a scan does: a row, its cells, the count
// and a progress step each), and how long a header click takes to sort a
// million rows by each visible column. Runs on Qt's offscreen platform.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/salvikdlg.h"
#include "platform/drivemap.h"
#include "ui/founditemmodel.h"
#include "ui/salvikwindow.h"

namespace {

void AddRow(core::FoundItemList& list, int i) {
    char cell[64];
    const int row = list.InsertItem(i, "document-" + std::to_string((i * 7919) % 1000003) + ".txt", 3, i);
    list.SetItemText(row, 1, "E:\\folder" + std::to_string(i % 997) + "\\sub");
    list.SetItemText(row, 2, i % 5 ? "plain text document" : "File folder");
    std::snprintf(cell, sizeof cell, "%10u", static_cast<unsigned>((i * 2654435761u) % 100000000u));
    list.SetItemText(row, 3, cell);
    std::snprintf(cell, sizeof cell, "%4d/%02d/%02d %02d:%02d", 2000 + i % 25, 1 + i % 12, 1 + i % 28, i % 24, i % 60);
    list.SetItemText(row, 4, cell);
    list.SetItemText(row, 5, i % 3 ? "A" : "H-A");
    list.SetItemText(row, 6, std::to_string(i));
    list.SetItemText(row, 7, "-1");
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    platform::DriveMap::Instance().Clear();
    ui::SalvikWindow window;
    window.resize(1200, 800);
    window.show();
    core::FoundItemList& list = window.Dialog().List();

    // 1. A scan's worth of rows from a worker while the window thread runs.
    constexpr int kScanRows = 100000;
    window.SetProgressRange(app::IDC_SCAN_PROGRESS, 0, kScanRows);
    std::atomic<bool> done{false};
    QElapsedTimer clock, sinceTick;
    qint64 longestGap = 0;
    // A loop of its own: quitting the application would close the window.
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, sinceTick.restart());
        if (done && window.Model()->rowCount() == kScanRows) loop.quit();
    });
    clock.start();
    sinceTick.start();
    tick.start();
    std::thread worker([&] {
        for (int i = 0; i < kScanRows; ++i) {
            AddRow(list, i);
            window.SetControlText(app::IDC_FOUND_COUNT, std::to_string(i + 1));
            window.StepProgress(app::IDC_SCAN_PROGRESS);
        }
        done = true;
    });
    loop.exec();
    worker.join();
    std::printf("adding %d rows from a worker: %lld ms in all, longest gap between window-thread events %lld ms\n",
                kScanRows, static_cast<long long>(clock.elapsed()), static_cast<long long>(longestGap));

    // 2. Sorting a million rows by each visible column (the first click, descending).
    constexpr int kSortRows = 1000000;
    for (int i = list.GetItemCount(); i < kSortRows; ++i) AddRow(list, i);
    window.Model()->ApplyChanges();
    const char* names[] = {"File", "Folder", "Type", "Size", "Last Modification", "Attribute"};
    for (int column = 0; column < 6; ++column) {
        clock.restart();
        window.SortByColumn(column);
        QCoreApplication::processEvents();
        std::printf("sorting %d rows by %s: %lld ms\n", list.GetItemCount(), names[column],
                    static_cast<long long>(clock.elapsed()));
    }
    window.Shutdown();
    return 0;
}
