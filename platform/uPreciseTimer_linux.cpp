#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <sys/prctl.h>
#include <time.h>

#include "platform/uPreciseTimer.h"

namespace zam {

namespace {

constexpr int64_t kNsPerSecond = 1'000'000'000;
// The most a pause spends waiting on the processor rather than asleep; it also bounds what
// one very late wake-up (a preempted thread) can teach the estimate below.
constexpr int64_t kMaxSpinNs = 200'000;
// What a thread assumes of its kernel wake-ups before it has measured any: about what a
// virtual machine shows with the minimum timer slack.
constexpr int64_t kInitialLatenessNs = 50'000;

// How late the kernel has woken this thread after its timers expired, as a running mean
// (each new sample weighs 1/8). Only this thread reads or writes it.
thread_local int64_t tWakeLatenessNs = kInitialLatenessNs;

int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * kNsPerSecond + now.tv_nsec;
}

// Sleeps in the kernel until the monotonic clock reads ADeadlineNs or later. An absolute
// deadline: a signal that interrupts the sleep does not shorten or lengthen it.
void SleepUntil(int64_t ADeadlineNs) {
    const timespec deadline{static_cast<time_t>(ADeadlineNs / kNsPerSecond),
                            static_cast<long>(ADeadlineNs % kNsPerSecond)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

#if defined(__x86_64__) || defined(__i386__)
void RelaxWhileSpinning() { __builtin_ia32_pause(); }
#else
void RelaxWhileSpinning() {}
#endif

}  // namespace

void PreciseSleep(int AMilliseconds) {
    if (AMilliseconds <= 0) {
        return;
    }
    const int64_t lengthNs = static_cast<int64_t>(AMilliseconds) * 1'000'000;
    const int64_t deadline = MonotonicNs() + lengthNs;
    // Even with the minimum slack the kernel wakes a sleeper some tens of microseconds after
    // its timer expires (more under a hypervisor), and a counting run pauses a thousand times
    // in a row, so that lateness adds up to a percent of the run. So the kernel sleep ends
    // early by about the lateness this thread has seen, and the rest is waited out on the
    // processor, which costs at most kMaxSpinNs of it per pause and never ends before the
    // deadline. Where wake-ups are prompt the estimate, and so the spin, shrinks with them.
    const int64_t lead = std::min({tWakeLatenessNs * 3 / 2, kMaxSpinNs, lengthNs / 4});
    const int64_t wakeAt = deadline - lead;
    SleepUntil(wakeAt);
    const int64_t lateness = std::clamp<int64_t>(MonotonicNs() - wakeAt, 0, kMaxSpinNs);
    tWakeLatenessNs += (lateness - tWakeLatenessNs) / 8;
    while (MonotonicNs() < deadline) {
        RelaxWhileSpinning();
    }
}

void UsePreciseTimersOnThisThread() {
    // The default slack of 50 us lets the kernel fire a timer that much late to batch
    // wake-ups; 1 ns is the smallest it accepts (0 would mean "back to the default").
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

}  // namespace zam
