#pragma once

#include <cassert>
#include <cstddef>
#include <exception>
#include <mutex>

namespace zam {

// A lock on the identity of any object, with nothing to declare: the object's address is
// the key. The holder may enter again and must exit as often. Exiting a monitor the calling
// thread does not hold is an error. A thread that ends while holding a monitor keeps it: every
// later Enter waits for good, TryEnter fails, and another thread's Exit throws.
//
// Any number of objects can be locked over a long life: the table of monitors has a fixed
// size, and each of its slots (an object's address picks one) keeps as many records as its
// monitors were ever in use at once. Entering a free monitor and leaving one nobody waits for
// is one atomic operation each and allocates nothing. Waiters sleep; one that has waited
// about a millisecond is handed the monitor at the next Exit, so a thread re-entering in a
// tight loop cannot starve the others. Monitors can be used while the process starts and
// while it exits (nothing of theirs is ever destroyed). How it works: platform/uMonitor.cpp.
class TMonitor {
public:
    TMonitor() = delete;

    // Enters AObject's monitor, waiting without limit. Does nothing else while it waits:
    // on the UI thread, no hand-offs and no messages run. AObject must not be null.
    static void Enter(const void* AObject);

    // Enters AObject's monitor if that is possible within ATimeoutMs milliseconds
    // (0 or less: only if it is free now). Returns whether it did; never gives up before
    // the time-out has passed.
    static bool TryEnter(const void* AObject, int ATimeoutMs = 0);

    // Leaves AObject's monitor once. Throws std::logic_error if the calling thread does not
    // hold it; the monitor is then left as it was.
    static void Exit(const void* AObject);

    // The number of monitors that have a record now: held, or waited for. For tests: with no
    // thread holding or waiting for a monitor it is 0. Takes each slot's lock in turn, so it
    // is only a snapshot while other threads use monitors.
    static long LiveRecordsForTesting();

    // The number of threads that have waited in Enter or TryEnter for AObject's monitor longer
    // than about a millisecond and wait still. For tests; takes the lock of AObject's slot.
    static int WaitersForTesting(const void* AObject);

    // The slot of the monitors' table that AObject's monitor uses. For tests that need objects
    // to meet in one slot: two objects with the same slot share its lock word and its chain.
    static std::size_t SlotForTesting(const void* AObject);
};

// Holds an object's monitor for the lifetime of the guard.
class TMonitorGuard {
public:
    explicit TMonitorGuard(const void* AObject) : FObject(AObject) { TMonitor::Enter(FObject); }

    // Takes over a monitor the calling thread has already entered.
    TMonitorGuard(const void* AObject, std::adopt_lock_t) : FObject(AObject) {}

    TMonitorGuard(const TMonitorGuard&) = delete;
    TMonitorGuard& operator=(const TMonitorGuard&) = delete;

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
