#include "platform/uMonitor.h"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/uEvent.h"
#include "testing/uTestSupport.h"

namespace zam {
namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

struct TAttempt {
    bool Entered = false;
    long long TookUs = 0;
};

// Tries to enter AObject's monitor on a thread of its own and leaves it as it found it.
TAttempt TryEnterElsewhere(const void* AObject, int ATimeoutMs = 0) {
    auto attempt = std::async(std::launch::async, [AObject, ATimeoutMs] {
        TAttempt result;
        const auto start = steady_clock::now();
        result.Entered = TMonitor::TryEnter(AObject, ATimeoutMs);
        result.TookUs = duration_cast<microseconds>(steady_clock::now() - start).count();
        if (result.Entered) {
            TMonitor::Exit(AObject);
        }
        return result;
    });
    EXPECT_EQ(attempt.wait_for(milliseconds(kPatienceMs)), std::future_status::ready)
        << "TryEnter never returned";
    return attempt.get();
}

TEST(TMonitorTest, HolderEntersAgainAndMustExitAsOften) {
    int object = 0;
    TMonitor::Enter(&object);
    EXPECT_TRUE(TMonitor::TryEnter(&object)) << "the holder must get it again at once";
    EXPECT_FALSE(TryEnterElsewhere(&object).Entered);
    TMonitor::Exit(&object);
    EXPECT_FALSE(TryEnterElsewhere(&object).Entered)
        << "one Exit must not release a monitor entered twice";
    TMonitor::Exit(&object);
    EXPECT_TRUE(TryEnterElsewhere(&object).Entered) << "the last Exit must release it";
    EXPECT_THROW(TMonitor::Exit(&object), std::logic_error) << "a third Exit is one too many";
}

TEST(TMonitorTest, EnterWaitsForTheHoldersLastExit) {
    int object = 0;
    TEvent aboutToEnter;
    std::atomic<bool> lastExitBegun{false};
    TMonitor::Enter(&object);
    TMonitor::Enter(&object);
    auto waiter = std::async(std::launch::async, [&] {
        aboutToEnter.SetEvent();
        TMonitor::Enter(&object);
        const bool afterLastExit = lastExitBegun.load();
        TMonitor::Exit(&object);
        return afterLastExit;
    });
    EXPECT_EQ(aboutToEnter.WaitFor(kPatienceMs), TWaitResult::Signaled);
    TMonitor::Exit(&object);
    lastExitBegun.store(true);
    TMonitor::Exit(&object);
    ASSERT_EQ(waiter.wait_for(milliseconds(kPatienceMs)), std::future_status::ready)
        << "the last Exit did not let the waiting Enter through";
    EXPECT_TRUE(waiter.get()) << "Enter returned while the monitor was still held";
}

TEST(TMonitorTest, ExcludesOtherThreadsUnderContention) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    int counter = 0;  // Guarded by counter's monitor.
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Half wait without limit, half poll with a time-out, so both ways in meet.
        const bool polls = t % 2 == 1;
        threads.emplace_back([&, polls] {
            for (int i = 0; i < kRounds; ++i) {
                if (polls) {
                    while (!TMonitor::TryEnter(&counter, 1)) {
                    }
                } else {
                    TMonitor::Enter(&counter);
                }
                TMonitorGuard guard(&counter, std::adopt_lock);
                if (inside.fetch_add(1) != 0) {
                    overlaps.fetch_add(1);
                }
                ++counter;
                inside.fetch_sub(1);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(counter, kThreads * kRounds);
}

TEST(TMonitorTest, ExitByANonHolderThrowsAndLeavesTheHoldersLock) {
    int never = 0;
    EXPECT_THROW(TMonitor::Exit(&never), std::logic_error) << "a monitor nobody entered";

    int object = 0;
    TMonitor::Enter(&object);
    TMonitor::Enter(&object);
    auto intruder = std::async(std::launch::async, [&] {
        try {
            TMonitor::Exit(&object);
        } catch (const std::logic_error&) {
            return true;
        }
        return false;
    });
    ASSERT_EQ(intruder.wait_for(milliseconds(kPatienceMs)), std::future_status::ready);
    EXPECT_TRUE(intruder.get()) << "Exit by a thread that does not hold the monitor";
    TMonitor::Exit(&object);
    EXPECT_FALSE(TryEnterElsewhere(&object).Entered)
        << "the failed Exit must not have counted against the holder";
    EXPECT_NO_THROW(TMonitor::Exit(&object));
    EXPECT_TRUE(TryEnterElsewhere(&object).Entered);
}

TEST(TMonitorTest, TryEnterWaitsUpToItsTimeOut) {
    int object = 0;
    TMonitor::Enter(&object);
    for (const int timeoutMs : {0, 1, 30}) {
        const TAttempt attempt = TryEnterElsewhere(&object, timeoutMs);
        EXPECT_FALSE(attempt.Entered) << timeoutMs << " ms";
        EXPECT_GE(attempt.TookUs, timeoutMs * 1000) << timeoutMs << " ms";
    }

    TEvent trying;
    auto waiter = std::async(std::launch::async, [&] {
        trying.SetEvent();
        const bool entered = TMonitor::TryEnter(&object, kPatienceMs);
        if (entered) {
            TMonitor::Exit(&object);
        }
        return entered;
    });
    EXPECT_EQ(trying.WaitFor(kPatienceMs), TWaitResult::Signaled);
    TMonitor::Exit(&object);
    EXPECT_TRUE(waiter.get()) << "a monitor released during the wait must be taken";
}

TEST(TMonitorTest, MonitorsOfDifferentObjectsAreIndependent) {
    int objects[64] = {};
    for (int i = 0; i < 64; i += 2) {
        TMonitor::Enter(&objects[i]);
    }
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(TryEnterElsewhere(&objects[i]).Entered, i % 2 == 1) << "object " << i;
    }
    for (int i = 0; i < 64; i += 2) {
        TMonitor::Exit(&objects[i]);
    }
}

TEST(TMonitorGuardTest, ExitsWhenTheScopeIsLeftByAnException) {
    int object = 0;
    try {
        TMonitorGuard guard(&object);
        EXPECT_FALSE(TryEnterElsewhere(&object).Entered);
        throw std::runtime_error("leaving");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(TryEnterElsewhere(&object).Entered);
    EXPECT_THROW(TMonitor::Exit(&object), std::logic_error) << "the guard must have exited";
}

struct TManyObjectsCase {
    const char* Name;
    bool HoldAllAtOnce;
};

// Every object gets a record while it is used and none afterwards, whether the objects are
// used one after another or all at once, when most of them share a slot of the table with
// others.
TEST(TMonitorTest, ManyDifferentObjectsLeaveNoRecordsBehind) {
    constexpr int kObjects = 100'000;
    for (const TManyObjectsCase& each :
         {TManyObjectsCase{"one after another", false}, TManyObjectsCase{"all at once", true}}) {
        SCOPED_TRACE(each.Name);
        const long before = TMonitor::LiveRecordsForTesting();
        std::vector<char> objects(kObjects);
        for (char& object : objects) {
            TMonitor::Enter(&object);
            TMonitor::Enter(&object);
            TMonitor::Exit(&object);
            if (!each.HoldAllAtOnce) {
                TMonitor::Exit(&object);
            }
        }
        if (each.HoldAllAtOnce) {
            EXPECT_EQ(TMonitor::LiveRecordsForTesting(), before + kObjects);
            for (const int i : {0, 1, kObjects / 2, kObjects - 1}) {
                EXPECT_FALSE(TryEnterElsewhere(&objects[static_cast<size_t>(i)]).Entered)
                    << "object " << i << " is held";
            }
            for (char& object : objects) {
                TMonitor::Exit(&object);
            }
        }
        EXPECT_EQ(TMonitor::LiveRecordsForTesting(), before);
        EXPECT_TRUE(TryEnterElsewhere(&objects[kObjects / 2]).Entered);
        EXPECT_THROW(TMonitor::Exit(&objects[0]), std::logic_error);
    }
}

// Threads that leave the monitor and enter it again at once are always quicker than a thread
// that has to wake up first; the waiter must still get it in the end.
TEST(TMonitorTest, WaiterGetsTheMonitorUnderContinuousContention) {
    constexpr int kLoopers = 8;
    int object = 0;
    long entries = 0;  // Guarded by object's monitor.
    std::atomic<bool> stop{false};
    std::atomic<int> started{0};
    TEvent allStarted;
    std::vector<std::thread> loopers;
    loopers.reserve(kLoopers);
    for (int t = 0; t < kLoopers; ++t) {
        loopers.emplace_back([&] {
            bool first = true;
            while (!stop.load(std::memory_order_relaxed)) {
                const TMonitorGuard guard(&object);
                // A little work under the monitor, so that it is almost always held.
                for (int i = 0; i < 2000; ++i) {
                    ++entries;
                }
                if (first && started.fetch_add(1) + 1 == kLoopers) {
                    allStarted.SetEvent();
                }
                first = false;
            }
        });
    }
    ASSERT_EQ(allStarted.WaitFor(kPatienceMs), TWaitResult::Signaled);
    TEvent entered;
    std::thread waiter([&] {
        TMonitor::Enter(&object);
        entered.SetEvent();
        TMonitor::Exit(&object);
    });
    // Generous: only a waiter that is starved runs out of it.
    EXPECT_EQ(entered.WaitFor(kPatienceMs), TWaitResult::Signaled)
        << "the waiter did not get the monitor while others kept re-entering it";
    stop.store(true);
    for (std::thread& looper : loopers) {
        looper.join();
    }
    waiter.join();
}

// A waiter that has waited longer than the monitor's fairness interval (about a millisecond)
// is handed the monitor by the next Exit: the thread that left it cannot take it back at once,
// as it could from a waiter that has yet to wake up.
TEST(TMonitorTest, ExitHandsTheMonitorToAWaiterThatHasWaitedLong) {
    int object = 0;
    TEvent entered;
    TEvent mayExit;
    TMonitor::Enter(&object);
    std::thread waiter([&] {
        TMonitor::Enter(&object);
        entered.SetEvent();
        mayExit.WaitFor(kPatienceMs);
        TMonitor::Exit(&object);
    });
    ASSERT_TRUE(WaitUntil([&] { return TMonitor::WaitersForTesting(&object) == 1; }));
    // Well past the fairness interval, counted from when the waiter began to wait.
    std::this_thread::sleep_for(milliseconds(20));
    TMonitor::Exit(&object);
    const bool takenBack = TMonitor::TryEnter(&object, 0);
    if (takenBack) {
        TMonitor::Exit(&object);
    }
    EXPECT_FALSE(takenBack) << "the monitor was not handed to the waiter";
    EXPECT_EQ(entered.WaitFor(kPatienceMs), TWaitResult::Signaled);
    mayExit.SetEvent();
    waiter.join();
    EXPECT_EQ(TMonitor::WaitersForTesting(&object), 0);
}

// A thread that ends while holding a monitor keeps it: the threads made after it, which may
// reuse its stack, its thread-local storage and its system id, are strangers to the monitor.
TEST(TMonitorTest, ThreadThatEndsHoldingAMonitorKeepsIt) {
    // Static: the monitor stays held after the test, and a waiter for it stays parked.
    static int object = 0;
    std::thread([] {
        TMonitor::Enter(&object);
        TMonitor::Enter(&object);
    }).join();
    for (int i = 0; i < 20; ++i) {
        std::thread([] {
            EXPECT_FALSE(TMonitor::TryEnter(&object, 0)) << "a new thread took the monitor";
            EXPECT_FALSE(TMonitor::TryEnter(&object, 2)) << "a new thread took the monitor";
            EXPECT_THROW(TMonitor::Exit(&object), std::logic_error)
                << "a new thread left a monitor it never entered";
        }).join();
    }
    EXPECT_FALSE(TMonitor::TryEnter(&object, 0));
    // An Enter waits for good: it parks on the monitor and never comes back.
    static std::atomic<bool> entered{false};
    std::thread([] {
        TMonitor::Enter(&object);
        entered.store(true);
    }).detach();
    EXPECT_TRUE(WaitUntil([] { return TMonitor::WaitersForTesting(&object) == 1; }))
        << "the Enter did not wait for the ended holder";
    EXPECT_FALSE(entered.load());
}

}  // namespace
}  // namespace zam
