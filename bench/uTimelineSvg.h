#pragma once

#include <string>
#include <vector>

#include "bench/uBatch.h"

namespace zam {

// Writes an SVG chart of one measured run to APath: a lane per worker with a bar per task,
// labelled with its number, and under each lane the ideal schedule for comparison, with the
// physical limit and the measured end marked. Returns false if the file cannot be written.
bool WriteTimelineSvg(const std::string& APath, const std::vector<TTaskSpan>& AMeasured,
                      double AMeasuredSeconds, const std::string& ACaption);

}  // namespace zam
