// Window timings: how long the window thread goes without handling events
// while a worker adds 100,000 rows (as a scan does: a row, its cells, the count
// and a progress step each), and how long a header click takes to sort a
// million rows by each visible column. Runs on Qt's offscreen platform.
// `salvik_ui_bench preview [DIR]` times instead the preview of a deleted
// 20 MB JPEG on a 2 GiB FAT32 volume made in DIR (mkfs.fat, mtools): from making
// its row current to the picture shown, and the longest gap on the window
// thread meanwhile.
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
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
#include "ui/previewpane.h"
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

// The same row as a scan's sink hands it over, in a batch.
core::FoundItemList::NewRow MakeRow(int i) {
    core::FoundItemList::NewRow row;
    char cell[64];
    row.cells[0] = "document-" + std::to_string((i * 7919) % 1000003) + ".txt";
    row.cells[1] = "E:\\folder" + std::to_string(i % 997) + "\\sub";
    row.cells[2] = i % 5 ? "plain text document" : "File folder";
    std::snprintf(cell, sizeof cell, "%10u", static_cast<unsigned>((i * 2654435761u) % 100000000u));
    row.cells[3] = cell;
    std::snprintf(cell, sizeof cell, "%4d/%02d/%02d %02d:%02d", 2000 + i % 25, 1 + i % 12, 1 + i % 28, i % 24, i % 60);
    row.cells[4] = cell;
    row.cells[5] = i % 3 ? "A" : "H-A";
    row.cells[6] = std::to_string(i);
    row.cells[7] = "-1";
    row.image = 3;
    row.data = i;
    return row;
}

bool Run(const QString& program, const QStringList& args) {
    QProcess process;
    process.start(program, args);
    return process.waitForFinished(-1) && process.exitCode() == 0;
}

int PreviewBench(const QString& dir) {
    // A noisy picture, so the JPEG stays large: about 20 MB.
    QImage picture(5200, 3900, QImage::Format_RGB32);
    auto* random = QRandomGenerator::global();
    for (int y = 0; y < picture.height(); ++y) {
        auto* line = reinterpret_cast<quint32*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x) line[x] = random->generate() | 0xFF000000u;
    }
    const QString jpeg = dir + "/big-photo.jpg", image = dir + "/preview-bench.img";
    if (!picture.save(jpeg, "JPG", 92)) return 1;
    QFile::remove(image);
    qputenv("MTOOLS_SKIP_CHECK", "1");
    if (!Run("mkfs.fat", {"-C", "-F", "32", image, QString::number(2 * 1024 * 1024)}) ||
        !Run("mcopy", {"-i", image, jpeg, "::big-photo.jpg"}) || !Run("mdel", {"-i", image, "::big-photo.jpg"})) {
        std::fprintf(stderr, "making the FAT32 volume failed (mkfs.fat, mtools)\n");
        return 1;
    }
    std::vector<std::string> errors;
    platform::DriveMap::Instance().Rebuild({image.toStdString()}, false, &errors);
    ui::SalvikWindow window;
    window.resize(1200, 800);
    window.show();
    window.PreviewAction()->setChecked(true);
    window.SelectDriveItem(platform::DriveMap::Instance().Entries().front().letter);
    // The deep-scan question is answered Cancel (no message sink: the default).
    window.Dialog().OnScan();
    window.Dialog().WaitForWorker();
    window.Model()->ApplyChanges();
    int row = -1;
    for (int r = 0; r < window.Dialog().List().GetItemCount(); ++r) {
        if (window.Dialog().List().GetItemText(r, 0) == "big-photo.jpg") row = r;
    }
    if (row < 0) {
        std::fprintf(stderr, "the deleted JPEG was not found\n");
        return 1;
    }
    ui::PreviewPane* pane = window.Preview();
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(1);
    QElapsedTimer clock, sinceTick;
    qint64 longestGap = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, sinceTick.restart());
        if (pane->ContentType() == ui::PreviewPane::Content::Image ||
            pane->ContentType() == ui::PreviewPane::Content::Message)
            loop.quit();
    });
    clock.start();
    sinceTick.start();
    tick.start();
    window.ListView()->setCurrentIndex(window.Model()->index(row, 0));
    loop.exec();
    std::printf("preview of a %lld-byte JPEG (%d x %d) on a %d MiB FAT32 volume: %lld ms from selection to picture, "
                "longest gap between window-thread events %lld ms%s\n",
                static_cast<long long>(QFileInfo(jpeg).size()), picture.width(), picture.height(), 2048,
                static_cast<long long>(clock.elapsed()), static_cast<long long>(longestGap),
                pane->ContentType() == ui::PreviewPane::Content::Image ? "" : " (no picture!)");
    window.Shutdown();
    QFile::remove(image);
    QFile::remove(jpeg);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    if (argc >= 2 && std::string(argv[1]) == "preview") return PreviewBench(argc >= 3 ? argv[2] : "/tmp");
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
    // As a scan's sink does: the rows in batches of 256 under one lock each,
    // the found count once a batch, a progress step a row.
    std::thread worker([&] {
        std::vector<core::FoundItemList::NewRow> batch;
        for (int i = 0; i < kScanRows; ++i) {
            batch.push_back(MakeRow(i));
            if (batch.size() == 256 || i + 1 == kScanRows) {
                list.AppendRows(batch);
                batch.clear();
                window.SetControlText(app::IDC_FOUND_COUNT, std::to_string(i + 1));
            }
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
