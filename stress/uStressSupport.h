#pragma once

// What the stress tests share: how hard they push, a watchdog that turns a hang into a
// message naming what hung, bounded waits, and the number of threads the process has.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/uWorkLists.h"

// Sanitized builds run several times slower; there the loops repeat this many times fewer.
#ifndef ZAM_STRESS_DIVISOR
#define ZAM_STRESS_DIVISOR 1
#endif

namespace zam {

// ANormal repetitions, divided for sanitized builds, never fewer than AMinimum.
constexpr int Scaled(int ANormal, int AMinimum = 1) {
    const int scaled = ANormal / ZAM_STRESS_DIVISOR;
    return scaled < AMinimum ? AMinimum : scaled;
}

// Long enough that only a hang runs out of it, however slow the machine or the sanitizer.
constexpr std::chrono::milliseconds kPatience{30000};

// Aborts the process with a message on stderr when the thread it watches has not called
// Kick for ALimit: a hang then fails the test at once and says where it hung, instead of
// running into CTest's time-out. Kick with what is about to happen, before anything that can
// block. Created and destroyed on one thread; Kick from any thread.
class TWatchdog {
public:
    explicit TWatchdog(std::chrono::seconds ALimit = std::chrono::seconds(20));
    TWatchdog(const TWatchdog&) = delete;
    TWatchdog& operator=(const TWatchdog&) = delete;
    // Stops watching; never aborts after it has returned.
    ~TWatchdog();

    // Restarts the clock and names what the watched thread is about to do.
    void Kick(std::string AWhat);

private:
    void Watch();

    const std::chrono::seconds FLimit;
    // Guards the fields below.
    std::mutex FLock;
    std::condition_variable FChanged;
    std::string FWhat;
    std::chrono::steady_clock::time_point FLastKick;
    bool FStopping = false;
    std::thread FThread;
};

// Creates a counting worker (its thread starts and waits) and hands it to APool, which owns
// and frees it. Throws std::system_error, as the worker's constructor does, leaving APool as
// it was.
TCountThread& AddWorker(TCountThreadList& APool);

// Starts ACount threads, each running ABody with its own index, from 0.
std::vector<std::thread> StartThreads(int ACount, const std::function<void(int AIndex)>& ABody);

// Joins every thread of AThreads.
void JoinAll(std::vector<std::thread>& AThreads);

// Polls ADone every millisecond until it holds or ATimeout has passed; returns whether it
// held. For states that raise no event of their own.
bool WaitUntil(const std::function<bool()>& ADone, std::chrono::milliseconds ATimeout = kPatience);

// The number of this process's threads that still carry the program's name, or -1 where the
// system does not say. Threads started with std::thread, the workers' included, keep that
// name; the toolkit's and the system libraries' own threads name themselves, and come and go
// as they please, so they are left out.
int ProcessThreadCount();

// What a long life could make grow: the process's resident memory, all of its threads
// (the toolkit's and the system libraries' included) and its open file descriptors. Each is
// -1 where the system does not say. PoolThreads are the threads of Qt's thread pools, which
// Qt starts on demand to paint in parallel, up to a limit it sets by the number of
// processors, each with one descriptor of its own (its event loop's eventfd); they are among
// Threads, and their descriptors among OpenFiles.
struct TProcessFigures {
    double ResidentMiB = -1;
    int Threads = -1;
    int OpenFiles = -1;
    int PoolThreads = -1;
};

TProcessFigures ProcessFigures();

// Waits until the process has at most AThreads threads again (an ended thread can linger in
// the count for a moment after its join); returns the count it last saw.
int WaitForThreadCountAtMost(int AThreads);

}  // namespace zam
