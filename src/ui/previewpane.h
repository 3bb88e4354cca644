// The preview pane beside the found-item list: what the current row's item
// holds, read through the engine as recovery reads it (into memory, never a
// file), on a worker thread of its own. Images are shown scaled to fit,
// text in a monospace view, anything else as hex; a folder says what the
// scan found inside it. A read is dropped when the current row moves on, and
// none starts while a scan, recovery or wipe runs (the engines serve one
// reader at a time).
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QWidget>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "core/founditem.h"

class QAction;
class QLabel;
class QPlainTextEdit;
class QStackedWidget;
class QTimer;

namespace app {
class CSalvikDlg;
}
namespace core {
class Engine;
}

namespace ui {

// How an item's first bytes are best shown.
struct PreviewText {
    bool isText = false;
    QString text;
    QString encoding;  // "UTF-8", "UTF-16LE", "UTF-16BE" or "8-bit"
};
// Text when the bytes read as UTF-8, as UTF-16 with a byte-order mark, or
// as the system's 8-bit encoding without control bytes; `cut`: the bytes
// stop inside the item (a character cut there is dropped).
PreviewText DecodePreviewText(const QByteArray& bytes, bool cut);
// Offset, hex and characters of the first `limit` bytes, 16 a line.
QString HexDump(const QByteArray& bytes, int limit);

class PreviewPane : public QWidget {
    Q_OBJECT
public:
    enum class Content { Empty, Waiting, Loading, Image, Text, Hex, Folder, Message };

    explicit PreviewPane(app::CSalvikDlg& dialog, QWidget* parent = nullptr);
    ~PreviewPane() override;

    // The list's current row (-1: none). Reads the row's item unless a
    // scan, recovery or wipe runs; then waits for it to end.
    void ShowRow(int row);
    // Stops a read in flight and waits until the worker is idle: before a
    // scan, recovery or wipe starts. Later rows are read again.
    void Quiesce();
    // The dialog goes: nothing is read any more.
    void Detach();

    // The shown/hidden state kept in the settings ("window/previewShown").
    static bool ShownInSettings();
    static void KeepShownInSettings(bool shown);

    // What is shown, for the tests.
    Content ContentType() const { return m_content; }
    int Row() const { return m_row; }
    // The bytes the shown content came from (what recovery would write, as
    // far as the bound goes).
    const QByteArray& Bytes() const { return m_bytes; }
    QString Heading() const;
    QString Banner() const;
    bool BannerShown() const;
    QString Message() const;
    QString TextShown() const;
    QImage Image() const { return m_image; }

signals:
    // A read's result (or a folder, a message) is shown.
    void contentShown();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Request {
        std::uint64_t generation = 0;
        core::FoundItem item;
        core::Engine* engine = nullptr;
    };
    struct Result;
    void Clear();
    void ShowMessage(Content content, const QString& text);
    void Start(int row);
    void WorkerLoop();
    void Deliver(std::shared_ptr<Result> result);
    void ScaleImage();

    app::CSalvikDlg* m_dialog;
    QLabel* m_heading = nullptr;
    QLabel* m_banner = nullptr;
    QLabel* m_note = nullptr;
    QStackedWidget* m_stack = nullptr;
    QLabel* m_picture = nullptr;
    QPlainTextEdit* m_text = nullptr;
    QLabel* m_message = nullptr;
    QTimer* m_waitTimer = nullptr;

    Content m_content = Content::Empty;
    int m_row = -1;
    QByteArray m_bytes;
    QImage m_image;  // as decoded (shown scaled)
    std::uint64_t m_generation = 0;  // the window thread's; results of others are dropped

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::optional<Request> m_pending;
    bool m_busy = false;
    bool m_quit = false;
    std::atomic<bool> m_abort{false};
    std::thread m_worker;
};

}  // namespace ui
