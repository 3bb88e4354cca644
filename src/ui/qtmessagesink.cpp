#include "ui/qtmessagesink.h"

#include <QApplication>

#include "ui/guibridge.h"

namespace ui {

QMessageBox::Icon QtMessageSink::IconOf(UINT type) {
    switch (type & MB_ICONMASK) {
    case MB_ICONERROR: return QMessageBox::Critical;
    case MB_ICONWARNING: return QMessageBox::Warning;
    case MB_ICONINFORMATION: return QMessageBox::Information;
    case MB_ICONQUESTION: return QMessageBox::Question;
    default: return QMessageBox::NoIcon;
    }
}

QMessageBox::StandardButtons QtMessageSink::ButtonsOf(UINT type) {
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return QMessageBox::Ok | QMessageBox::Cancel;
    case MB_YESNO: return QMessageBox::Yes | QMessageBox::No;
    default: return QMessageBox::Ok;
    }
}

int QtMessageSink::AnswerOf(QMessageBox::StandardButton button) {
    switch (button) {
    case QMessageBox::Ok: return IDOK;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    default: return IDCANCEL;
    }
}

QMessageBox::StandardButton QtMessageSink::DefaultOf(UINT type) {
    // The second button (Cancel, No) is the default where the question asks
    // for it: Enter then never runs what cannot be undone.
    const bool second = (type & MB_DEFMASK) == MB_DEFBUTTON2;
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return second ? QMessageBox::Cancel : QMessageBox::Ok;
    case MB_YESNO: return second ? QMessageBox::No : QMessageBox::Yes;
    default: return QMessageBox::Ok;
    }
}

int QtMessageSink::FallbackOf(UINT type) {
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return IDCANCEL;
    case MB_YESNO: return IDNO;
    default: return IDOK;
    }
}

int QtMessageSink::ShowMessage(const std::string& text, const std::string& caption, UINT type) {
    auto show = [text, caption, type]() -> int {
        // Boxes have no owner window, as the program's boxes never had one.
        QMessageBox box(IconOf(type), QString::fromStdString(caption), QString::fromStdString(text), ButtonsOf(type));
        // Modality first: setting it afterwards would drop the stay-on-top flag.
        box.setWindowModality(Qt::ApplicationModal);
        if (type & MB_TOPMOST) box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
        box.setDefaultButton(DefaultOf(type));
        const int result = box.exec();
        // Closing a box with Esc or its close box answers Cancel (or No, or OK).
        if (!box.clickedButton()) return FallbackOf(type);
        return AnswerOf(static_cast<QMessageBox::StandardButton>(result));
    };
    return GuiBridge::Instance().Call<int>(show, FallbackOf(type));
}

}  // namespace ui
