#include "platform/messagebox.h"

#include <atomic>
#include <cstdio>

namespace platform {
namespace {

class StderrSink final : public MessageSink {
public:
    int ShowMessage(const std::string& text, const std::string& caption, UINT type) override {
        std::fprintf(stderr, "%s: %s: %s\n", caption.c_str(), MessageKindName(type), text.c_str());
        switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL: return IDCANCEL;
        case MB_YESNO: return IDNO;
        default: return IDOK;
        }
    }
};

StderrSink g_defaultSink;
std::atomic<MessageSink*> g_sink{&g_defaultSink};

}  // namespace

MessageSink* SetMessageSink(MessageSink* sink) {
    MessageSink* previous = g_sink.exchange(sink ? sink : &g_defaultSink);
    return previous == &g_defaultSink ? nullptr : previous;
}

const char* MessageKindName(UINT type) {
    switch (type & MB_ICONMASK) {
    case MB_ICONERROR: return "error";
    case MB_ICONWARNING: return "warning";
    case MB_ICONINFORMATION: return "information";
    case MB_ICONQUESTION: return "question";
    default: return "message";
    }
}

}  // namespace platform

int AfxMessageBox(LPCSTR lpszText, UINT nType, UINT) {
    return platform::g_sink.load()->ShowMessage(lpszText ? lpszText : "", platform::kProgramName, nType);
}

int MessageBoxA(HWND, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
    return platform::g_sink.load()->ShowMessage(lpText ? lpText : "", lpCaption ? lpCaption : "Error", uType);
}
