#include "ui/previewpane.h"

#include <QBuffer>
#include <QFontDatabase>
#include <QImageReader>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSettings>
#include <QStackedWidget>
#include <QStringDecoder>
#include <QTimer>
#include <QVBoxLayout>

#include "app/itempreview.h"
#include "app/salvikdlg.h"
#include "core/readfailures.h"
#include "core/rowformat.h"
#include "platform/errortext.h"

namespace ui {
namespace {

constexpr int kHexBytes = 4096;
// Images are decoded on the worker and kept at most this large for showing.
constexpr int kShownImageSide = 2048;

QSettings Settings() { return QSettings(QStringLiteral("Salvik"), QStringLiteral("Salvik")); }

bool TextLike(const QByteArray& bytes) {
    if (bytes.isEmpty()) return true;
    qsizetype controls = 0;
    for (char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u == 0) return false;
        if (u < 0x20 && u != '\t' && u != '\n' && u != '\r' && u != '\f' && u != '\v' && u != 0x1B) ++controls;
        if (u == 0x7F) ++controls;
    }
    return controls * 100 <= bytes.size();
}

// How many bytes at the end start a UTF-8 sequence the cut left unfinished.
qsizetype CutUtf8Tail(const QByteArray& bytes) {
    const qsizetype n = bytes.size();
    for (qsizetype back = 1; back <= 3 && back <= n; ++back) {
        const auto u = static_cast<unsigned char>(bytes[n - back]);
        if ((u & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const qsizetype length = (u & 0xE0) == 0xC0 ? 2 : (u & 0xF0) == 0xE0 ? 3 : (u & 0xF8) == 0xF0 ? 4 : 1;
        return length > back ? back : 0;
    }
    return 0;
}

QString Decode(QStringConverter::Encoding encoding, const QByteArray& bytes, bool* error) {
    QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (error) *error = decoder.hasError();
    return text;
}

}  // namespace

PreviewText DecodePreviewText(const QByteArray& raw, bool cut) {
    PreviewText out;
    if (raw.size() >= 2 && ((raw[0] == '\xFF' && raw[1] == '\xFE') || (raw[0] == '\xFE' && raw[1] == '\xFF'))) {
        const bool little = raw[0] == '\xFF';
        QByteArray body = raw.mid(2);
        if (cut && body.size() % 2) body.chop(1);
        bool error = false;
        out.text = Decode(little ? QStringConverter::Utf16LE : QStringConverter::Utf16BE, body, &error);
        // A cut between the halves of a surrogate pair is no fault of the file.
        if (cut && !out.text.isEmpty() && out.text.back().isHighSurrogate()) out.text.chop(1);
        out.isText = !error && !out.text.contains(QChar(0));
        out.encoding = little ? QStringLiteral("UTF-16LE") : QStringLiteral("UTF-16BE");
        return out;
    }
    QByteArray bytes = raw;
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes = bytes.mid(3);
    if (!TextLike(bytes)) return out;
    if (cut) bytes.chop(CutUtf8Tail(bytes));
    bool error = false;
    out.text = Decode(QStringConverter::Utf8, bytes, &error);
    if (!error) {
        out.isText = true;
        out.encoding = QStringLiteral("UTF-8");
        return out;
    }
    out.text = QStringDecoder(QStringDecoder::System)(raw);
    out.isText = true;
    out.encoding = QStringLiteral("8-bit");
    return out;
}

QString HexDump(const QByteArray& bytes, int limit) {
    QString out;
    const int n = static_cast<int>(std::min<qsizetype>(bytes.size(), limit));
    for (int line = 0; line < n; line += 16) {
        out += QStringLiteral("%1  ").arg(line, 8, 16, QLatin1Char('0'));
        QString chars;
        for (int i = 0; i < 16; ++i) {
            if (line + i < n) {
                const auto u = static_cast<unsigned char>(bytes[line + i]);
                out += QStringLiteral("%1 ").arg(u, 2, 16, QLatin1Char('0'));
                chars += (u >= 0x20 && u < 0x7F) ? QChar(u) : QChar('.');
            } else {
                out += QStringLiteral("   ");
            }
            if (i == 7) out += QLatin1Char(' ');
        }
        out += QStringLiteral(" |%1|\n").arg(chars);
    }
    return out;
}

struct PreviewPane::Result {
    std::uint64_t generation = 0;
    Content content = Content::Message;
    QByteArray bytes;
    QImage image;     // scaled for showing
    QSize pixels;     // the picture's own size
    QString text;
    QString heading;  // what follows the name
    QString note;     // unreadable ranges, a read that failed part way
    QString message;
};

PreviewPane::PreviewPane(app::CSalvikDlg& dialog, QWidget* parent) : QWidget(parent), m_dialog(&dialog) {
    setObjectName(QStringLiteral("previewPane"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    m_heading = new QLabel(this);
    m_heading->setObjectName(QStringLiteral("previewHeading"));
    m_heading->setTextFormat(Qt::PlainText);
    m_banner = new QLabel(this);
    m_banner->setObjectName(QStringLiteral("previewBanner"));
    m_banner->setWordWrap(true);
    m_banner->setTextFormat(Qt::PlainText);
    m_banner->setAutoFillBackground(true);
    QPalette palette = m_banner->palette();
    palette.setColor(QPalette::Window, QColor(255, 236, 160));
    palette.setColor(QPalette::WindowText, Qt::black);
    m_banner->setPalette(palette);
    m_banner->setFrameShape(QFrame::Box);
    m_banner->hide();
    m_note = new QLabel(this);
    m_note->setWordWrap(true);
    m_note->setTextFormat(Qt::PlainText);
    m_note->hide();
    m_stack = new QStackedWidget(this);
    m_picture = new QLabel(m_stack);
    m_picture->setAlignment(Qt::AlignCenter);
    m_picture->setMinimumSize(1, 1);
    m_text = new QPlainTextEdit(m_stack);
    m_text->setReadOnly(true);
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_message = new QLabel(m_stack);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_message->setTextFormat(Qt::PlainText);
    m_stack->addWidget(m_message);
    m_stack->addWidget(m_picture);
    m_stack->addWidget(m_text);
    layout->addWidget(m_heading);
    layout->addWidget(m_banner);
    layout->addWidget(m_note);
    layout->addWidget(m_stack, 1);

    m_waitTimer = new QTimer(this);
    m_waitTimer->setInterval(200);
    connect(m_waitTimer, &QTimer::timeout, this, [this] {
        if (m_dialog && !m_dialog->IsWorkerRunning()) {
            m_waitTimer->stop();
            ShowRow(m_row);
        }
    });
    m_worker = std::thread([this] { WorkerLoop(); });
}

PreviewPane::~PreviewPane() {
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
        m_pending.reset();
        m_abort = true;
    }
    m_wake.notify_all();
    if (m_worker.joinable()) m_worker.join();
}

bool PreviewPane::ShownInSettings() { return Settings().value(QStringLiteral("window/previewShown"), false).toBool(); }

void PreviewPane::KeepShownInSettings(bool shown) { Settings().setValue(QStringLiteral("window/previewShown"), shown); }

QString PreviewPane::Heading() const { return m_heading->text(); }
QString PreviewPane::Banner() const { return m_banner->text(); }
bool PreviewPane::BannerShown() const { return !m_banner->isHidden(); }
QString PreviewPane::Message() const { return m_message->text(); }
QString PreviewPane::TextShown() const { return m_text->toPlainText(); }

void PreviewPane::Clear() {
    m_heading->clear();
    m_banner->clear();
    m_banner->hide();
    m_note->clear();
    m_note->hide();
    m_picture->clear();
    m_text->clear();
    m_message->clear();
    m_stack->setCurrentWidget(m_message);
    m_bytes.clear();
    m_image = QImage();
    m_content = Content::Empty;
}

void PreviewPane::ShowMessage(Content content, const QString& text) {
    m_message->setText(text);
    m_stack->setCurrentWidget(m_message);
    m_content = content;
}

void PreviewPane::Quiesce() {
    std::unique_lock lock(m_mutex);
    ++m_generation;
    m_pending.reset();
    m_abort = true;
    m_wake.wait(lock, [this] { return !m_busy; });
    // What was being read is read again once the run is over.
    if (m_content == Content::Loading) m_content = Content::Empty;
}

void PreviewPane::Detach() {
    Quiesce();
    m_waitTimer->stop();
    m_dialog = nullptr;
    Clear();
}

void PreviewPane::ShowRow(int row) {
    // Whatever was being read for another row is dropped.
    {
        std::lock_guard lock(m_mutex);
        ++m_generation;
        m_pending.reset();
        m_abort = true;
    }
    m_waitTimer->stop();
    Clear();
    m_row = row;
    if (!m_dialog || row < 0) return;
    if (m_dialog->IsWorkerRunning()) {
        ShowMessage(Content::Waiting, tr("Preview waits until the scan, recovery or wipe has ended."));
        m_waitTimer->start();
        return;
    }
    Start(row);
}

void PreviewPane::Start(int row) {
    core::FoundItemList& list = m_dialog->List();
    if (row >= list.GetItemCount()) return;
    const auto id = static_cast<core::ItemId>(list.GetItemData(row));
    const core::FoundItems& items = m_dialog->Items();
    if (!m_dialog->m_engine || !items.Valid(id)) return;
    const core::FoundItem& item = items[id];
    m_heading->setText(QString::fromStdString(m_dialog->ItemLabel(item)));
    const std::string banner = app::DoubtBanner(item.state);
    if (!banner.empty()) {
        m_banner->setText(QString::fromStdString(banner));
        m_banner->show();
    }
    if (item.IsFolder()) {
        const app::FolderSummary summary = app::SummarizeFolder(items, id);
        ShowMessage(Content::Folder,
                    tr("Folder: %1 file(s) and %2 folder(s) found inside it, %3 bytes (%4) in all.")
                        .arg(summary.files)
                        .arg(summary.folders)
                        .arg(summary.bytes)
                        .arg(QString::fromStdString(core::HumanSize(summary.bytes))));
        emit contentShown();
        return;
    }
    if (item.encrypted) {
        ShowMessage(Content::Message, tr("Encrypted: its bytes on the volume are encrypted; recovery imports them, a "
                                         "preview cannot show them."));
        emit contentShown();
        return;
    }
    ShowMessage(Content::Loading, tr("Reading…"));
    {
        std::lock_guard lock(m_mutex);
        m_pending = Request{m_generation, item, m_dialog->m_engine};
    }
    m_wake.notify_all();
}

void PreviewPane::WorkerLoop() {
    for (;;) {
        Request request;
        {
            std::unique_lock lock(m_mutex);
            m_busy = false;
            m_wake.notify_all();
            m_wake.wait(lock, [this] { return m_quit || m_pending.has_value(); });
            if (m_quit) return;
            request = std::move(*m_pending);
            m_pending.reset();
            m_abort = false;
            m_busy = true;
        }
        auto result = std::make_shared<Result>();
        result->generation = request.generation;
        const core::FoundItem& item = request.item;
        app::ItemBytes read = app::ReadItemBytes(*request.engine, item, app::kPreviewTextBytes, &m_abort);
        if (read.stopped || m_abort) continue;
        // The first bytes say whether it is a picture; a larger one is read
        // again up to the image bound.
        QByteArray head(reinterpret_cast<const char*>(read.bytes.data()), static_cast<qsizetype>(read.bytes.size()));
        QBuffer probe(&head);
        probe.open(QIODevice::ReadOnly);
        const QByteArray format = QImageReader::imageFormat(&probe);
        static const QList<QByteArray> kTextFormats = {"svg", "svgz", "xpm", "xbm", "pbm", "pgm", "ppm"};
        const bool image = !format.isEmpty() && !kTextFormats.contains(format);
        if (image && read.cut && read.result.ok()) {
            read = app::ReadItemBytes(*request.engine, item, app::kPreviewImageBytes, &m_abort);
            if (read.stopped || m_abort) continue;
        }
        result->bytes = QByteArray(reinterpret_cast<const char*>(read.bytes.data()),
                                   static_cast<qsizetype>(read.bytes.size()));
        result->heading = tr("%1 bytes").arg(item.size);
        if (read.cut) result->heading += tr(", the first %1 read").arg(result->bytes.size());
        if (!read.unreadable.empty()) result->note = QString::fromStdString(core::UnreadableText(read.unreadable));
        if (!read.result.ok()) {
            QString why = QString::fromStdString(read.result.detail);
            if (why.isEmpty()) {
                const char* text = platform::SystemErrorText(read.result.code ? read.result.code : ERROR_INVALID_DATA);
                why = text ? QString::fromUtf8(text) : tr("error %1").arg(read.result.code);
            }
            if (result->bytes.isEmpty()) {
                result->content = Content::Message;
                result->message = tr("Its bytes cannot be read: %1").arg(why);
            } else {
                result->note += (result->note.isEmpty() ? QString() : QStringLiteral("\n")) +
                                tr("Reading stopped part way: %1").arg(why);
            }
        }
        if (result->content == Content::Message && !result->message.isEmpty()) {
            // nothing more
        } else if (result->bytes.isEmpty()) {
            result->content = Content::Message;
            result->message = tr("Empty: it holds no bytes.");
        } else if (image) {
            QBuffer buffer(&result->bytes);
            buffer.open(QIODevice::ReadOnly);
            QImageReader reader(&buffer, format);
            // The 64 MiB the bound allows is more than Qt's default for one picture.
            QImageReader::setAllocationLimit(1024);
            QImage picture = reader.read();
            if (!picture.isNull()) {
                result->content = Content::Image;
                result->pixels = picture.size();
                result->image = picture.width() > kShownImageSide || picture.height() > kShownImageSide
                                    ? picture.scaled(kShownImageSide, kShownImageSide, Qt::KeepAspectRatio,
                                                     Qt::SmoothTransformation)
                                    : picture;
                result->heading += tr(", %1 × %2 pixels (%3)")
                                       .arg(picture.width())
                                       .arg(picture.height())
                                       .arg(QString::fromLatin1(format).toUpper());
            } else {
                result->content = Content::Hex;
                result->text = HexDump(result->bytes, kHexBytes);
                result->note += (result->note.isEmpty() ? QString() : QStringLiteral("\n")) +
                                tr("Its %1 picture cannot be decoded: %2")
                                    .arg(QString::fromLatin1(format).toUpper(), reader.errorString());
            }
        }
        if (result->content == Content::Message && result->message.isEmpty()) {
            const PreviewText text = DecodePreviewText(result->bytes.left(static_cast<qsizetype>(app::kPreviewTextBytes)),
                                                       read.cut || result->bytes.size() > qsizetype(app::kPreviewTextBytes));
            if (text.isText) {
                result->content = Content::Text;
                result->text = text.text;
                result->heading += QStringLiteral(", ") + text.encoding;
            } else {
                result->content = Content::Hex;
                result->text = HexDump(result->bytes, kHexBytes);
            }
        }
        if (m_abort) continue;
        QPointer<PreviewPane> self(this);
        QMetaObject::invokeMethod(
            this, [self, result] {
                if (self) self->Deliver(result);
            },
            Qt::QueuedConnection);
    }
}

void PreviewPane::Deliver(std::shared_ptr<Result> result) {
    if (result->generation != m_generation) return;  // the row moved on
    m_bytes = result->bytes;
    m_heading->setText(m_heading->text() + QStringLiteral("  —  ") + result->heading);
    if (!result->note.isEmpty()) {
        m_note->setText(result->note);
        m_note->show();
    }
    switch (result->content) {
    case Content::Image:
        m_image = result->image;
        m_content = Content::Image;
        m_stack->setCurrentWidget(m_picture);
        ScaleImage();
        break;
    case Content::Text:
    case Content::Hex:
        m_text->setPlainText(result->text);
        m_content = result->content;
        m_stack->setCurrentWidget(m_text);
        break;
    default: ShowMessage(Content::Message, result->message); break;
    }
    emit contentShown();
}

void PreviewPane::ScaleImage() {
    if (m_image.isNull()) return;
    const QSize room = m_picture->size().boundedTo(m_image.size());
    m_picture->setPixmap(QPixmap::fromImage(
        m_image.scaled(room.isEmpty() ? m_image.size() : room, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void PreviewPane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_content == Content::Image) ScaleImage();
}

}  // namespace ui
