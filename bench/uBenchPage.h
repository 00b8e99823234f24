#pragma once

#include <string>

namespace zam {

// Writes the bench's page, docs/performance.md when scripts/bench.sh runs it: what each row of
// the table measures and against what, the command, the date, the machine (processors,
// kernel, Qt) and how loaded it was, then the table itself (ATable, as PrintBenchTable
// prints it) and, when ASvgName is not empty, the timeline picture next to the page.
// ALoadBefore is the one-minute load average when the bench began. False if the file
// cannot be written.
bool WriteBenchPage(const std::string& APath, const std::string& ATable,
                    const std::string& ASvgName, double ALoadBefore);

// The one-minute load average now; 0 if the system does not say.
double LoadAverage();

}  // namespace zam
