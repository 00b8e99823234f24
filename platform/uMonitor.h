#pragma once

#include <cassert>
#include <exception>
#include <mutex>

namespace zam {

// A lock on the identity of any object, with nothing to declare: the object's address is
// the key. The holder may enter again and must exit as often. Records are made on first use
// and dropped when nobody holds or waits for them, so any number of objects can be locked.
// Exiting a monitor the calling thread does not hold is an error.
class TMonitor {
public:
    TMonitor() = delete;

    // Enters AObject's monitor, waiting without limit. Does nothing else while it waits:
    // on the UI thread, no hand-offs and no messages run.
    static void Enter(const void* AObject);

    // Enters AObject's monitor if that is possible within ATimeoutMs milliseconds
    // (0: only if it is free now). Returns whether it did.
    static bool TryEnter(const void* AObject, int ATimeoutMs = 0);

    // Leaves AObject's monitor once. Throws std::logic_error if the calling thread does not
    // hold it; the monitor is then left as it was.
    static void Exit(const void* AObject);
};

// Holds an object's monitor for the lifetime of the guard.
class TMonitorGuard {
public:
    explicit TMonitorGuard(const void* AObject) : FObject(AObject) { TMonitor::Enter(FObject); }

    // Takes over a monitor the calling thread has already entered.
    TMonitorGuard(const void* AObject, std::adopt_lock_t) : FObject(AObject) {}

    TMonitorGuard(const TMonitorGuard&) = delete;
    TMonitorGuard& operator=(const TMonitorGuard&) = delete;
    TMonitorGuard(TMonitorGuard&&) = delete;
    TMonitorGuard& operator=(TMonitorGuard&&) = delete;

    ~TMonitorGuard() {
        try {
            TMonitor::Exit(FObject);
        } catch (const std::exception&) {
            // The guard holds the monitor from construction on, so leaving it cannot fail.
            assert(false && "TMonitorGuard did not hold its monitor");
        }
    }

private:
    const void* FObject;
};

}  // namespace zam
