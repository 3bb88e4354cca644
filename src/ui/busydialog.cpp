#include "ui/busydialog.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

#include "core/strings.h"
#include "ui/dialogunits.h"

namespace ui {

CLoadMFTDlg::CLoadMFTDlg(int mode, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), m_nMode(mode) {
    setObjectName(QStringLiteral("busyWindow"));
    const QFont font = TemplateFont(8, 700);
    setFont(font);
    const DialogUnits du(font);
    setFixedSize(du.X(129), du.Y(44));
    setWindowTitle(QString::fromStdString(core::LoadString(core::IDS_WAIT)));
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("busyText"));
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_text->setGeometry(du.Map(19, 11, 90, 19));
    m_text->setText(QString::fromStdString(core::LoadString(m_nMode == 2 ? core::IDS_WIPING : core::IDS_LOADING_MFT)));
}

QString CLoadMFTDlg::BusyText() const { return m_text->text(); }

void CLoadMFTDlg::ShowCentred() {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    show();
}

void CLoadMFTDlg::Destroy() {
    m_bDestroying = true;
    hide();
    deleteLater();
}

void CLoadMFTDlg::closeEvent(QCloseEvent* event) {
    // The user cannot close it; only the operation that put it up can.
    if (m_bDestroying) {
        event->accept();
    } else {
        event->ignore();
    }
}

}  // namespace ui
