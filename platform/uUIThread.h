#pragma once

#include <chrono>
#include <functional>

namespace zam {

// The blocking hand-off to the UI thread. The program declares one thread the UI thread at
// start-up (the one that runs the window's message loop; in core tests, the test thread).
// Any other thread can then hand it a closure and block until it has run:
//
//   TThread::Synchronize([&] { log.push_back(line); });   // returns once the UI thread ran it
//
// Hand-offs wait in one process-wide first-in, first-out queue. The UI thread runs them
// when woken for them (through the wake hook a toolkit installs), when it calls
// CheckSynchronize, and while it waits in TThread::WaitFor.
//
// The queue and everything else here outlive every thread: they are never destroyed (see
// TNeverDestroyed), so a hand-off may come while the process exits.

using TWakeUIThread = void (*)();

// Declares the calling thread the UI thread. Call once at start-up, before any hand-off.
void SetUIThread();

// Whether the calling thread is the UI thread.
bool IsUIThread();

// Installs the function that asks the UI thread's event loop to call CheckSynchronize soon.
// It is called from any thread, at most once per batch of queued hand-offs, and must not
// block. nullptr removes it (the UI thread then runs hand-offs only through
// CheckSynchronize and WaitFor).
void SetWakeUIThread(TWakeUIThread AWake);

// Whether a caller of TThread::Synchronize may wait on the processor for a moment before
// it sleeps. The program leaves it to the machine: when the UI thread has just answered a
// hand-off, up to a quarter of the processors (at most four callers at once) wait on it, and
// on two processors no caller does. Tests force one way or the other so that both are tried
// on any machine.
enum class THandOffSpinning { Machine, Always, Never };

// Sets how callers of TThread::Synchronize wait from now on (Always: up to four callers at
// once, as on a machine of sixteen processors or more; Never: none). Any thread. Only tests
// call it; the program keeps Machine.
void SetHandOffSpinningForTesting(THandOffSpinning ASpinning);

// UI thread only. Runs the hand-offs queued when it was called, in queue order, and
// returns whether it ran any. Hand-offs queued meanwhile wait for the next call (the wake
// hook is called again for them), so a busy queue cannot keep the event loop from running.
bool CheckSynchronize();

// Tests only. Whether hand-offs are waiting for the UI thread at this moment.
bool HandOffsPendingForTesting();

// UI thread only. Blocks until ADone returns true, running queued hand-offs while it waits.
// ADone is checked after every batch and whenever SignalUIThread is called.
void WaitRunningHandOffs(const std::function<bool()>& ADone);

// As above, for a condition that nothing signals: ADone is also checked every APoll.
void WaitRunningHandOffs(const std::function<bool()>& ADone, std::chrono::milliseconds APoll);

// Wakes a UI thread blocked in WaitRunningHandOffs so that it checks its condition again.
// Any thread; never blocks.
void SignalUIThread();

// UI thread only. Enters AObject's monitor (TMonitor), running queued hand-offs while it
// waits, so that a holder that is itself waiting for the UI thread can finish and leave.
void EnterMonitorRunningHandOffs(const void* AObject);

}  // namespace zam
