#include "platform/uMonitor.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>

#include "platform/uMonitorTable.h"

namespace zam {

// How a monitor is entered and left (the table's forms are described in uMonitorTable.h).
//
// Who may change what:
// - A slot's Word changes from 0 to an object's address only by the compare-and-swap of the
//   thread that thereby enters that object's monitor in the fast form, and from that address
//   back to 0 only by the same thread's compare-and-swap as it leaves. Every other change of
//   Word (into the chained form, and back into the fast form) is made under the slot's Lock.
// - While the slot is chained, every record field but Owner and Recursion is read and written
//   under the Lock only: nothing outside the Lock trusts a record's Key, Held or Waiters.
// - Owner is written only by the thread that takes the monitor (its own number) and by the
//   holder as it gives the monitor up (0, before the release that lets anyone else in).
//   A thread's number is never given to another thread, so a thread that reads its own number
//   in Owner holds that record, whatever else changes meanwhile. Recursion is the holder's.
//
// The transitions and the order of their writes:
// - Fast enter: compare-and-swap Word 0 -> object (acquire), then Owner, then Recursion 1.
// - Fast re-entry: Word is the object and First's Owner is the caller: Recursion + 1. Both
//   reads are relaxed: only the caller's own writes can make Owner its number, and while the
//   caller holds First in the fast form, Word stays its object unless the slot turns chained,
//   after which Word is no object at all.
// - Fast exit: the same check; the last Exit writes Owner 0, then compare-and-swaps Word
//   object -> 0 (release). If Word has turned chained meanwhile, the caller, still the holder
//   under the records, gives First up under the Lock.
// - Into the chained form (TSlotLock::Lock, under the Lock): compare-and-swap Word -> mark,
//   then First's Key and Held from the Word it replaced, all before the Lock is left; Owner
//   stays the fast-form holder's, who may not even have written it yet, which is fine, since
//   only its own comparisons read it.
// - Back into the fast form (TSlotLock's tidying, under the Lock, as it is left): only when
//   First is the only record and nobody waits; Word becomes First's Key if First is held, else
//   0 (release).
// - Chained enter: under the Lock, the record is found or claimed; a free one is taken (Held,
//   Owner, Recursion 1), a held one waited for by parking on it. A parked thread that comes back
//   takes the monitor if it is free or handed over, else parks again, until its deadline.
// - Chained exit: under the Lock, the holder's last Exit clears Owner and Held, and wakes one
//   parked thread unless one is on its way already; if the waiters have watched others take
//   the monitor for kFairnessInterval, it is handed over instead: Held stays, with Owner 0, for
//   the first waiter that comes back, so that a thread re-entering in a tight loop cannot starve
//   the others.

namespace {

// The table. Constant-initialised, so it exists before any code runs, and trivially
// destructible, so it is never destroyed, for the reason TNeverDestroyed gives.
constinit TMonitorSlot gSlots[kMonitorSlotCount];

static_assert(std::is_trivially_destructible_v<TMonitorSlot>, "the table is never destroyed");

TMonitorSlot& SlotFor(const void* AObject) { return gSlots[MonitorSlotIndex(AObject)]; }

// The calling thread's number as a holder; the first call on a thread gives it one.
TMonitorOwner CurrentOwner() {
    static constinit std::atomic<TMonitorOwner> lastOwner{0};
    thread_local constinit TMonitorOwner self = 0;
    if (self == 0) {
        self = lastOwner.fetch_add(1, std::memory_order_relaxed) + 1;
    }
    return self;
}

// How long waiters may watch other threads take the monitor before the next Exit that wakes one
// hands it over. Between hand-overs the monitor goes to whoever asks first, which keeps it
// cheap under contention.
constexpr auto kFairnessInterval = std::chrono::milliseconds(1);

// How often a thread that finds the monitor held in the fast form looks again before it sleeps.
constexpr int kArrivalSpins = 100;

TMonitorClock::rep FairnessDeadlineFrom(TMonitorClock::time_point ANow) {
    return (ANow + kFairnessInterval).time_since_epoch().count();
}

void BecomeHolder(TMonitorRecord& ARecord, TMonitorOwner ASelf) {
    ARecord.Held = true;
    ARecord.HandedOver = false;
    ARecord.Owner.store(ASelf, std::memory_order_relaxed);
    ARecord.Recursion = 1;
}

bool HeldBy(const TMonitorRecord& ARecord, TMonitorOwner ASelf) {
    return ARecord.Held && ARecord.Owner.load(std::memory_order_relaxed) == ASelf;
}

bool Expired(const TMonitorDeadline& ADeadline) {
    return ADeadline && TMonitorClock::now() >= *ADeadline;
}

// Enters under the Lock, waiting up to ATimeoutMs milliseconds (without limit when it is
// empty). Returns false on time-out.
[[gnu::noinline]] bool SlowEnter(TMonitorSlot& ASlot, std::uintptr_t AKey, TMonitorOwner ASelf,
                                 std::optional<int> ATimeoutMs) {
    // The time-out is counted from here, a little after the call began, so it is never short.
    TMonitorDeadline deadline;
    if (ATimeoutMs) {
        deadline = TMonitorClock::now() + std::chrono::milliseconds(std::max(*ATimeoutMs, 0));
    }
    TSlotLock lock(ASlot);
    TMonitorRecord* record = lock.Find(AKey);
    if (record == nullptr) {
        BecomeHolder(lock.Claim(AKey), ASelf);
        return true;
    }
    if (HeldBy(*record, ASelf)) {
        ++record->Recursion;
        return true;
    }
    if (record->Waiters == 0) {
        record->FairAt = FairnessDeadlineFrom(TMonitorClock::now());
    }
    bool inTime = true;
    bool parked = false;
    for (;;) {
        // A monitor handed over goes to a thread that has waited for it, never to a newcomer.
        // Free or handed over, it is taken even after the time-out has passed.
        if (!record->Held || (parked && record->HandedOver)) {
            BecomeHolder(*record, ASelf);
            return true;
        }
        if (!inTime || Expired(deadline)) {
            return false;
        }
        inTime = lock.Park(*record, deadline);
        parked = true;
    }
}

// The holder's last Exit, under the Lock.
void Release(TSlotLock& ALock, TMonitorRecord& ARecord) {
    ARecord.Owner.store(0, std::memory_order_relaxed);
    if (!TSlotLock::ShouldWake(ARecord)) {
        ARecord.Held = false;
        return;
    }
    // The clock is read only when a waiter is to be woken, once per wake-up.
    const auto now = TMonitorClock::now();
    if (now.time_since_epoch().count() >= ARecord.FairAt) {
        ARecord.HandedOver = true;
        ARecord.FairAt = FairnessDeadlineFrom(now);
    } else {
        ARecord.Held = false;
    }
    ALock.UnparkOneAfterUnlock(ARecord);
}

// A thread that finds the monitor held in the fast form looks again for a while, yielding the
// processor, before it takes the Lock and sleeps: the holder is likely to leave soon, and a
// thread that enters that way costs the holder nothing, while one that sleeps turns the slot
// chained and costs every later Enter and Exit the Lock, and an Exit a wake-up.
[[gnu::noinline]] bool SpinEnter(TMonitorSlot& ASlot, std::uintptr_t AKey, TMonitorOwner ASelf) {
    for (int i = 0; i < kArrivalSpins; ++i) {
        std::this_thread::yield();
        std::uintptr_t word = ASlot.Word.load(std::memory_order_relaxed);
        if (word == 0 && ASlot.Word.compare_exchange_strong(word, AKey, std::memory_order_acquire,
                                                            std::memory_order_relaxed)) {
            ASlot.First.Owner.store(ASelf, std::memory_order_relaxed);
            ASlot.First.Recursion = 1;
            return true;
        }
        if (word != 0 && word != AKey) {
            // Chained, or another object of the slot in use: the Lock decides.
            return false;
        }
    }
    return false;
}

// Exit for a monitor the fast form does not show the caller holding: a chained slot, or a
// caller that does not hold it.
[[gnu::noinline]] void SlowExit(TMonitorSlot& ASlot, std::uintptr_t AKey, TMonitorOwner ASelf) {
    TSlotLock lock(ASlot);
    TMonitorRecord* record = lock.Find(AKey);
    if (record == nullptr || !HeldBy(*record, ASelf)) {
        throw std::logic_error("TMonitor::Exit: the calling thread does not hold this monitor");
    }
    if (--record->Recursion == 0) {
        Release(lock, *record);
    }
}

// The last Exit of a fast-form holder whose slot turned chained while it held First: it is
// still the holder under the records.
[[gnu::noinline]] void ReleaseChainedFirst(TMonitorSlot& ASlot, std::uintptr_t AKey) {
    TSlotLock lock(ASlot);
    assert(ASlot.First.Key == AKey && ASlot.First.Held && "a fast-form holder holds First");
    (void)AKey;
    Release(lock, ASlot.First);
}

bool Acquire(const void* AObject, std::optional<int> ATimeoutMs) {
    assert(AObject != nullptr && "a monitor needs an object");
    TMonitorSlot& slot = SlotFor(AObject);
    const auto key = reinterpret_cast<std::uintptr_t>(AObject);
    const TMonitorOwner self = CurrentOwner();
    TMonitorRecord& first = slot.First;
    std::uintptr_t word = slot.Word.load(std::memory_order_relaxed);
    if (word == 0 && slot.Word.compare_exchange_strong(word, key, std::memory_order_acquire,
                                                       std::memory_order_relaxed)) {
        first.Owner.store(self, std::memory_order_relaxed);
        first.Recursion = 1;
        return true;
    }
    if (word == key && first.Owner.load(std::memory_order_relaxed) == self) {
        ++first.Recursion;
        return true;
    }
    if (ATimeoutMs.value_or(1) > 0 && SpinEnter(slot, key, self)) {
        return true;
    }
    return SlowEnter(slot, key, self, ATimeoutMs);
}

}  // namespace

void TMonitor::Enter(const void* AObject) { Acquire(AObject, std::nullopt); }

bool TMonitor::TryEnter(const void* AObject, int ATimeoutMs) {
    return Acquire(AObject, ATimeoutMs);
}

void TMonitor::Exit(const void* AObject) {
    TMonitorSlot& slot = SlotFor(AObject);
    const auto key = reinterpret_cast<std::uintptr_t>(AObject);
    const TMonitorOwner self = CurrentOwner();
    TMonitorRecord& first = slot.First;
    std::uintptr_t word = slot.Word.load(std::memory_order_relaxed);
    if (word != key || first.Owner.load(std::memory_order_relaxed) != self) {
        SlowExit(slot, key, self);
        return;
    }
    if (first.Recursion > 1) {
        --first.Recursion;
        return;
    }
    // Owner is cleared before the release, so the next holder's own number comes after it.
    first.Owner.store(0, std::memory_order_relaxed);
    if (!slot.Word.compare_exchange_strong(word, 0, std::memory_order_release,
                                           std::memory_order_relaxed)) {
        ReleaseChainedFirst(slot, key);
    }
}

long TMonitor::LiveRecordsForTesting() {
    long live = 0;
    for (TMonitorSlot& slot : gSlots) {
        TSlotLock lock(slot);
        for (const TMonitorRecord* record = &slot.First; record != nullptr; record = record->Next) {
            live += record->Key != 0 ? 1 : 0;
        }
    }
    return live;
}

int TMonitor::WaitersForTesting(const void* AObject) {
    TSlotLock lock(SlotFor(AObject));
    const TMonitorRecord* record = lock.Find(reinterpret_cast<std::uintptr_t>(AObject));
    return record != nullptr ? static_cast<int>(record->Waiters) : 0;
}

std::size_t TMonitor::SlotForTesting(const void* AObject) { return MonitorSlotIndex(AObject); }

}  // namespace zam
