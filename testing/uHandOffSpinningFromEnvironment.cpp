// Linked into the test executables that run twice, once for each way a caller of Synchronize
// can wait: ZAM_HANDOFF_SPINNING=always or never forces that way before main runs (see
// SetHandOffSpinningForTesting); unset, the machine decides, as in the program. Any other
// value ends the test at once, so that a misspelt registration cannot pass unnoticed.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/uUIThread.h"

namespace zam {
namespace {

// Before main: the setting holds for every hand-off the test makes.
const bool kApplied = [] {
    // Before main, no other thread can change the environment.
    const char* value = std::getenv("ZAM_HANDOFF_SPINNING");  // NOLINT(concurrency-mt-unsafe)
    if (value == nullptr) {
        return false;
    }
    if (std::strcmp(value, "always") == 0) {
        SetHandOffSpinningForTesting(THandOffSpinning::Always);
    } else if (std::strcmp(value, "never") == 0) {
        SetHandOffSpinningForTesting(THandOffSpinning::Never);
    } else {
        std::fprintf(stderr, "ZAM_HANDOFF_SPINNING is '%s'; it must be always or never\n", value);
        std::abort();
    }
    return true;
}();

}  // namespace
}  // namespace zam
