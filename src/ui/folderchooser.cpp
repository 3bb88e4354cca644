#include "ui/folderchooser.h"

#include <QDateTime>
#include <QDir>
#include <QFileSystemModel>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

#include "platform/confined.h"
#include "platform/shell.h"
#include "ui/usersettings.h"

namespace ui {

FolderChooser::FolderChooser(QWidget* parent, const QString& message) : QDialog(parent) {
    setObjectName(QStringLiteral("folderChooser"));
    setWindowTitle(tr("Select a Folder for the Recovered Items"));
    setModal(true);

    m_message = new QLabel(message.trimmed(), this);
    m_message->setObjectName(QStringLiteral("chooserMessage"));
    m_message->setWordWrap(true);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setFrameShape(QFrame::StyledPanel);
    m_message->setMargin(6);
    QFont bold = m_message->font();
    bold.setBold(true);
    m_message->setFont(bold);

    // The browser is Qt's own, embedded: a desktop's native chooser is a window
    // of its own with no room for the message.
    // It starts in the home of the user the program works for (under pkexec
    // or sudo the invoking user's, not root's).
    m_browser = new QFileDialog(this, QString(), UserHome());
    m_browser->setWindowFlags(Qt::Widget);
    m_browser->setOption(QFileDialog::DontUseNativeDialog, true);
    m_browser->setOption(QFileDialog::ShowDirsOnly, true);
    m_browser->setFileMode(QFileDialog::Directory);
    m_browser->setSizeGripEnabled(false);
    connect(m_browser, &QFileDialog::accepted, this, [this] {
        const QStringList chosen = m_browser->selectedFiles();
        m_folder = chosen.isEmpty() ? QString() : chosen.front();
        accept();
    });
    connect(m_browser, &QFileDialog::rejected, this, &QDialog::reject);
    // A folder made with "New Folder" under pkexec or sudo belongs to the
    // invoking user, as the recovered items do.
    // File systems stamp times from a coarse clock, a tick behind.
    m_opened = QDateTime::currentDateTime().addMSecs(-20);
    if (auto* model = m_browser->findChild<QFileSystemModel*>()) {
        connect(model, &QFileSystemModel::rowsInserted, this, [this, model](const QModelIndex& parent, int first, int last) {
            for (int row = first; row <= last; ++row) HandNewFolder(model->filePath(model->index(row, 0, parent)));
        });
    }

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_message);
    layout->addWidget(m_browser, 1);
    resize(720, 480);
}

void FolderChooser::HandNewFolder(const QString& path) {
    if (!platform::FindInvokingUser()) return;
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    // Only an empty folder of root's born since the chooser opened: what the
    // user made here, never a folder that was there before (a folder's change
    // time moves whenever an entry comes or goes, so only its birth time
    // tells; where the file system keeps none, nothing is handed).
    struct statx st {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME | STATX_UID | STATX_NLINK, &st) == 0 &&
        (st.stx_mask & STATX_BTIME) && st.stx_uid == 0 && st.stx_nlink == 2 &&
        static_cast<qint64>(st.stx_btime.tv_sec) * 1000 + st.stx_btime.tv_nsec / 1000000 >=
            m_opened.toMSecsSinceEpoch() &&
        QDir(path).isEmpty())
        platform::HandToInvokingUser(fd, true, false);
    ::close(fd);
}

}  // namespace ui
