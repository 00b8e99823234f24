#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/uEvent.h"
#include "testing/uStressSupport.h"

namespace zam {
namespace {

TEST(TEventStress, EverySetReleasesEveryWaiterAndAResetHoldsThemBack) {
    // Rounds alternate between two events: before it sets one for round r, the setter resets
    // the other, on which the waiters will wait in round r + 1; a waiter that got through a
    // reset event would arrive early and be counted twice.
    const int kRounds = Scaled(3000, 300);
    constexpr int kWaiters = 8;
    TEvent go[2];
    TEvent allArrived;
    std::atomic<int> arrived{0};
    std::atomic<int> early{0};
    std::vector<std::thread> waiters = StartThreads(kWaiters, [&](int) {
        for (int round = 0; round < kRounds; ++round) {
            if (go[round % 2].WaitFor(kPatienceMs) != TWaitResult::Signaled) {
                return;
            }
            const int count = arrived.fetch_add(1) + 1;
            if (count > (round + 1) * kWaiters) {
                early.fetch_add(1);
            }
            if (count == (round + 1) * kWaiters) {
                allArrived.SetEvent();
            }
        }
    });
    int completed = 0;
    for (int round = 0; round < kRounds; ++round) {
        allArrived.ResetEvent();
        go[(round + 1) % 2].ResetEvent();
        go[round % 2].SetEvent();
        if (allArrived.WaitFor(kPatienceMs) != TWaitResult::Signaled) {
            break;
        }
        ++completed;
    }
    go[0].SetEvent();  // Lets any waiter left behind by a failure finish.
    go[1].SetEvent();
    JoinAll(waiters);
    EXPECT_EQ(completed, kRounds) << "a set did not release every waiter";
    EXPECT_EQ(early.load(), 0) << "a waiter got through a reset event";
    EXPECT_EQ(arrived.load(), kRounds * kWaiters);
    std::printf("figures: %d set/reset rounds x %d waiters, every waiter released each round\n",
                kRounds, kWaiters);
}

TEST(TEventStress, NoWakeUpIsLostBetweenAWaitAndItsReset) {
    // The worker's pattern: wait, reset, then look for work. A set that comes after the reset
    // must wake the next wait, however the producers' sets and the resets interleave.
    const int kPerProducer = Scaled(50000, 5000);
    constexpr int kProducers = 8;
    TEvent work;
    TEvent drained;
    std::atomic<int> produced{0};
    std::atomic<int> wakeUps{0};
    const int total = kProducers * kPerProducer;
    std::thread consumer([&] {
        int consumed = 0;
        while (consumed < total) {
            if (work.WaitFor(kPatienceMs) != TWaitResult::Signaled) {
                return;
            }
            work.ResetEvent();
            wakeUps.fetch_add(1);
            consumed = produced.load();
        }
        drained.SetEvent();
    });
    std::vector<std::thread> producers = StartThreads(kProducers, [&](int) {
        for (int i = 0; i < kPerProducer; ++i) {
            produced.fetch_add(1);
            work.SetEvent();
        }
    });
    JoinAll(producers);
    EXPECT_EQ(drained.WaitFor(kPatienceMs), TWaitResult::Signaled)
        << "the consumer slept through a set that followed its reset";
    consumer.join();
    std::printf("figures: %d sets from %d threads against %d wait/reset cycles, none lost\n", total,
                kProducers, wakeUps.load());
}

TEST(TEventStress, FiniteWaitTimesOutNoEarlierThanAsked) {
    // Lower bounds only. Under a storm of sets immediately undone by resets a wait may be
    // released, or may time out; when it times out, its whole time-out has passed.
    const int kWaitsPerThread = Scaled(10, 3);
    int timeOuts = 0;
    int releases = 0;
    for (const bool storm : {false, true}) {
        for (const int timeoutMs : {1, 5, 20, 50}) {
            SCOPED_TRACE(std::string(storm ? "set/reset storm" : "quiet") + ", time-out " +
                         std::to_string(timeoutMs) + " ms");
            TEvent event;
            std::atomic<bool> stop{false};
            std::thread stormer;
            if (storm) {
                stormer = std::thread([&] {
                    while (!stop.load()) {
                        event.SetEvent();
                        event.ResetEvent();
                    }
                });
            }
            std::atomic<int> early{0};
            std::atomic<int> timedOut{0};
            std::atomic<int> released{0};
            std::vector<std::thread> waiters = StartThreads(4, [&](int) {
                for (int i = 0; i < kWaitsPerThread; ++i) {
                    const auto start = std::chrono::steady_clock::now();
                    if (event.WaitFor(timeoutMs) == TWaitResult::Signaled) {
                        released.fetch_add(1);
                        continue;
                    }
                    timedOut.fetch_add(1);
                    if (std::chrono::steady_clock::now() - start <
                        std::chrono::milliseconds(timeoutMs)) {
                        early.fetch_add(1);
                    }
                }
            });
            JoinAll(waiters);
            stop.store(true);
            if (stormer.joinable()) {
                stormer.join();
            }
            EXPECT_EQ(early.load(), 0) << "a wait timed out before its time-out";
            if (!storm) {
                EXPECT_EQ(released.load(), 0) << "a wait on an unset event was released";
            }
            EXPECT_EQ(timedOut.load() + released.load(), 4 * kWaitsPerThread);
            timeOuts += timedOut.load();
            releases += released.load();
        }
    }
    std::printf(
        "figures: %d finite waits of 1-50 ms timed out, none early; %d released by a "
        "set/reset storm\n",
        timeOuts, releases);
}

}  // namespace
}  // namespace zam
