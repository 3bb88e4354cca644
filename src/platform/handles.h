// The handle table: every HANDLE the layer gives out is a small token that
// names one kernel object (an open file or volume, a thread). Tokens are checked
// on every use, so a stale or made-up handle fails with ERROR_INVALID_HANDLE
// instead of touching memory.
#pragma once

#include <memory>

#include "platform/win32.h"

namespace platform {

class KernelObject {
public:
    virtual ~KernelObject() = default;
    // Called when the last handle to the object is closed.
    virtual void OnClose() {}
};

HANDLE AddHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);
// Removes the token; false when it named nothing.
bool RemoveHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

}  // namespace platform
