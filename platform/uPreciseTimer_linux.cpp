#include <sys/prctl.h>
#include <time.h>

#include <cerrno>

#include "platform/uPreciseTimer.h"

namespace zam {

void PreciseSleep(int AMilliseconds) {
    if (AMilliseconds <= 0) {
        return;
    }
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += AMilliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(AMilliseconds % 1000) * 1'000'000L;
    if (deadline.tv_nsec >= 1'000'000'000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1'000'000'000L;
    }
    // An absolute deadline: a signal that interrupts the sleep does not shorten or lengthen it.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

void UsePreciseTimersOnThisThread() {
    // The default slack of 50 us lets the kernel fire a timer that much late to batch
    // wake-ups; 1 ns is the smallest it accepts (0 would mean "back to the default").
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

}  // namespace zam
