// The busy window: a small "Please wait..." window put up while a long
// operation runs (loading the MFT, wiping files). It has no buttons and no
// close box, Enter and Esc do nothing, and it deletes itself once taken down.
#pragma once

#include <QDialog>

class QLabel;

namespace ui {

class CLoadMFTDlg : public QDialog {
    Q_OBJECT
public:
    // Mode 1: loading the MFT; mode 2: wiping files.
    explicit CLoadMFTDlg(int mode, QWidget* parent = nullptr);

    // Shows it centred on the screen.
    void ShowCentred();
    // Takes it down; the object deletes itself afterwards.
    void Destroy();

    int Mode() const { return m_nMode; }
    QString BusyText() const;

public slots:
    void accept() override {}
    void reject() override {}

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    int m_nMode;
    bool m_bDestroying = false;
    QLabel* m_text;
};

}  // namespace ui
