#include "platform/uMonitor.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <thread>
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
// - the slot's own address plus two flags (slow mode): the slot's records, First and the
//   chain behind it, say everything, under the slot's Lock. The flags are First's: kHeld,
//   and kWakePending (a waiter has been woken and will come to look). A thread that must
//   wait, or whose object meets another one in the slot, puts the slot in slow mode under the
//   Lock; the last thread to leave the Lock puts it back into fast mode when the records allow
//   it (TSlotLock::Unlock).
// While kWakePending is set, First's object cannot change (it has waiters), and First is
// taken and given up without the Lock by flipping kHeld, since the woken waiter will look
// anyway: under continuous contention the holder keeps to one compare-and-swap per Enter and
// per Exit between two wake-ups. A thread that finds the monitor held looks again for a while
// before it sleeps, and so does a woken waiter, which takes First the same way; while it
// looks, kWakePending stays set and the Exits wake nobody else. Fast changes from 0 to an
// address and back only by the holder's own compare-and-swap, and its flags as said here;
// everything else happens under the Lock.

using TClock = std::chrono::steady_clock;

// Waiters that have watched other threads take the monitor for this long are handed it at the
// next Exit that wakes one, so a thread re-entering in a tight loop cannot starve them.
// Between hand-overs the monitor goes to whoever asks first, which keeps it cheap under
// contention.
constexpr auto kFairnessInterval = std::chrono::milliseconds(1);

// How often a thread looks at a busy slot lock before it sleeps on it. The lock is held for
// a few instructions only.
constexpr int kSpinsBeforeSleep = 100;

// How often a thread that finds the monitor held looks again, yielding between looks, before
// it sleeps: when it arrives, and each time it is woken. While a woken waiter looks, the
// holders' Exits wake nobody else.
constexpr int kArrivalSpins = 100;
constexpr int kWokenSpins = 100;

constexpr int kSlotBits = 12;
constexpr std::size_t kSlotCount = std::size_t{1} << kSlotBits;
constexpr std::size_t kCacheLine = 64;

// First's flags in Fast in slow mode; a slot's address has its low bits free.
constexpr std::uintptr_t kHeld = 1;
constexpr std::uintptr_t kWakePending = 2;
constexpr std::uintptr_t kFlags = kHeld | kWakePending;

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
    // The object's address; 0 while the record is unused. Written under the Lock while the record
    // is unused; read under the Lock, or by its holder, or (First's) while kWakePending is set.
    std::atomic<std::uintptr_t> Key{0};
    // The holder, 0 while nobody holds it or it is being handed to a waiter. Written by the
    // thread that takes or leaves the monitor; read by any thread asking whether it is the
    // holder, which only that thread's own writes can make true, so relaxed reads suffice.
    std::atomic<TOwner> Owner{0};
    // Entries of the holder beyond the ones it has left. Holder only.
    uint32_t Recursion = 0;
    // Threads waiting. Guarded; while it is above 0 the record keeps its object.
    uint32_t Waiters = 0;
    // The waiters sleep on this word; it is bumped under the Lock when one of them should look
    // again.
    std::atomic<uint32_t> Wake{0};
    // Guarded; for chain records only (First's are the flags in Fast).
    bool Held = false;
    bool WakePending = false;
    // Guarded: held, with Owner 0, for whichever waiter looks first.
    bool HandedOver = false;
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

bool IsSlow(const TSlot& ASlot, std::uintptr_t AFast) {
    return (AFast & ~kFlags) == SlowMark(ASlot);
}

// Whether AOwner holds the slot's First for the object at AKey, AFast being a load of Fast.
// Only the holder's own writes make Owner equal to AOwner, and while it holds First, First's
// object stays the same in either mode.
bool HoldsFirst(const TSlot& ASlot, std::uintptr_t AFast, std::uintptr_t AKey, TOwner AOwner) {
    return ASlot.First.Owner.load(std::memory_order_relaxed) == AOwner &&
           (AFast == AKey ||
            (IsSlow(ASlot, AFast) && ASlot.First.Key.load(std::memory_order_relaxed) == AKey));
}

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

// Holds a slot's Lock, with the slot in slow mode. Unlock drops the records nobody uses any
// longer and puts the slot back into fast mode when the records allow it, so every path out
// of the Lock leaves the slot tidy, error paths included.
class TSlotLock {
public:
    explicit TSlotLock(TSlot& ASlot) : FSlot(ASlot) { Lock(); }

    TSlotLock(const TSlotLock&) = delete;
    TSlotLock& operator=(const TSlotLock&) = delete;

    ~TSlotLock() {
        if (FLocked) {
            Unlock();
        }
    }

    // Takes the Lock and puts the slot into slow mode, taking a fast-mode holder over into
    // First.
    void Lock() {
        FSlot.Lock.Lock();
        FLocked = true;
        std::uintptr_t fast = FSlot.Fast.load(std::memory_order_relaxed);
        while (!IsSlow(FSlot, fast)) {
            // Acquire: takes over what a fast-mode holder released with its last Exit.
            const std::uintptr_t slow = SlowMark(FSlot) | (fast != 0 ? kHeld : 0);
            if (FSlot.Fast.compare_exchange_weak(fast, slow, std::memory_order_acq_rel,
                                                 std::memory_order_relaxed)) {
                assert(FSlot.First.Next == nullptr && "a slot in fast mode has no chain");
                FSlot.First.Key.store(fast, std::memory_order_relaxed);
                return;
            }
        }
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

    TRecord* Find(std::uintptr_t AKey) {
        for (TRecord* record = &FSlot.First; record != nullptr; record = record->Next) {
            if (record->Key.load(std::memory_order_relaxed) == AKey) {
                return record;
            }
        }
        return nullptr;
    }

    // A record for the object at AKey, which has none yet. Allocates only when two objects in use
    // meet in the slot and no spare record is left; throws std::bad_alloc if that fails.
    TRecord& Claim(std::uintptr_t AKey) {
        TRecord* record = &FSlot.First;
        if (record->Key.load(std::memory_order_relaxed) != 0) {
            record = TakeSpare();
            record->Next = FSlot.First.Next;
            FSlot.First.Next = record;
        }
        record->Key.store(AKey, std::memory_order_relaxed);
        return *record;
    }

    bool Held(const TRecord& ARecord) const {
        return IsFirst(ARecord) ? (FSlot.Fast.load(std::memory_order_relaxed) & kHeld) != 0
                                : ARecord.Held;
    }

    bool WakePending(const TRecord& ARecord) const {
        return IsFirst(ARecord) ? (FSlot.Fast.load(std::memory_order_relaxed) & kWakePending) != 0
                                : ARecord.WakePending;
    }

    // Takes ARecord if nobody holds it. For First this races with a thread taking it without
    // the Lock while kWakePending is set, so it is a compare-and-swap.
    bool TryTake(TRecord& ARecord, TOwner AOwner) {
        if (IsFirst(ARecord)) {
            std::uintptr_t fast = FSlot.Fast.load(std::memory_order_relaxed);
            do {
                if ((fast & kHeld) != 0) {
                    return false;
                }
            } while (!FSlot.Fast.compare_exchange_weak(
                fast, fast | kHeld, std::memory_order_acq_rel, std::memory_order_relaxed));
        } else if (ARecord.Held) {
            return false;
        } else {
            ARecord.Held = true;
        }
        BecomeHolder(ARecord, AOwner);
        return true;
    }

    static void BecomeHolder(TRecord& ARecord, TOwner AOwner) {
        ARecord.HandedOver = false;
        ARecord.Owner.store(AOwner, std::memory_order_relaxed);
        ARecord.Recursion = 1;
    }

    // Release: the next holder, with or without the Lock, takes over the holder's writes.
    void SetFlags(TRecord& ARecord, bool AHeld, bool AWakePending) {
        if (!IsFirst(ARecord)) {
            ARecord.Held = AHeld;
            ARecord.WakePending = AWakePending;
            return;
        }
        const std::uintptr_t flags = (AHeld ? kHeld : 0) | (AWakePending ? kWakePending : 0);
        std::uintptr_t fast = FSlot.Fast.load(std::memory_order_relaxed);
        while (!FSlot.Fast.compare_exchange_weak(fast, (fast & ~kFlags) | flags,
                                                 std::memory_order_seq_cst)) {
        }
    }

    // A waiter back under the Lock: whatever wake-up was meant for a waiter has been used up
    // by now (by this one, or by one that finds the monitor held), so the next Exit must wake
    // again.
    void ClearWakePending(TRecord& ARecord) {
        if (IsFirst(ARecord)) {
            FSlot.Fast.fetch_and(~kWakePending, std::memory_order_acq_rel);
        } else {
            ARecord.WakePending = false;
        }
    }

private:
    bool IsFirst(const TRecord& ARecord) const { return &ARecord == &FSlot.First; }

    bool Unused(const TRecord& ARecord) const { return !Held(ARecord) && ARecord.Waiters == 0; }

    // Nobody changes Fast without the Lock here: kWakePending is clear whenever First has no
    // waiters, since every waiter clears it when it comes back under the Lock.
    void Tidy() {
        TRecord& first = FSlot.First;
        for (TRecord** link = &first.Next; *link != nullptr;) {
            TRecord* record = *link;
            if (Unused(*record)) {
                *link = record->Next;
                record->Key.store(0, std::memory_order_relaxed);
                record->Next = nullptr;
                record->WakePending = false;
                GiveSpare(record);
            } else {
                link = &record->Next;
            }
        }
        if (first.Key.load(std::memory_order_relaxed) != 0 && Unused(first)) {
            first.Key.store(0, std::memory_order_relaxed);
        }
        if (first.Next != nullptr || first.Waiters != 0) {
            return;
        }
        assert(!WakePending(first) && "a wake-up pending for nobody");
        // Release: the next fast-mode holder takes over what happened under the Lock.
        const std::uintptr_t key = first.Key.load(std::memory_order_relaxed);
        if (key == 0) {
            FSlot.Fast.store(0, std::memory_order_release);
        } else if (!first.HandedOver) {
            FSlot.Fast.store(key, std::memory_order_release);
        }
    }

    TSlot& FSlot;
    bool FLocked = false;
    const std::atomic<uint32_t>* FWakeAfterUnlock = nullptr;
};

// The holder's last Exit under the Lock. Gives the monitor up, or hands it to a waiter when
// the waiters have watched others take it for long enough, and wakes a waiter unless one is
// on its way already.
void Release(TSlotLock& ALock, TRecord& ARecord) {
    ARecord.Owner.store(0, std::memory_order_relaxed);
    if (ARecord.Waiters == 0 || ALock.WakePending(ARecord)) {
        ALock.SetFlags(ARecord, false, ALock.WakePending(ARecord));
        return;
    }
    // The clock is read only when a waiter is to be woken, once per wake-up.
    const TClock::rep now = TClock::now().time_since_epoch().count();
    const bool handOver = now >= ARecord.FairAt;
    if (handOver) {
        ARecord.HandedOver = true;
        ARecord.FairAt =
            now + std::chrono::duration_cast<TClock::duration>(kFairnessInterval).count();
    }
    ALock.SetFlags(ARecord, handOver, true);
    ARecord.Wake.fetch_add(1, std::memory_order_seq_cst);
    ALock.WakeAfterUnlock(ARecord.Wake);
}

// Gives up First, held by the calling thread with Owner already 0: without the Lock while a
// woken waiter is on its way, else under it.
void ReleaseFirst(TSlot& ASlot) {
    std::uintptr_t fast = ASlot.Fast.load(std::memory_order_relaxed);
    while (IsSlow(ASlot, fast) && (fast & kFlags) == kFlags) {
        if (ASlot.Fast.compare_exchange_weak(fast, fast & ~kHeld, std::memory_order_release,
                                             std::memory_order_relaxed)) {
            return;
        }
    }
    TSlotLock lock(ASlot);
    Release(lock, ASlot.First);
}

// Enters without the Lock where that is possible: a free slot, the holder entering again, or
// First free while a woken waiter is on its way (it will look under the Lock and find it
// taken). Returns false when the Lock is needed.
bool FastEnter(TSlot& ASlot, const void* AObject, TOwner ASelf) {
    const auto key = reinterpret_cast<std::uintptr_t>(AObject);
    TRecord& first = ASlot.First;
    std::uintptr_t fast = ASlot.Fast.load(std::memory_order_relaxed);
    if (fast == 0 && ASlot.Fast.compare_exchange_strong(fast, key, std::memory_order_acquire,
                                                        std::memory_order_relaxed)) {
        first.Owner.store(ASelf, std::memory_order_relaxed);
        first.Recursion = 1;
        return true;
    }
    if (HoldsFirst(ASlot, fast, key, ASelf)) {
        ++first.Recursion;
        return true;
    }
    if (!IsSlow(ASlot, fast) || (fast & kFlags) != kWakePending ||
        first.Key.load(std::memory_order_relaxed) != key) {
        return false;
    }
    if (!ASlot.Fast.compare_exchange_strong(fast, fast | kHeld, std::memory_order_acquire,
                                            std::memory_order_relaxed)) {
        return false;
    }
    // First may have been given to another object between the look and the take; now that it
    // is held its object cannot change, so look again.
    if (first.Key.load(std::memory_order_relaxed) != key) {
        ReleaseFirst(ASlot);
        return false;
    }
    first.Owner.store(ASelf, std::memory_order_relaxed);
    first.Recursion = 1;
    return true;
}

// For a waiter for First, woken without the Lock: if a thread holds First (not handed over),
// clears kWakePending so that its Exit wakes a waiter again, and returns true. Sequentially
// consistent with Release's flags and its bump of Wake: a waiter that read Wake after the
// bump sees the flags that came before it.
bool LetNextExitWake(TSlot& ASlot) {
    std::uintptr_t fast = ASlot.Fast.load(std::memory_order_seq_cst);
    for (;;) {
        if (!IsSlow(ASlot, fast) || (fast & kHeld) == 0 ||
            ASlot.First.Owner.load(std::memory_order_relaxed) == 0) {
            return false;
        }
        if ((fast & kWakePending) == 0 ||
            ASlot.Fast.compare_exchange_weak(fast, fast & ~kWakePending,
                                             std::memory_order_seq_cst)) {
            return true;
        }
    }
}

// For a woken waiter for First: tries for a while to take First without the Lock while others
// hold it, yielding the processor between looks. As long as it tries, kWakePending stays set
// and the holders' Exits wake nobody. Returns whether it took First; the caller is still
// counted among the waiters. Gives up at once when First looks handed over (held by nobody),
// perhaps to the caller, which takes it under the Lock. First keeps its object meanwhile: the
// caller waits for it. First is free only while HandedOver is false, so taking it leaves
// HandedOver as it must be.
bool SpinForFirst(TSlot& ASlot, TOwner ASelf) {
    TRecord& first = ASlot.First;
    for (int i = 0; i < kWokenSpins; ++i) {
        std::uintptr_t fast = ASlot.Fast.load(std::memory_order_relaxed);
        if (IsSlow(ASlot, fast) && (fast & kHeld) == 0) {
            if (ASlot.Fast.compare_exchange_strong(fast, fast | kHeld, std::memory_order_acquire,
                                                   std::memory_order_relaxed)) {
                first.Owner.store(ASelf, std::memory_order_relaxed);
                first.Recursion = 1;
                return true;
            }
        } else if (first.Owner.load(std::memory_order_relaxed) == 0) {
            return false;
        }
        std::this_thread::yield();
    }
    return false;
}

// A thread that finds the monitor held looks again for a while, yielding the processor between
// looks, before it asks for the Lock and sleeps: the holder is likely to leave soon, and a
// thread that takes the monitor that way costs the holder nothing, while one that sleeps
// costs the holder's Exit a wake-up. Only for a monitor that FastEnter can take: the slot's
// first, or a free slot.
bool SpinEnter(TSlot& ASlot, const void* AObject, TOwner ASelf) {
    const auto key = reinterpret_cast<std::uintptr_t>(AObject);
    for (int i = 0; i < kArrivalSpins; ++i) {
        const std::uintptr_t fast = ASlot.Fast.load(std::memory_order_relaxed);
        if (fast != 0 && fast != key &&
            (!IsSlow(ASlot, fast) || ASlot.First.Key.load(std::memory_order_relaxed) != key)) {
            return false;
        }
        std::this_thread::yield();
        if (FastEnter(ASlot, AObject, ASelf)) {
            return true;
        }
    }
    return false;
}

// Enters under the Lock, waiting until ADeadline (without limit when it is null). Returns
// false on time-out.
bool SlowEnter(TSlot& ASlot, const void* AObject, TOwner ASelf,
               const TClock::time_point* ADeadline) {
    // TryEnter with no time-out only looks, once under the Lock.
    if ((ADeadline == nullptr || TClock::now() < *ADeadline) && SpinEnter(ASlot, AObject, ASelf)) {
        return true;
    }
    const auto key = reinterpret_cast<std::uintptr_t>(AObject);
    TSlotLock lock(ASlot);
    TRecord* record = lock.Find(key);
    if (record == nullptr) {
        record = &lock.Claim(key);
        const bool taken = lock.TryTake(*record, ASelf);
        assert(taken && "a new record is free");
        return taken;
    }
    if (lock.Held(*record) && record->Owner.load(std::memory_order_relaxed) == ASelf) {
        ++record->Recursion;
        return true;
    }
    if (lock.TryTake(*record, ASelf)) {
        return true;
    }
    if (ADeadline != nullptr && TClock::now() >= *ADeadline) {
        return false;
    }
    if (record->Waiters++ == 0) {
        record->FairAt = (TClock::now() + kFairnessInterval).time_since_epoch().count();
    }
    for (;;) {
        lock.ClearWakePending(*record);
        uint32_t seen = record->Wake.load(std::memory_order_relaxed);
        lock.Unlock();
        bool timedOut = false;
        for (;;) {
            if (ADeadline == nullptr) {
                FutexWait(record->Wake, seen);
            } else {
                timedOut = !FutexWaitUntil(record->Wake, seen, *ADeadline);
            }
            // Back to sleep at once, without the Lock, while another thread holds First: the
            // Lock stays free for the holder's next Exit, which then wakes a waiter again.
            if (timedOut || record != &ASlot.First) {
                break;
            }
            if (SpinForFirst(ASlot, ASelf)) {
                lock.Lock();
                --record->Waiters;
                lock.ClearWakePending(*record);
                return true;
            }
            seen = record->Wake.load(std::memory_order_seq_cst);
            if (!LetNextExitWake(ASlot)) {
                break;
            }
        }
        lock.Lock();
        lock.ClearWakePending(*record);
        // A monitor handed over or free is taken even after the time-out has passed.
        if (record->HandedOver) {
            --record->Waiters;
            TSlotLock::BecomeHolder(*record, ASelf);
            return true;
        }
        if (lock.TryTake(*record, ASelf)) {
            --record->Waiters;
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
    if (FastEnter(slot, AObject, self)) {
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
    TRecord& first = slot.First;
    std::uintptr_t fast = slot.Fast.load(std::memory_order_relaxed);
    if (HoldsFirst(slot, fast, key, self)) {
        if (first.Recursion > 1) {
            --first.Recursion;
            return;
        }
        // Owner is cleared before the release, so the next holder's own id comes after it.
        first.Owner.store(0, std::memory_order_relaxed);
        if (fast == key && slot.Fast.compare_exchange_strong(fast, 0, std::memory_order_release,
                                                             std::memory_order_relaxed)) {
            return;
        }
        ReleaseFirst(slot);
        return;
    }
    TSlotLock lock(slot);
    TRecord* record = lock.Find(key);
    if (record == nullptr || !lock.Held(*record) ||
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
        for (const TRecord* record = &slot.First; record != nullptr; record = record->Next) {
            live += record->Key.load(std::memory_order_relaxed) != 0 ? 1 : 0;
        }
    }
    return live;
}

int TMonitor::WaitersForTesting(const void* AObject) {
    TSlot& slot = SlotFor(AObject);
    TSlotLock lock(slot);
    const TRecord* record = lock.Find(reinterpret_cast<std::uintptr_t>(AObject));
    return record != nullptr ? static_cast<int>(record->Waiters) : 0;
}

}  // namespace zam
