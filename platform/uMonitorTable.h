#pragma once

// The table behind TMonitor: where an object's monitor lives, and where threads wait for it.
// Private to the monitor (platform/uMonitor.cpp) and its tests.
//
// The table is a fixed array of slots, picked by a hash of the object's address. A slot is in
// one of two forms, told by its Word:
// - fast: Word is 0 (no monitor of the slot is in use) or an object's address (that object's
//   monitor is held, nobody waits for it, no other monitor of the slot is in use, and the
//   holder's fields are the slot's First record's Owner and Recursion). Entering a free slot
//   and leaving it again is one compare-and-swap each, without the Lock.
// - chained: Word is the slot's own mark. The slot's records (First and the chain behind it),
//   each one object's monitor while it is held or waited for, say everything, under the
//   slot's Lock.
// See platform/uMonitor.cpp for the transitions and who may make them.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/uWordLock.h"

namespace zam {

using TMonitorClock = std::chrono::steady_clock;
using TMonitorDeadline = std::optional<TMonitorClock::time_point>;

// A thread's number as a monitor's holder, given out once per thread and never again in the
// process, so that a thread that ends holding a monitor keeps it. 0 is nobody.
using TMonitorOwner = uint64_t;

// One object's monitor while it is held or waited for. "Guarded" fields are guarded by the
// Lock of the slot the record is in and mean something only while the slot is chained.
struct TMonitorRecord {
    // Guarded: the object's address; 0 while the record is unused.
    std::uintptr_t Key = 0;
    // The holder, 0 while nobody holds it or while it is handed over. Written by the thread
    // that takes or gives up the monitor; compared by any thread with its own number, which
    // only its own writes can put there, so relaxed access suffices.
    std::atomic<TMonitorOwner> Owner{0};
    // The holder's entries beyond the ones it has left. Holder only.
    uint32_t Recursion = 0;
    // Guarded: the monitor is held (by Owner, or handed over).
    bool Held = false;
    // Guarded: held for whichever waiter comes back first, with Owner 0.
    bool HandedOver = false;
    // Guarded: a parked thread has been woken and has not yet come back under the Lock.
    bool WakePending = false;
    // Guarded: threads parked on the record; while there are any, it keeps its Key.
    uint32_t Waiters = 0;
    // Guarded: from when on the monitor is handed to a waiter at the holder's last Exit.
    TMonitorClock::rep FairAt = 0;
    // Parked threads sleep on this word; it changes under the Lock when one should look again.
    std::atomic<uint32_t> Wake{0};
    // Guarded: the next record of the slot's chain, or of the spare records.
    TMonitorRecord* Next = nullptr;
};

struct alignas(64) TMonitorSlot {
    std::atomic<std::uintptr_t> Word{0};
    TWordLock Lock;
    TMonitorRecord First;
};

inline constexpr int kMonitorSlotBits = 12;
inline constexpr std::size_t kMonitorSlotCount = std::size_t{1} << kMonitorSlotBits;

// The index in the table of the slot of AObject's monitor. Fibonacci hashing: the high bits of
// the address times 2^64 / golden ratio spread objects laid out at any regular stride.
inline std::size_t MonitorSlotIndex(const void* AObject) {
    const auto address = static_cast<uint64_t>(reinterpret_cast<std::uintptr_t>(AObject));
    return static_cast<std::size_t>((address * 0x9E3779B97F4A7C15ULL) >> (64 - kMonitorSlotBits));
}

// Holds a slot's Lock with the slot in its chained form, a holder in the fast form taken over
// into First. Leaving the Lock (Unlock or the destructor) drops the records nobody uses any
// longer and puts the slot back into the fast form when they allow it, then wakes the thread
// UnparkOneAfterUnlock chose, so every path out of the Lock, errors included, leaves the slot
// tidy.
class TSlotLock {
public:
    explicit TSlotLock(TMonitorSlot& ASlot) : FSlot(ASlot) { Lock(); }

    TSlotLock(const TSlotLock&) = delete;
    TSlotLock& operator=(const TSlotLock&) = delete;
    ~TSlotLock();

    void Lock();
    void Unlock();

    // The record of the object at AKey, or null if it has none.
    TMonitorRecord* Find(std::uintptr_t AKey);

    // A record for the object at AKey, which has none yet, free and without waiters. Allocates
    // only when more monitors of the slot are in use at once than ever before; throws
    // std::bad_alloc if that fails.
    TMonitorRecord& Claim(std::uintptr_t AKey);

    // Parks the calling thread on ARecord, counted among its Waiters, until it is woken or
    // ADeadline passes (never, if it is empty); the Lock is left while it sleeps and held again
    // on return. May return spuriously. Returns false only when the deadline has passed.
    bool Park(TMonitorRecord& ARecord, const TMonitorDeadline& ADeadline);

    // Whether a thread parked on ARecord should be woken: it has waiters, and none is on its
    // way back already.
    static bool ShouldWake(const TMonitorRecord& ARecord) {
        return ARecord.Waiters > 0 && !ARecord.WakePending;
    }

    // Wakes one thread parked on ARecord as soon as the Lock is left. Requires ShouldWake.
    void UnparkOneAfterUnlock(TMonitorRecord& ARecord);

private:
    void Tidy();

    TMonitorSlot& FSlot;
    bool FLocked = false;
    const std::atomic<uint32_t>* FWakeAfterUnlock = nullptr;
};

}  // namespace zam
