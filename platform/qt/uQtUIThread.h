#pragma once

namespace zam {

// Binds the hand-off queue to Qt's UI thread. Created once on the thread that runs
// QApplication, after the application object and before any worker: it declares that
// thread the UI thread and installs a wake-up that posts one plain event, of a type of its
// own, to a receiver on that thread per batch of hand-offs. Queued hand-offs therefore run whenever
// the loop runs: idle, inside a modal dialog's own loop, and (through the core) while the UI thread
// waits in WaitFor.
class TQtUIThread {
public:
    TQtUIThread();
    TQtUIThread(const TQtUIThread&) = delete;
    TQtUIThread& operator=(const TQtUIThread&) = delete;
    // Removes the wake-up. Every thread that could hand off must have ended by then.
    ~TQtUIThread();
};

}  // namespace zam
