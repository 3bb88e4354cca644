// The folder chooser of Recover: the desktop's directory browser with the
// program's message (keep the destination off the scanned drive) shown whole
// above it, word-wrapped, where a title bar would cut it.
#pragma once

#include <QDateTime>
#include <QDialog>
#include <QString>

class QFileDialog;
class QLabel;

namespace ui {

class FolderChooser : public QDialog {
    Q_OBJECT
public:
    FolderChooser(QWidget* parent, const QString& message);

    QLabel* Message() const { return m_message; }
    QFileDialog* Browser() const { return m_browser; }
    // The folder chosen, empty when the chooser was cancelled.
    QString Folder() const { return m_folder; }

    // Hands `path` to the invoking user when it is a folder root made since
    // the chooser opened (pkexec or sudo only).
    void HandNewFolder(const QString& path);

private:
    QDateTime m_opened;
    QLabel* m_message;
    QFileDialog* m_browser;
    QString m_folder;
};

}  // namespace ui
