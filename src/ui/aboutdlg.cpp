#include "ui/aboutdlg.h"

#include <QLabel>
#include <QPushButton>

#include "app/salvikdlg.h"
#include "core/strings.h"
#include "ui/appicon.h"
#include "ui/dialogunits.h"
#include "ui/statics.h"

#ifndef SALVIK_HOMEPAGE_URL
#define SALVIK_HOMEPAGE_URL ""
#endif

#ifndef SALVIK_VERSION_TEXT
#define SALVIK_VERSION_TEXT "2.4.7"
#endif

namespace ui {
namespace {

std::function<void(QWidget*)>& UpdateCheck() {
    static std::function<void(QWidget*)> check;
    return check;
}

}  // namespace

QString CAboutDlg::HomepageUrl() { return QStringLiteral(SALVIK_HOMEPAGE_URL).trimmed(); }

void CAboutDlg::SetUpdateCheck(std::function<void(QWidget*)> check) { UpdateCheck() = std::move(check); }

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("aboutBox"));
    setWindowIcon(AppIcon());
    const QFont dialogFont = TemplateFont(10, 700);
    setFont(dialogFont);
    const DialogUnits du(dialogFont);
    setFixedSize(du.X(214), du.Y(132));
    setWindowTitle(QStringLiteral("Salvik"));

    // Controls in template order.
    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("aboutIcon"));
    m_icon->setPixmap(AppIcon().pixmap(32, 32));
    m_icon->setGeometry(du.X(11), du.Y(17), 32, 32);  // an icon static takes the icon's size

    m_version = new CGradientStatic(this);
    m_version->setObjectName(QStringLiteral("versionText"));
    m_version->setText(QStringLiteral("Salvik  v " SALVIK_VERSION_TEXT));
    m_version->setGeometry(du.Map(38, 20, 84, 8));
    m_version->SetStartColor(QColor(255, 0, 255));
    m_version->SetTextColor(QColor(0, 0, 0));

    m_note = new QLabel(this);
    m_note->setObjectName(QStringLiteral("aboutNote"));
    // As wide as the description above it: the note names every file system.
    m_note->setGeometry(du.Map(34, 91, 160, 8));

    m_button = new QPushButton(QStringLiteral("OK"), this);
    m_button->setObjectName(QStringLiteral("updateButton"));
    m_button->setGeometry(du.Map(157, 7, 50, 14));
    m_button->setDefault(true);

    m_link = new CLinkStatic(this);
    m_link->setObjectName(QStringLiteral("productLink"));
    m_link->setGeometry(du.Map(85, 101, 109, 8));

    m_description = new QLabel(this);
    m_description->setObjectName(QStringLiteral("description"));
    m_description->setWordWrap(true);
    m_description->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_description->setText(QStringLiteral(
        "Quickly undelete and recover files and folders which have been deleted or even shift-deleted from local or "
        "removable drives.\n\nFAT12, FAT16, FAT32, exFAT and NTFS are supported."));
    m_description->setGeometry(du.Map(29, 40, 164, 44));

    // What the box's initialisation sets.
    m_font = TemplatePixelFont(12, 600);
    setWindowTitle(QString::fromStdString(core::LoadString(core::IDS_VERSION_INFO)));
    const QString note = QString::fromStdString(core::LoadString(core::IDS_ABOUT_TEXT));
    m_note->setText(note);
    m_note->setToolTip(note);
    if (app::g_bIsNT) {
        m_note->setFont(m_font);
        m_version->setFont(m_font);
        m_description->setFont(m_font);
    }
    // The project's page as the build names it; a build that names none shows
    // no link rather than an address that leads nowhere.
    const QString homepage = HomepageUrl();
    m_link->setText(homepage);
    m_link->setToolTip(homepage);
    m_link->setVisible(!homepage.isEmpty());
    if (app::g_bIsNT) m_button->setText(QStringLiteral("Update Check"));
    connect(m_button, &QPushButton::clicked, this, &CAboutDlg::OnUpdateCheck);

    m_close = new QPushButton(tr("Close"), this);
    m_close->setObjectName(QStringLiteral("closeButton"));
    m_close->setGeometry(du.Map(157, 113, 50, 14));
    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);
}

void CAboutDlg::OnUpdateCheck() {
    // Only the NT family checks; elsewhere the button does nothing.
    if (!app::g_bIsNT) return;
    if (UpdateCheck()) UpdateCheck()(this);
}

}  // namespace ui
