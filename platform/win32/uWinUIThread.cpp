#include "platform/win32/uWinUIThread.h"

#include <atomic>
#include <system_error>
#include <windows.h>

#include "platform/uUIThread.h"

namespace zam {

namespace {

// A message-only window gets no broadcasts and no input, so the application's range is
// ours alone here.
constexpr UINT kWakeMessage = WM_APP + 1;
constexpr const wchar_t* kClassName = L"ZamListHandOffReceiver";

std::atomic<HWND> gReceiver{nullptr};

LRESULT CALLBACK ReceiverProc(HWND AWindow, UINT AMessage, WPARAM AWParam, LPARAM ALParam) {
    if (AMessage != kWakeMessage) {
        return DefWindowProcW(AWindow, AMessage, AWParam, ALParam);
    }
    // CheckSynchronize keeps every hand-off's exception for its caller, so nothing crosses
    // the system's message dispatch.
    CheckSynchronize();
    return 0;
}

// Any thread; never blocks. One message per batch (the core calls it once per batch), so the
// thread's message queue, which holds 10,000 messages, cannot fill with wake-ups.
void WakeWinUIThread() {
    if (HWND receiver = gReceiver.load()) {
        PostMessageW(receiver, kWakeMessage, 0, 0);
    }
}

[[noreturn]] void ThrowLastError(const char* AWhat) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), AWhat);
}

}  // namespace

TWinUIThread::TWinUIThread() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &ReceiverProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kClassName;
    if (RegisterClassExW(&windowClass) == 0) {
        ThrowLastError("RegisterClassExW for the hand-off receiver");
    }
    const HWND receiver = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                          instance, nullptr);
    if (receiver == nullptr) {
        const DWORD error = GetLastError();
        UnregisterClassW(kClassName, instance);
        SetLastError(error);
        ThrowLastError("CreateWindowExW for the hand-off receiver");
    }
    SetUIThread();
    gReceiver.store(receiver);
    SetWakeUIThread(&WakeWinUIThread);
    // Hand-offs queued before the binding existed were never announced to the loop.
    WakeWinUIThread();
}

TWinUIThread::~TWinUIThread() {
    SetWakeUIThread(nullptr);
    DestroyWindow(gReceiver.exchange(nullptr));
    UnregisterClassW(kClassName, GetModuleHandleW(nullptr));
}

}  // namespace zam
