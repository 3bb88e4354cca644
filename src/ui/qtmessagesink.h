// The window's message sink: every AfxMessageBox and MessageBoxA becomes a
// QMessageBox on the window thread, with the caption, icon and buttons that the
// MB_ style bits ask for. A worker that raises one waits for the answer; the
// window thread shows it at once.
#pragma once

#include <QMessageBox>
#include <string>

#include "platform/messagebox.h"

class QWidget;

namespace ui {

class QtMessageSink final : public platform::MessageSink {
public:
    int ShowMessage(const std::string& text, const std::string& caption, UINT type) override;

    // The box a call would show, with its buttons; exposed for tests.
    static QMessageBox::Icon IconOf(UINT type);
    static QMessageBox::StandardButtons ButtonsOf(UINT type);
    // The button Enter presses: the first, or the second with MB_DEFBUTTON2.
    static QMessageBox::StandardButton DefaultOf(UINT type);
    // The answer to report for a pressed button, and the answer of a box that
    // could not be shown (the program is closing): Cancel, No or OK.
    static int AnswerOf(QMessageBox::StandardButton button);
    static int FallbackOf(UINT type);
};

}  // namespace ui
