#pragma once

// What the stress tests share beyond the support of every test (uTestSupport.h): how
// hard they push, threads started in bulk, and the number of threads the process has.

#include <functional>
#include <thread>
#include <vector>

#include "testing/uTestSupport.h"
#include "threads/uCountThreadList.h"

namespace zam {

// ANormal repetitions, divided by ZAM_STRESS_DIVISOR (set by the build: sanitized builds run
// several times slower and repeat their loops that many times fewer), never fewer than
// AMinimum.
constexpr int Scaled(int ANormal, int AMinimum = 1) {
    const int scaled = ANormal / ZAM_STRESS_DIVISOR;
    return scaled < AMinimum ? AMinimum : scaled;
}

// Creates a counting worker (its thread starts and waits) and hands it to APool, which owns
// and frees it. Throws std::system_error, as the worker's constructor does, leaving APool as
// it was.
TCountThread& AddWorker(TCountThreadList& APool);

// Starts ACount threads, each running ABody with its own index, from 0.
std::vector<std::thread> StartThreads(int ACount, const std::function<void(int AIndex)>& ABody);

// Joins every thread of AThreads.
void JoinAll(std::vector<std::thread>& AThreads);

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

// How much the soaks let resident memory grow from their first checkpoint to the others. A
// plain build moves by well under 1 MiB; AddressSanitizer's allocator keeps a cache for every
// thread, and Qt's painting pool adds threads as it goes, about 0.5 MiB each there. A leak of
// 420 bytes a run (a dozen small blocks of a run's 37 hand-offs) passes 4 MiB within 10,000
// runs; smaller leaks are the leak checkers' to find.
constexpr double kResidentGrowthMiB = ZAM_STRESS_DIVISOR > 1 ? 8.0 : 4.0;

// Waits until the process has at most AThreads threads again (an ended thread can linger in
// the count for a moment after its join); returns the count it last saw.
int WaitForThreadCountAtMost(int AThreads);

}  // namespace zam
