#pragma once

#include <string>

#include "bench/uFullRun.h"

namespace zam {

// Writes the figures of the bench's own measurements (OwnFigures: the full runs, start-up,
// memory and closing, and the hand-off and event samples pooled over Google Benchmark's
// repetitions) to APath as JSON, with the Qt version and, when ATimeline is complete, its
// spans: the run the timeline picture draws. Google Benchmark writes its runs to a JSON file
// of its own (--benchmark_out). False if the file cannot be written.
//
//   {"qt_version": "6.4.2",
//    "figures": {"FullRun/ours:median_s": 5.0998, ...},
//    "timeline": {"seconds": 5.0998, "spans": [{"worker": 1, "num": 136, "start_s": 0,
//                                               "end_s": 0.69}, ...]}}
bool WriteFiguresJson(const std::string& APath, const TRunResult& ATimeline);

}  // namespace zam
