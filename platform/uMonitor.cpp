#include "platform/uMonitor.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <type_traits>

#include "platform/uFutex.h"

namespace zam {

namespace {

// How a slot works.
//
// Each slot of the table has one word, Fast, that the common cases use alone:
// - 0: no monitor of this slot has a record.
// - an object's address: that object's monitor is held, nobody waits for it, and no other
//   monitor of this slot has a record. The holder's fields are those of the slot's First
//   record. Entering such a free slot and leaving it again is one compare-and-swap each.
// - the slot's own address (slow mode): the slot's records, First and the chain behind it,
//   say everything, under the slot's Lock. A thread that must wait, or whose object meets
//   another one in the slot, puts the slot in slow mode under the Lock; the last thread to
//   leave the Lock puts it back into fast mode when the records allow it (TSlotLock::Unlock).
// Fast changes from 0 to an address and back only by the holder's own compare-and-swap, and
// to or from slow mode only under the Lock.

using TClock = std::chrono::steady_clock;

// Waiters that have watched other threads take the monitor for this long are handed it at the
// next Exit, so a thread re-entering in a tight loop cannot starve them. Between hand-overs
// the monitor goes to whoever asks first, which keeps it cheap under contention.
constexpr auto kFairnessInterval = std::chrono::milliseconds(1);

// How often a thread looks at a busy slot lock before it sleeps on it. The lock is held for
// a few instructions only.
constexpr int kSpinsBeforeSleep = 100;

constexpr int kSlotBits = 12;
constexpr std::size_t kSlotCount = std::size_t{1} << kSlotBits;
constexpr std::size_t kCacheLine = 64;

// Freed chain records kept for reuse, so that objects that keep meeting in one slot do not
// allocate each time; beyond this many they are deleted.
constexpr int kSpareLimit = 64;

// A thread's identity as a monitor's holder: the address of a thread-local byte, unique
// among the threads alive. 0 is nobody.
using TOwner = std::uintptr_t;

thread_local const char tOwnerTag = 0;

TOwner CurrentOwner() { return reinterpret_cast<TOwner>(&tOwnerTag); }

// A short lock over a slot's records (or the spare records): 0 free, 1 held, 2 held with a
// thread perhaps asleep on it.
class TShortLock {
public:
    void Lock() {
        uint32_t expected = 0;
        if (!FWord.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                           std::memory_order_relaxed)) {
            LockContended();
        }
    }

    void Unlock() {
        if (FWord.exchange(0, std::memory_order_release) == 2) {
            FutexWakeOne(FWord);
        }
    }

private:
    void LockContended() {
        for (int i = 0; i < kSpinsBeforeSleep; ++i) {
            uint32_t seen = FWord.load(std::memory_order_relaxed);
            if (seen == 0 && FWord.compare_exchange_weak(seen, 1, std::memory_order_acquire,
                                                         std::memory_order_relaxed)) {
                return;
            }
        }
        while (FWord.exchange(2, std::memory_order_acquire) != 0) {
            FutexWait(FWord, 2);
        }
    }

    std::atomic<uint32_t> FWord{0};
};

// One object's monitor while it is held or waited for. Fields marked "guarded" are guarded by
// the Lock of the slot the record belongs to and mean something in slow mode only.
struct TRecord {
    // The object; null while the record is unused. Guarded.
    const void* Key = nullptr;
    // The holder, 0 while nobody holds it or it is being handed to a waiter. Written by the
    // thread that takes or leaves the monitor; read by any thread asking whether it is the
    // holder, which only that thread's own writes can make true, so relaxed reads suffice.
    std::atomic<TOwner> Owner{0};
    // Entries of the holder beyond the ones it has left. Holder only.
    uint32_t Recursion = 0;
    // Threads waiting. Guarded; while it is above 0 the record stays where it is.
    uint32_t Waiters = 0;
    // The waiters sleep on this word; it is bumped under the Lock when one of them should look
    // again.
    std::atomic<uint32_t> Wake{0};
    // Guarded. Held with Owner 0 means handed over: kept for whichever waiter looks first.
    bool Held = false;
    bool HandedOver = false;
    // Guarded: a waiter has been woken and has not looked yet, so Exit need not wake another.
    bool WakePending = false;
    // Guarded: from when on Exit hands the monitor over to a waiter, in TClock ticks.
    TClock::rep FairAt = 0;
    // Guarded: the next record of the slot's chain, or of the spare records.
    TRecord* Next = nullptr;
};

struct alignas(kCacheLine) TSlot {
    std::atomic<std::uintptr_t> Fast{0};
    TShortLock Lock;
    TRecord First;
};

// The table and the spare records are constant-initialised and trivially destructible: they
// exist before any code runs and are never destroyed, so threads may use monitors while the
// process starts and while it exits.
constinit TSlot gSlots[kSlotCount];
constinit TShortLock gSparesLock;
constinit TRecord* gSpares = nullptr;  // Guarded by gSparesLock.
constinit int gSpareCount = 0;         // Guarded by gSparesLock.

static_assert(std::is_trivially_destructible_v<TSlot> && sizeof(TSlot) == kCacheLine,
              "a slot is one cache line that is never destroyed");

// Fibonacci hashing: the high bits of the address times 2^64 / golden ratio spread objects
// laid out at any regular stride over the table.
TSlot& SlotFor(const void* AObject) {
    const auto address = static_cast<uint64_t>(reinterpret_cast<std::uintptr_t>(AObject));
    return gSlots[(address * 0x9E3779B97F4A7C15ULL) >> (64 - kSlotBits)];
}

std::uintptr_t SlowMark(const TSlot& ASlot) { return reinterpret_cast<std::uintptr_t>(&ASlot); }

TRecord* TakeSpare() {
    gSparesLock.Lock();
    TRecord* spare = gSpares;
    if (spare != nullptr) {
        gSpares = spare->Next;
        spare->Next = nullptr;
        --gSpareCount;
    }
    gSparesLock.Unlock();
    return spare != nullptr ? spare : new TRecord;
}

void GiveSpare(TRecord* ARecord) {
    gSparesLock.Lock();
    const bool keep = gSpareCount < kSpareLimit;
    if (keep) {
        ARecord->Next = gSpares;
        gSpares = ARecord;
        ++gSpareCount;
    }
    gSparesLock.Unlock();
    if (!keep) {
        delete ARecord;
    }
}

// Holds a slot's Lock. Unlock drops the records nobody uses any longer and puts the slot back
// into fast mode when the records allow it, so every path out of the Lock leaves the slot
// tidy, error paths included.
class TSlotLock {
public:
    explicit TSlotLock(TSlot& ASlot) : FSlot(ASlot) { Lock(); }

    TSlotLock(const TSlotLock&) = delete;
    TSlotLock& operator=(const TSlotLock&) = delete;
    TSlotLock(TSlotLock&&) = delete;
    TSlotLock& operator=(TSlotLock&&) = delete;

    ~TSlotLock() {
        if (FLocked) {
            Unlock();
        }
    }

    void Lock() {
        FSlot.Lock.Lock();
        FLocked = true;
    }

    void Unlock() {
        Tidy();
        FLocked = false;
        FSlot.Lock.Unlock();
        // Woken after the Lock is free, so that the waiter does not wake into a held lock. The
        // record may be reused by then, which costs its waiters a spurious wake-up at most.
        if (FWakeAfterUnlock != nullptr) {
            FutexWakeOne(*FWakeAfterUnlock);
            FWakeAfterUnlock = nullptr;
        }
    }

    void WakeAfterUnlock(const std::atomic<uint32_t>& AWord) { FWakeAfterUnlock = &AWord; }

    // Puts the slot into slow mode, taking over a fast-mode holder into First.
    void EnterSlowMode() {
        const std::uintptr_t slow = SlowMark(FSlot);
        std::uintptr_t fast = FSlot.Fast.load(std::memory_order_relaxed);
        while (fast != slow) {
            // Acquire: takes over what a fast-mode holder released with its last Exit.
            if (FSlot.Fast.compare_exchange_weak(fast, slow, std::memory_order_acq_rel,
                                                 std::memory_order_relaxed)) {
                assert(FSlot.First.Next == nullptr && "a slot in fast mode has no chain");
                FSlot.First.Key = reinterpret_cast<const void*>(fast);
                FSlot.First.Held = fast != 0;
                return;
            }
        }
    }

    TRecord* Find(const void* AObject) {
        for (TRecord* record = &FSlot.First; record != nullptr; record = record->Next) {
            if (record->Key == AObject) {
                return record;
            }
        }
        return nullptr;
    }

    // A record for AObject, which has none yet. Allocates only when two objects in use meet in
    // the slot and no spare record is left; throws std::bad_alloc if that fails.
    TRecord& Claim(const void* AObject) {
        TRecord* record = &FSlot.First;
        if (record->Key != nullptr) {
            record = TakeSpare();
            record->Next = FSlot.First.Next;
            FSlot.First.Next = record;
        }
        record->Key = AObject;
        return *record;
    }

private:
    static bool Unused(const TRecord& ARecord) { return !ARecord.Held && ARecord.Waiters == 0; }

    void Tidy() {
        if (FSlot.Fast.load(std::memory_order_relaxed) != SlowMark(FSlot)) {
            return;
        }
        TRecord& first = FSlot.First;
        for (TRecord** link = &first.Next; *link != nullptr;) {
            TRecord* record = *link;
            if (Unused(*record)) {
                *link = record->Next;
                record->Key = nullptr;
                record->Next = nullptr;
                record->WakePending = false;
                GiveSpare(record);
            } else {
                link = &record->Next;
            }
        }
        if (first.Key != nullptr && Unused(first)) {
            first.Key = nullptr;
        }
        first.WakePending = first.WakePending && first.Waiters > 0;
        if (first.Next != nullptr) {
            return;
        }
        // Release: the next fast-mode holder takes over what happened under the Lock.
        if (first.Key == nullptr) {
            FSlot.Fast.store(0, std::memory_order_release);
        } else if (first.Held && !first.HandedOver && first.Waiters == 0) {
            FSlot.Fast.store(reinterpret_cast<std::uintptr_t>(first.Key),
                             std::memory_order_release);
        }
    }

    TSlot& FSlot;
    bool FLocked = false;
    const std::atomic<uint32_t>* FWakeAfterUnlock = nullptr;
};

void Take(TRecord& ARecord, TOwner AOwner) {
    ARecord.Held = true;
    ARecord.HandedOver = false;
    ARecord.Owner.store(AOwner, std::memory_order_relaxed);
    ARecord.Recursion = 1;
}

// The holder's last Exit in slow mode. Gives the monitor up, or hands it to a waiter when the
// waiters have watched others take it for long enough, and makes sure a waiter looks.
void Release(TSlotLock& ALock, TRecord& ARecord) {
    ARecord.Owner.store(0, std::memory_order_relaxed);
    if (ARecord.Waiters == 0) {
        ARecord.Held = false;
        return;
    }
    const TClock::rep now = TClock::now().time_since_epoch().count();
    if (now >= ARecord.FairAt) {
        ARecord.HandedOver = true;
        ARecord.FairAt =
            now + std::chrono::duration_cast<TClock::duration>(kFairnessInterval).count();
    } else {
        ARecord.Held = false;
    }
    if (!ARecord.WakePending) {
        ARecord.WakePending = true;
        ARecord.Wake.fetch_add(1, std::memory_order_relaxed);
        ALock.WakeAfterUnlock(ARecord.Wake);
    }
}

bool FastEnter(TSlot& ASlot, std::uintptr_t AKey, TOwner ASelf) {
    std::uintptr_t fast = ASlot.Fast.load(std::memory_order_relaxed);
    if (fast == 0 && ASlot.Fast.compare_exchange_strong(fast, AKey, std::memory_order_acquire,
                                                        std::memory_order_relaxed)) {
        ASlot.First.Owner.store(ASelf, std::memory_order_relaxed);
        ASlot.First.Recursion = 1;
        return true;
    }
    // Only the holder's own writes make this true, and the holder's First stays its own in
    // either mode, so a stale read of Fast does no harm here.
    if (fast == AKey && ASlot.First.Owner.load(std::memory_order_relaxed) == ASelf) {
        ++ASlot.First.Recursion;
        return true;
    }
    return false;
}

// Enters in slow mode, waiting until ADeadline (without limit when it is null). Returns false
// on time-out.
bool SlowEnter(TSlot& ASlot, const void* AObject, TOwner ASelf,
               const TClock::time_point* ADeadline) {
    TSlotLock lock(ASlot);
    lock.EnterSlowMode();
    TRecord* record = lock.Find(AObject);
    if (record == nullptr) {
        Take(lock.Claim(AObject), ASelf);
        return true;
    }
    if (record->Held && record->Owner.load(std::memory_order_relaxed) == ASelf) {
        ++record->Recursion;
        return true;
    }
    if (!record->Held) {
        Take(*record, ASelf);
        return true;
    }
    if (ADeadline != nullptr && TClock::now() >= *ADeadline) {
        return false;
    }
    if (record->Waiters++ == 0) {
        record->FairAt = (TClock::now() + kFairnessInterval).time_since_epoch().count();
    }
    for (;;) {
        const uint32_t seen = record->Wake.load(std::memory_order_relaxed);
        lock.Unlock();
        bool timedOut = false;
        if (ADeadline == nullptr) {
            FutexWait(record->Wake, seen);
        } else {
            timedOut = !FutexWaitUntil(record->Wake, seen, *ADeadline);
        }
        lock.Lock();
        record->WakePending = false;
        // A monitor handed over or free is taken even after the time-out has passed.
        if (!record->Held || record->HandedOver) {
            --record->Waiters;
            Take(*record, ASelf);
            return true;
        }
        if (ADeadline != nullptr && (timedOut || TClock::now() >= *ADeadline)) {
            --record->Waiters;
            return false;
        }
    }
}

bool Acquire(const void* AObject, const int* ATimeoutMs) {
    assert(AObject != nullptr && "a monitor needs an object");
    TSlot& slot = SlotFor(AObject);
    const TOwner self = CurrentOwner();
    if (FastEnter(slot, reinterpret_cast<std::uintptr_t>(AObject), self)) {
        return true;
    }
    if (ATimeoutMs == nullptr) {
        return SlowEnter(slot, AObject, self, nullptr);
    }
    // The time-out is counted from here, a little after the call began, so it is never short.
    const TClock::time_point deadline =
        TClock::now() + std::chrono::milliseconds(std::max(*ATimeoutMs, 0));
    return SlowEnter(slot, AObject, self, &deadline);
}

}  // namespace

void TMonitor::Enter(const void* AObject) { Acquire(AObject, nullptr); }

bool TMonitor::TryEnter(const void* AObject, int ATimeoutMs) {
    return Acquire(AObject, &ATimeoutMs);
}

void TMonitor::Exit(const void* AObject) {
    TSlot& slot = SlotFor(AObject);
    const auto key = reinterpret_cast<std::uintptr_t>(AObject);
    const TOwner self = CurrentOwner();
    std::uintptr_t fast = slot.Fast.load(std::memory_order_relaxed);
    if (fast == key && slot.First.Owner.load(std::memory_order_relaxed) == self) {
        if (slot.First.Recursion > 1) {
            --slot.First.Recursion;
            return;
        }
        // Owner is cleared before the release, so the next holder's own id comes after it.
        slot.First.Owner.store(0, std::memory_order_relaxed);
        if (slot.Fast.compare_exchange_strong(fast, 0, std::memory_order_release,
                                              std::memory_order_relaxed)) {
            return;
        }
        // A waiter put the slot into slow mode meanwhile; the slow path below releases.
        slot.First.Owner.store(self, std::memory_order_relaxed);
    }
    TSlotLock lock(slot);
    lock.EnterSlowMode();
    TRecord* record = lock.Find(AObject);
    if (record == nullptr || !record->Held ||
        record->Owner.load(std::memory_order_relaxed) != self) {
        throw std::logic_error("TMonitor::Exit: the calling thread does not hold this monitor");
    }
    if (--record->Recursion == 0) {
        Release(lock, *record);
    }
}

long TMonitor::LiveRecordsForTesting() {
    long live = 0;
    for (TSlot& slot : gSlots) {
        TSlotLock lock(slot);
        const std::uintptr_t fast = slot.Fast.load(std::memory_order_relaxed);
        if (fast == SlowMark(slot)) {
            for (const TRecord* record = &slot.First; record != nullptr; record = record->Next) {
                live += record->Key != nullptr ? 1 : 0;
            }
        } else if (fast != 0) {
            ++live;
        }
    }
    return live;
}

}  // namespace zam
