#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "testing/uExpectedRun.h"

namespace zam {

// The batch the window runs, as the bench knows it: the same table (kExpectedRun, from
// testing/expected-run.txt), the same three workers, the same pause, and the schedule the
// hand-out rule gives when nothing but the pauses takes time. Both the plain peer and the
// timeline are built from it.

inline constexpr int kBatchWorkers = 3;
inline constexpr int kBatchPauseMs = 5;

// One task on the timeline: the worker that ran it (1-based, as in "线程1"), its number, and
// when it began and ended, in seconds after the click.
struct TTaskSpan {
    int Worker = 0;
    int32_t Num = 0;
    double Start = 0;
    double End = 0;
};

// The table handed out in order to whichever worker is free first (the lowest-numbered one on
// a tie), each task taking exactly Num pauses.
std::vector<TTaskSpan> IdealSchedule();

// When the last task of the ideal schedule ends: the run's physical limit, in seconds.
double IdealSeconds();

// The log line a worker writes for a finished task ("线程2:136累加和为:9316"), parsed; false for
// any other line.
bool ParseResultLine(const std::string& ALine, int& AWorker, int32_t& ANum);

}  // namespace zam
