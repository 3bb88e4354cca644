#include "ui/folderchooser.h"

#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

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
    m_browser = new QFileDialog(this, QString(), QDir::homePath());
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

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_message);
    layout->addWidget(m_browser, 1);
    resize(720, 480);
}

}  // namespace ui
