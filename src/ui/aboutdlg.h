// The version-information box: the program's icon, its name and version on a
// gradient, a short description, a link to the product page, and one button
// that runs the update check (it never closes the box; Close and Esc do).
#pragma once

#include <QDialog>
#include <QFont>
#include <functional>

class QLabel;
class QPushButton;

namespace ui {

class CGradientStatic;
class CLinkStatic;

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);

    // What the button runs: the self-update's check. Until one is set the
    // button does nothing else.
    static void SetUpdateCheck(std::function<void(QWidget*)> check);
    void OnUpdateCheck();

    CGradientStatic* VersionText() const { return m_version; }
    CLinkStatic* Link() const { return m_link; }
    QLabel* Note() const { return m_note; }
    QLabel* Description() const { return m_description; }
    QPushButton* Button() const { return m_button; }
    QPushButton* CloseButton() const { return m_close; }
    // The project's page (the build's SALVIK_HOMEPAGE_URL); empty when unset.
    static QString HomepageUrl();
    QLabel* IconStatic() const { return m_icon; }

private:
    QFont m_font;
    CLinkStatic* m_link;
    CGradientStatic* m_version;
    QLabel* m_icon;
    QLabel* m_note;
    QLabel* m_description;
    QPushButton* m_button;
    QPushButton* m_close;
};

}  // namespace ui
