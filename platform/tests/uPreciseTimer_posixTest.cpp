/*
 * Hits a thread inside PreciseSleep with a signal about every millisecond and checks that the
 * pause still lasts its full time and that at least one signal was handled meanwhile.
 */
#include <atomic>
#include <chrono>
#include <pthread.h>
#include <signal.h>
#include <thread>

#include <gtest/gtest.h>

#include "platform/uPreciseTimer.h"

namespace zam {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

std::atomic<int> gSignals{0};

void CountSignal(int) { gSignals.fetch_add(1); }

TEST(PreciseSleepTest, SignalsDoNotShortenThePause) {
    constexpr int kPauseMs = 100;

    struct sigaction counting {};

    // The flags stay zero, without SA_RESTART, so a signal can make a blocking sleep call return
    // early with EINTR.
    counting.sa_handler = &CountSignal;
    sigemptyset(&counting.sa_mask);

    struct sigaction previous {};

    ASSERT_EQ(sigaction(SIGUSR1, &counting, &previous), 0);

    std::atomic<bool> done{false};
    steady_clock::duration took{};
    int signalsDuring = 0;
    std::thread sleeper([&] {
        const int before = gSignals.load();
        const auto start = steady_clock::now();
        PreciseSleep(kPauseMs);
        took = steady_clock::now() - start;
        signalsDuring = gSignals.load() - before;
        done.store(true);
    });
    // Keeps interrupting the sleeper until it is done; the pace only spares the processor.
    while (!done.load()) {
        // The join comes after this loop, so the handle stays valid even if the sleeper has just
        // finished.
        pthread_kill(sleeper.native_handle(), SIGUSR1);
        std::this_thread::sleep_for(milliseconds(1));
    }
    sleeper.join();
    // Restored only after the join, since SIGUSR1's default action would end the process.
    sigaction(SIGUSR1, &previous, nullptr);

    EXPECT_GT(signalsDuring, 0) << "no signal reached the pause, so it proves nothing";
    EXPECT_GE(std::chrono::duration_cast<std::chrono::microseconds>(took).count(), kPauseMs * 1000);
}

}  // namespace
}  // namespace zam
