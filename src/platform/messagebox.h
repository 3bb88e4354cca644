// Message boxes go to whichever front end runs: the window, the console, or a
// test recorder that answers from a script. The front end installs its sink
// once; AfxMessageBox and MessageBoxA may then be called from any thread.
#pragma once

#include <string>

#include "platform/win32.h"

namespace platform {

class MessageSink {
public:
    virtual ~MessageSink() = default;
    // Shows the box and returns the button pressed (IDOK, IDCANCEL, IDYES, IDNO).
    virtual int ShowMessage(const std::string& text, const std::string& caption, UINT type) = 0;
};

// Installs the sink (null restores the default, which writes to stderr and
// answers every question with Cancel or No). Returns the previous sink.
MessageSink* SetMessageSink(MessageSink* sink);

// The caption AfxMessageBox uses: the program's name.
inline constexpr const char* kProgramName = "Salvik";

// The text of a box's icon kind, for front ends that print boxes: "error",
// "warning", "information", "question" or "message".
const char* MessageKindName(UINT type);

}  // namespace platform
