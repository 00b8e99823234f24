#pragma once

#include <ostream>

namespace zam {

// Prints the bench's one table, in Markdown: every figure beside its reference, their ratio
// and, where there is one, the target and whether it is met. Figures a filtered run did not
// take show as "n/a".
void PrintBenchTable(std::ostream& AOut);

}  // namespace zam
