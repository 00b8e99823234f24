#pragma once

#include <atomic>
#include <cstdint>

#include "platform/uFutex.h"

namespace zam {

// A lock in one 32-bit word under the monitors' table, for critical sections of a few
// instructions: taking a free lock and leaving one nobody sleeps on is one atomic operation
// each; a thread that finds it taken looks again for a while, then sleeps on the word. Not
// re-entrant, no owner check, no time-out. Constant-initialised and trivially destructible, so
// one with static storage works before any constructor and after every destructor has run.
class TWordLock {
public:
    // Takes the lock, waiting without limit.
    void Lock() {
        uint32_t seen = kFree;
        if (FWord.compare_exchange_strong(seen, kLocked, std::memory_order_acquire,
                                          std::memory_order_relaxed)) {
            return;
        }
        for (int i = 0; i < kSpins; ++i) {
            seen = FWord.load(std::memory_order_relaxed);
            if (seen == kFree &&
                FWord.compare_exchange_weak(seen, kLocked, std::memory_order_acquire,
                                            std::memory_order_relaxed)) {
                return;
            }
        }
        // Whoever takes the lock from here on marks it as slept on, since it cannot know
        // whether other sleepers remain.
        while (FWord.exchange(kSleepers, std::memory_order_acquire) != kFree) {
            FutexWait(FWord, kSleepers);
        }
    }

    // Leaves the lock, which the calling thread holds, and wakes one sleeper if there is one.
    void Unlock() {
        if (FWord.exchange(kFree, std::memory_order_release) == kSleepers) {
            FutexWakeOne(FWord);
        }
    }

private:
    static constexpr uint32_t kFree = 0;
    static constexpr uint32_t kLocked = 1;
    // Locked, and a thread may be asleep on the word: its Unlock must wake one.
    static constexpr uint32_t kSleepers = 2;
    // How often a thread looks at a taken lock before it sleeps.
    static constexpr int kSpins = 100;

    std::atomic<uint32_t> FWord{kFree};
};

}  // namespace zam
