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
    while (word != chained) {
        if (FSlot.Word.compare_exchange_weak(word, chained, std::memory_order_seq_cst,
                                             std::memory_order_relaxed)) {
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
    // Drops the records nobody uses any longer; First alone in use turns the slot fast.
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
        // Never freed, so a late wake-up touches no freed memory.
        record = new TMonitorRecord;
        record->Next = FSlot.First.Next;
        FSlot.First.Next = record;
    }
    record->Key = AKey;
    return *record;
}

void TSlotLock::Park(TMonitorRecord& ARecord, const TMonitorDeadline& ADeadline) {
    ++ARecord.Waiters;
    // Read under the Lock: a wake-up given after it changes the word, so it is not missed.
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

void TSlotLock::Release(TMonitorRecord& ARecord) {
    ARecord.Owner.store(0, std::memory_order_relaxed);
    if (ARecord.Waiters > 0) {
        ARecord.HandedOver = true;
        ARecord.Wake.fetch_add(1, std::memory_order_relaxed);
        FUnpark = &ARecord.Wake;
    } else {
        ARecord.Held = false;
        FRing = FSlot.Bell.exchange(0, std::memory_order_seq_cst) != 0;
    }
}

}  // namespace zam
