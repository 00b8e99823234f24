#pragma once

namespace zam {

// Binds the hand-off queue to a Windows UI thread's message loop. Created once on the thread
// that runs the window's message loop, before any worker: it declares that thread the UI
// thread and installs a wake-up that posts one message to a message-only window of its own on
// that thread per batch of hand-offs. Queued hand-offs therefore run whenever the thread
// dispatches messages: in its own loop, inside a message box's or a dialog's modal loop, and
// (through the core) while the UI thread waits in WaitFor.
class TWinUIThread {
public:
    // Throws std::system_error when the window cannot be made.
    TWinUIThread();
    TWinUIThread(const TWinUIThread&) = delete;
    TWinUIThread& operator=(const TWinUIThread&) = delete;
    // Removes the wake-up and the window. Every thread that could hand off must have ended by
    // then.
    ~TWinUIThread();
};

}  // namespace zam
