// Worker threads behind handles: the handle can be asked for the exit code and
// waited on, and closing it does not stop the thread.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/handles.h"
#include "platform/lasterror.h"
#include "platform/win32.h"

namespace platform {
namespace {

class ThreadObject final : public KernelObject {
public:
    void Finish(DWORD code) {
        std::lock_guard lock(m_mutex);
        m_exitCode = code;
        m_done = true;
        m_cv.notify_all();
    }
    DWORD ExitCode() {
        std::lock_guard lock(m_mutex);
        return m_done ? m_exitCode : STILL_ACTIVE;
    }
    bool Wait(DWORD ms) {
        std::unique_lock lock(m_mutex);
        if (ms == INFINITE) {
            m_cv.wait(lock, [&] { return m_done; });
            return true;
        }
        return m_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_done; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
    DWORD m_exitCode = STILL_ACTIVE;
};

}  // namespace
}  // namespace platform

using namespace platform;

HANDLE AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam) {
    auto object = std::make_shared<ThreadObject>();
    HANDLE handle = AddHandle(object);
    // The thread holds its own reference, so its object outlives a closed handle.
    std::thread([object, pfnThreadProc, pParam] { object->Finish(pfnThreadProc(pParam)); }).detach();
    return handle;
}

BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
    const auto thread = LookupHandleAs<ThreadObject>(hThread);
    if (!thread || !lpExitCode) return Fail(ERROR_INVALID_HANDLE);
    *lpExitCode = thread->ExitCode();
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    const auto thread = LookupHandleAs<ThreadObject>(hHandle);
    if (!thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return thread->Wait(dwMilliseconds) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}
