#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/uEvent.h"
#include "platform/uMonitor.h"
#include "testing/uStressSupport.h"

namespace zam {
namespace {

constexpr int kObjects = 4;
constexpr int kThreads = 16;

// One lockable object with what its holders do under the lock.
struct TGuardedCounter {
    // Holders at this moment; more than one means the monitor let two threads in.
    std::atomic<int> Holders{0};
    // Changed only under the object's monitor, without atomics: ThreadSanitizer and the
    // final sum both see a second holder.
    long Entries = 0;
};

// How a thread takes a monitor it does not hold yet.
enum class TEntry { Enter, TryAtOnce, TryBriefly, Count };

bool Take(const void* AObject, TEntry AEntry) {
    switch (AEntry) {
        case TEntry::Enter:
            TMonitor::Enter(AObject);
            return true;
        case TEntry::TryAtOnce:
            return TMonitor::TryEnter(AObject, 0);
        case TEntry::TryBriefly:
        case TEntry::Count:
            break;
    }
    return TMonitor::TryEnter(AObject, 1);
}

TEST(TMonitorStress, OneHolderAtATimeWhateverTheEntryAndDepth) {
    const int kIterations = Scaled(20000, 2000);
    TGuardedCounter objects[kObjects];
    std::atomic<int> overlaps{0};
    std::atomic<long> entered{0};
    std::atomic<long> refused{0};
    std::vector<std::thread> threads = StartThreads(kThreads, [&](int t) {
        for (int i = 0; i < kIterations; ++i) {
            TGuardedCounter& object = objects[(t + i * 7) % kObjects];
            const auto entry = static_cast<TEntry>((t + i) % static_cast<int>(TEntry::Count));
            if (!Take(&object, entry)) {
                refused.fetch_add(1);
                continue;
            }
            if (object.Holders.fetch_add(1) != 0) {
                overlaps.fetch_add(1);
            }
            // The holder enters again, up to three deep, without waiting for itself.
            const int depth = 1 + i % 3;
            for (int d = 1; d < depth; ++d) {
                TMonitor::Enter(&object);
            }
            ++object.Entries;
            // Leaving all but the last level keeps the monitor held.
            for (int d = 1; d < depth; ++d) {
                TMonitor::Exit(&object);
            }
            object.Holders.fetch_sub(1);
            TMonitor::Exit(&object);
            entered.fetch_add(1);
        }
    });
    JoinAll(threads);
    long total = 0;
    for (TGuardedCounter& object : objects) {
        total += object.Entries;
        EXPECT_TRUE(TMonitor::TryEnter(&object, 0)) << "a monitor was left held";
        TMonitor::Exit(&object);
        EXPECT_THROW(TMonitor::Exit(&object), std::logic_error);
    }
    EXPECT_EQ(overlaps.load(), 0) << "two threads held one monitor at once";
    EXPECT_EQ(total, entered.load());
    EXPECT_EQ(entered.load() + refused.load(), static_cast<long>(kThreads) * kIterations);
    std::printf(
        "figures: %d threads, %ld monitor entries (1-3 deep) on %d objects, %ld try-enters "
        "refused, 0 overlaps\n",
        kThreads, entered.load(), kObjects, refused.load());
}

// Holds AObject's monitor on a thread of its own from construction until Release.
class THolder {
public:
    explicit THolder(const void* AObject) {
        FThread = std::thread([this, AObject] {
            const TMonitorGuard guard(AObject);
            FHeld.SetEvent();
            FRelease.WaitFor(kPatienceMs);
        });
        FHeld.WaitFor(kPatienceMs);
    }

    THolder(const THolder&) = delete;
    THolder& operator=(const THolder&) = delete;

    ~THolder() { Release(); }

    void Release() {
        FRelease.SetEvent();
        if (FThread.joinable()) {
            FThread.join();
        }
    }

private:
    TEvent FHeld;
    TEvent FRelease;
    std::thread FThread;
};

TEST(TMonitorStress, ExitByANonHolderThrowsAndLeavesTheHolderHoldingIt) {
    const int kAttempts = Scaled(5000, 500);
    const int object = 0;
    THolder holder(&object);
    std::atomic<int> thrown{0};
    std::atomic<int> stolen{0};
    std::vector<std::thread> intruders = StartThreads(8, [&](int) {
        for (int i = 0; i < kAttempts; ++i) {
            try {
                TMonitor::Exit(&object);
            } catch (const std::logic_error&) {
                thrown.fetch_add(1);
            }
            if (TMonitor::TryEnter(&object, 0)) {
                stolen.fetch_add(1);
                TMonitor::Exit(&object);
            }
        }
    });
    JoinAll(intruders);
    holder.Release();
    EXPECT_EQ(thrown.load(), 8 * kAttempts);
    EXPECT_EQ(stolen.load(), 0) << "a wrongful exit released another thread's monitor";
    EXPECT_TRUE(TMonitor::TryEnter(&object, 0));
    TMonitor::Exit(&object);
}

TEST(TMonitorStress, FiniteTryEnterWaitsAtLeastItsTimeOut) {
    // Lower bounds only: a slow machine may wait longer, never shorter.
    const int kTriesPerThread = Scaled(8, 2);
    const int object = 0;
    THolder holder(&object);
    for (const int timeoutMs : {1, 5, 20, 50}) {
        SCOPED_TRACE("time-out " + std::to_string(timeoutMs) + " ms");
        std::atomic<int> early{0};
        std::atomic<int> entered{0};
        std::vector<std::thread> triers = StartThreads(8, [&](int) {
            for (int i = 0; i < kTriesPerThread; ++i) {
                const auto start = std::chrono::steady_clock::now();
                if (TMonitor::TryEnter(&object, timeoutMs)) {
                    entered.fetch_add(1);
                    TMonitor::Exit(&object);
                } else if (std::chrono::steady_clock::now() - start <
                           std::chrono::milliseconds(timeoutMs)) {
                    early.fetch_add(1);
                }
            }
        });
        JoinAll(triers);
        EXPECT_EQ(entered.load(), 0) << "entered a monitor another thread holds";
        EXPECT_EQ(early.load(), 0) << "gave up before its time-out";
    }
    // A finite wait takes the monitor once its holder lets it go within the time-out.
    std::atomic<bool> taken{false};
    std::thread waiter([&] {
        if (TMonitor::TryEnter(&object, kPatienceMs)) {
            taken.store(true);
            TMonitor::Exit(&object);
        }
    });
    holder.Release();
    waiter.join();
    EXPECT_TRUE(taken.load());
}

}  // namespace
}  // namespace zam
