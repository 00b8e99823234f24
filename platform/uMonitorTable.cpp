#include "platform/uMonitorTable.h"

#include <cassert>

namespace zam {

TSlotLock::~TSlotLock() {
    if (FLocked) {
        Unlock();
    }
}

void TSlotLock::Lock() {
    FSlot.Lock.Lock();
    FLocked = true;
    // The chained form's mark: the slot's own address, which no caller can pass as an object.
    const auto chained = reinterpret_cast<std::uintptr_t>(&FSlot);
    std::uintptr_t word = FSlot.Word.load(std::memory_order_relaxed);
    // Only the holder in the fast form changes Word without the Lock (from its object to 0),
    // so this settles within a try or two. Sequentially consistent, as the fast form's sleepers
    // count on (see platform/uMonitor.cpp).
    while (word != chained) {
        if (FSlot.Word.compare_exchange_weak(word, chained, std::memory_order_seq_cst,
                                             std::memory_order_relaxed)) {
            // The fast form keeps no guarded field up to date; they are made true here, under
            // the Lock and before anyone can read them. First's Owner and Recursion stay the
            // fast-form holder's.
            TMonitorRecord& first = FSlot.First;
            assert(first.Waiters == 0 && "a fast slot has no parked threads");
            first.Key = word;
            first.Held = word != 0;
            first.HandedOver = false;
            return;
        }
    }
}

void TSlotLock::Unlock() {
    // Drops the records nobody uses any longer and, if no other monitor of the slot is in use
    // and nobody is parked, turns the slot back into the fast form, with First's holder, if it
    // has one, as the fast-form holder.
    TMonitorRecord& first = FSlot.First;
    bool alone = first.Waiters == 0;
    for (TMonitorRecord* record = &first; record != nullptr; record = record->Next) {
        if (!record->Held && record->Waiters == 0) {
            record->Key = 0;
        } else if (record != &first) {
            alone = false;
        }
    }
    if (alone) {
        assert(!first.HandedOver && "a monitor handed over to nobody");
        FSlot.Word.store(first.Held ? first.Key : 0, std::memory_order_seq_cst);
    }
    FLocked = false;
    FSlot.Lock.Unlock();
    // Woken after the Lock is free, so that the sleepers do not wake into a taken lock.
    if (FUnpark != nullptr) {
        FutexWakeOne(*FUnpark);
        FUnpark = nullptr;
    }
    if (FRing) {
        FutexWakeAll(FSlot.Bell);
        FRing = false;
    }
}

TMonitorRecord* TSlotLock::Find(std::uintptr_t AKey) {
    for (TMonitorRecord* record = &FSlot.First; record != nullptr; record = record->Next) {
        if (record->Key == AKey) {
            return record;
        }
    }
    return nullptr;
}

TMonitorRecord& TSlotLock::Claim(std::uintptr_t AKey) {
    TMonitorRecord* record = Find(0);
    if (record == nullptr) {
        // Never freed: it stays in the slot's chain for the slot's next monitor, so a slot
        // keeps as many records as its monitors were ever in use at once.
        record = new TMonitorRecord;
        record->Next = FSlot.First.Next;
        FSlot.First.Next = record;
    }
    record->Key = AKey;
    return *record;
}

void TSlotLock::Park(TMonitorRecord& ARecord, const TMonitorDeadline& ADeadline) {
    ++ARecord.Waiters;
    // Read under the Lock: a wake-up given after it changes the word, so the sleep below
    // returns at once instead of missing it.
    const uint32_t seen = ARecord.Wake.load(std::memory_order_relaxed);
    Unlock();
    if (ADeadline) {
        FutexWaitUntil(ARecord.Wake, seen, *ADeadline);
    } else {
        FutexWait(ARecord.Wake, seen);
    }
    Lock();
    --ARecord.Waiters;
}

void TSlotLock::SleepAndUnlock(TMonitorClock::time_point AUntil) {
    // Set under the Lock: a ring given after it clears the word.
    FSlot.Bell.store(1, std::memory_order_relaxed);
    Unlock();
    FutexWaitUntil(FSlot.Bell, 1, AUntil);
}

void TSlotLock::UnparkOne(TMonitorRecord& ARecord) {
    ARecord.Wake.fetch_add(1, std::memory_order_relaxed);
    FUnpark = &ARecord.Wake;
}

void TSlotLock::Ring() { FRing = FSlot.Bell.exchange(0, std::memory_order_seq_cst) != 0; }

}  // namespace zam
