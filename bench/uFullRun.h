#pragma once

#include <vector>

#include "bench/uBatch.h"

class QWidget;

namespace zam {

// Whole runs of a window, clicked as a user clicks: the time from the click on the child
// button "btnWork" to the line "已计算完成" in the child log "memMsg", and each task's span as
// the log shows it (from the worker's previous result line, or the click, to its own).
struct TRunResult {
    bool Complete = false;
    double Seconds = 0;
    std::vector<TTaskSpan> Spans;
};

// UI thread only. Clicks AWindow's btnWork and runs the event loop until the run has ended,
// or for at most a minute (then Complete is false).
TRunResult MeasureRun(QWidget& AWindow);

// UI thread only, with the Qt binding of the hand-off installed. Runs the real window and
// the plain peer ARuns times each, alternately, and records the figures under "FullRun/...".
// Returns the real window's median run, for the timeline.
TRunResult MeasureFullRuns(int ARuns);

}  // namespace zam
