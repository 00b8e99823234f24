// Exclusion of the monitor under the interleavings that its table makes hard: objects that meet
// in one slot of the table, slots turning from one record to a chain and back while threads wait
// on both objects, holders entering a second object of their slot, re-entry and time-outs. Every
// object checks on entry that nobody else is inside, and counts its entries in a plain field
// that only its monitor guards, so a second holder shows as an overlap, as a lost count, and to
// ThreadSanitizer as a race.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/uMonitor.h"
#include "testing/uStressSupport.h"

namespace zam {
namespace {

// One lockable object and what its holders check and change under its monitor.
struct TGuarded {
    // Set by the thread that has entered the monitor, cleared before it leaves it.
    std::atomic<bool> Inside{false};
    // Changed only under the object's monitor, without atomics.
    long Entries = 0;
};

// What the threads of one test saw.
struct TTally {
    std::atomic<long> Overlaps{0};
    std::atomic<long> WrongExits{0};
    std::atomic<long> Entered{0};
    std::atomic<long> Refused{0};
};

// Joins AThreads, which count their entries in ATally. A monitor that loses a wake-up or is left
// held strands a thread for good; when no thread has entered anything for kPatienceMs, the
// process ends with a message instead of hanging.
void JoinUnlessStuck(std::vector<std::thread>& AThreads, const TTally& ATally) {
    std::atomic<bool> done{false};
    std::thread watcher([&] {
        long seen = -1;
        while (!done.load()) {
            const long now = ATally.Entered.load() + ATally.Refused.load();
            if (now == seen) {
                std::fprintf(stderr,
                             "no monitor entered for %d ms: a thread is stuck (so far %ld "
                             "entries, %ld overlaps, %ld refused Exits of holders)\n",
                             kPatienceMs, ATally.Entered.load(), ATally.Overlaps.load(),
                             ATally.WrongExits.load());
                std::abort();
            }
            seen = now;
            WaitUntil([&] { return done.load(); }, kPatienceMs);
        }
    });
    JoinAll(AThreads);
    done.store(true);
    watcher.join();
}

// A small, fast generator of its own for each thread: xorshift64.
class TRandom {
public:
    explicit TRandom(uint64_t ASeed) : FState(ASeed * 0x9E3779B97F4A7C15ULL + 1) {}

    uint32_t Next(uint32_t ABound) {
        FState ^= FState << 13;
        FState ^= FState >> 7;
        FState ^= FState << 17;
        return static_cast<uint32_t>(FState % ABound);
    }

private:
    uint64_t FState;
};

// Takes AObject's monitor the way AMode says: 0 waits without limit, 1 takes it only if it is
// free, 2 waits up to a millisecond. Returns whether the caller holds it.
bool Take(TGuarded& AObject, uint32_t AMode) {
    switch (AMode) {
        case 0:
            TMonitor::Enter(&AObject);
            return true;
        case 1:
            return TMonitor::TryEnter(&AObject, 0);
        default:
            return TMonitor::TryEnter(&AObject, 1);
    }
}

// Holds AObject's monitor, entered once by the caller already, ADepth levels deep, checks that
// the caller is alone in it and counts the entry; then leaves it completely.
void HoldAndLeave(TGuarded& AObject, int ADepth, TTally& ATally) {
    if (AObject.Inside.exchange(true)) {
        ATally.Overlaps.fetch_add(1);
    }
    for (int d = 1; d < ADepth; ++d) {
        if (d % 2 == 1) {
            TMonitor::Enter(&AObject);
        } else if (!TMonitor::TryEnter(&AObject, 0)) {
            // The holder must always get its own monitor again at once.
            ATally.Overlaps.fetch_add(1);
            ADepth = d;
            break;
        }
    }
    ++AObject.Entries;
    ATally.Entered.fetch_add(1, std::memory_order_relaxed);
    for (int d = 1; d < ADepth; ++d) {
        TMonitor::Exit(&AObject);
    }
    AObject.Inside.store(false);
    try {
        TMonitor::Exit(&AObject);
    } catch (const std::logic_error&) {
        ATally.WrongExits.fetch_add(1);
    }
}

// How a thread that holds one monitor takes a second one: any way, or only with a time-out.
enum class TInner { AnyWay, TimedOnly };

// Enters AOuter, then AInner while holding it, checks both, and leaves both. Nesting cannot
// deadlock: between every pair of objects that a caller nests with Enter, the callers keep one
// order; against that order they nest only with TryEnter.
void HoldTwo(TGuarded& AOuter, TGuarded& AInner, TRandom& ARandom, TTally& ATally,
             TInner AInnerEntry = TInner::AnyWay) {
    if (!Take(AOuter, ARandom.Next(3))) {
        ATally.Refused.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (AOuter.Inside.exchange(true)) {
        ATally.Overlaps.fetch_add(1);
    }
    const uint32_t innerMode =
        AInnerEntry == TInner::AnyWay ? ARandom.Next(3) : 1 + ARandom.Next(2);
    if (Take(AInner, innerMode)) {
        HoldAndLeave(AInner, 1 + static_cast<int>(ARandom.Next(3)), ATally);
    } else {
        ATally.Refused.fetch_add(1, std::memory_order_relaxed);
    }
    ++AOuter.Entries;
    ATally.Entered.fetch_add(1, std::memory_order_relaxed);
    AOuter.Inside.store(false);
    try {
        TMonitor::Exit(&AOuter);
    } catch (const std::logic_error&) {
        ATally.WrongExits.fetch_add(1);
    }
}

void HoldOne(TGuarded& AObject, TRandom& ARandom, TTally& ATally) {
    if (Take(AObject, ARandom.Next(3))) {
        HoldAndLeave(AObject, 1 + static_cast<int>(ARandom.Next(3)), ATally);
    } else {
        ATally.Refused.fetch_add(1, std::memory_order_relaxed);
    }
}

// What every exclusion test checks at the end: nobody was ever inside with another thread,
// no holder's Exit was refused, every entry was counted, and every monitor is free again.
void ExpectExcluded(const std::vector<TGuarded*>& AObjects, const TTally& ATally,
                    long ARecordsBefore) {
    long counted = 0;
    for (TGuarded* object : AObjects) {
        counted += object->Entries;
    }
    EXPECT_EQ(ATally.Overlaps.load(), 0) << "two threads were inside one object's monitor";
    EXPECT_EQ(ATally.WrongExits.load(), 0) << "a holder's Exit was refused";
    EXPECT_EQ(counted, ATally.Entered.load()) << "entries made under the monitor were lost";
    EXPECT_EQ(TMonitor::LiveRecordsForTesting(), ARecordsBefore)
        << "a monitor was left held or waited for";
}

// Objects chosen so that AWanted of them meet in one slot of the monitors' table, from a pool
// that the caller keeps alive.
std::vector<TGuarded*> MeetingInOneSlot(std::vector<TGuarded>& APool, std::size_t AWanted) {
    std::map<std::size_t, std::vector<TGuarded*>> bySlot;
    for (TGuarded& object : APool) {
        std::vector<TGuarded*>& same = bySlot[TMonitor::SlotForTesting(&object)];
        same.push_back(&object);
        if (same.size() == AWanted) {
            return same;
        }
    }
    return {};
}

// Objects known to meet in one slot, under threads that take one or two of them at a time in
// every way there is: the slot keeps turning from one record to a chain and back while threads
// wait for either object, and holders of one object enter the other.
TEST(TMonitorExclusion, ObjectsMeetingInOneSlotAreEachHeldByOneThread) {
    constexpr int kThreads = 8;
    const int kIterations = Scaled(180'000, 10'000);
    std::vector<TGuarded> pool(20'000);
    std::vector<TGuarded*> objects = MeetingInOneSlot(pool, 3);
    ASSERT_EQ(objects.size(), 3U) << "no three objects of the pool meet in one slot";
    std::sort(objects.begin(), objects.end());
    const long recordsBefore = TMonitor::LiveRecordsForTesting();
    TTally tally;
    std::vector<std::thread> threads = StartThreads(kThreads, [&](int t) {
        TRandom random(static_cast<uint64_t>(t));
        for (int i = 0; i < kIterations; ++i) {
            const uint32_t a = random.Next(3);
            const uint32_t b = random.Next(3);
            if (a == b) {
                HoldOne(*objects[a], random, tally);
            } else {
                // The lower address first, in every thread.
                HoldTwo(*objects[std::min(a, b)], *objects[std::max(a, b)], random, tally);
            }
        }
    });
    JoinUnlessStuck(threads, tally);
    ExpectExcluded(objects, tally, recordsBefore);
    std::printf("figures: %d threads, 3 objects in slot %zu, %ld entries, %ld refused\n", kThreads,
                TMonitor::SlotForTesting(objects[0]), tally.Entered.load(), tally.Refused.load());
}

// The same without knowing the table: a few hot objects that every thread contends for, and
// many cold ones entered at random, alone or while holding a hot one, so that objects meet in
// slots wherever the hash puts them.
TEST(TMonitorExclusion, HotAndColdObjectsAreEachHeldByOneThread) {
    constexpr int kThreads = 8;
    constexpr uint32_t kHot = 8;
    constexpr uint32_t kCold = 50'000;
    const int kIterations = Scaled(450'000, 20'000);
    auto hot = std::make_unique<TGuarded[]>(kHot);
    auto cold = std::make_unique<TGuarded[]>(kCold);
    const long recordsBefore = TMonitor::LiveRecordsForTesting();
    TTally tally;
    std::vector<std::thread> threads = StartThreads(kThreads, [&](int t) {
        TRandom random(static_cast<uint64_t>(t) + 100);
        for (int i = 0; i < kIterations; ++i) {
            TGuarded& someHot = hot[random.Next(kHot)];
            TGuarded& someCold = cold[random.Next(kCold)];
            switch (random.Next(5)) {
                case 0:
                    HoldOne(someCold, random, tally);
                    break;
                case 1:
                    HoldOne(someHot, random, tally);
                    break;
                case 2:
                    // Hot before cold, in every thread.
                    HoldTwo(someHot, someCold, random, tally);
                    break;
                case 3:
                    // Against that order, only with a time-out.
                    HoldTwo(someCold, someHot, random, tally, TInner::TimedOnly);
                    break;
                default: {
                    // Two hot ones, the lower address first, in every thread.
                    TGuarded& other = hot[random.Next(kHot)];
                    if (&other == &someHot) {
                        HoldOne(someHot, random, tally);
                    } else {
                        HoldTwo(*std::min(&someHot, &other), *std::max(&someHot, &other), random,
                                tally);
                    }
                }
            }
        }
    });
    JoinUnlessStuck(threads, tally);
    std::vector<TGuarded*> all;
    for (uint32_t i = 0; i < kHot; ++i) {
        all.push_back(&hot[i]);
    }
    for (uint32_t i = 0; i < kCold; ++i) {
        all.push_back(&cold[i]);
    }
    ExpectExcluded(all, tally, recordsBefore);
    std::printf("figures: %d threads, %u hot and %u cold objects, %ld entries, %ld refused\n",
                kThreads, kHot, kCold, tally.Entered.load(), tally.Refused.load());
}

}  // namespace
}  // namespace zam
