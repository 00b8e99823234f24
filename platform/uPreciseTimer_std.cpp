#include <chrono>
#include <thread>

#include "platform/uPreciseTimer.h"

namespace zam {

void PreciseSleep(int AMilliseconds) {
    if (AMilliseconds <= 0) {
        return;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(AMilliseconds);
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_until(deadline);
    }
}

void UsePreciseTimersOnThisThread() {
    // The standard library offers no say over timer precision.
}

}  // namespace zam
