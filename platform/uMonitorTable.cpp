#include "platform/uMonitorTable.h"

#include <cassert>

namespace zam {

namespace {

// The spare chain records, like the table, are never destroyed, and chain records are never
// freed: a thread may still be waking a record's sleeper after the record went back to the
// spares (a spurious wake-up for whoever sleeps there next, never a touch of freed memory), and
// there are never more of them than monitors of one slot were in use at once.
constinit TWordLock gSparesLock;
constinit TMonitorRecord* gSpares = nullptr;  // Guarded by gSparesLock.

// The slot's Word in the chained form: the slot's own address, which no caller can pass as
// an object.
std::uintptr_t ChainedMark(const TMonitorSlot& ASlot) {
    return reinterpret_cast<std::uintptr_t>(&ASlot);
}

TMonitorRecord* TakeSpare() {
    gSparesLock.Lock();
    TMonitorRecord* spare = gSpares;
    if (spare != nullptr) {
        gSpares = spare->Next;
    }
    gSparesLock.Unlock();
    if (spare == nullptr) {
        return new TMonitorRecord;
    }
    spare->Next = nullptr;
    return spare;
}

void GiveSpare(TMonitorRecord* ARecord) {
    gSparesLock.Lock();
    ARecord->Next = gSpares;
    gSpares = ARecord;
    gSparesLock.Unlock();
}

bool Unused(const TMonitorRecord& ARecord) { return !ARecord.Held && ARecord.Waiters == 0; }

}  // namespace

TSlotLock::~TSlotLock() {
    if (FLocked) {
        Unlock();
    }
}

void TSlotLock::Lock() {
    FSlot.Lock.Lock();
    FLocked = true;
    const std::uintptr_t chained = ChainedMark(FSlot);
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
            assert(first.Next == nullptr && first.Waiters == 0 && "a fast slot has no waiters");
            first.Key = word;
            first.Held = word != 0;
            first.HandedOver = false;
            first.WakePending = false;
            return;
        }
    }
}

void TSlotLock::Unlock() {
    Tidy();
    FLocked = false;
    FSlot.Lock.Unlock();
    // Woken after the Lock is free, so that the sleepers do not wake into a taken lock.
    if (FWakeAfterUnlock != nullptr) {
        FutexWakeOne(*FWakeAfterUnlock);
        FWakeAfterUnlock = nullptr;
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
    TMonitorRecord* record = &FSlot.First;
    if (record->Key != 0) {
        record = TakeSpare();
        record->Next = FSlot.First.Next;
        FSlot.First.Next = record;
    }
    record->Key = AKey;
    return *record;
}

bool TSlotLock::Park(TMonitorRecord& ARecord, const TMonitorDeadline& ADeadline) {
    ++ARecord.Waiters;
    // Read under the Lock: a wake-up given after it changes the word, so the sleep below
    // returns at once instead of missing it.
    const uint32_t seen = ARecord.Wake.load(std::memory_order_relaxed);
    Unlock();
    bool inTime = true;
    if (ADeadline) {
        inTime = FutexWaitUntil(ARecord.Wake, seen, *ADeadline);
    } else {
        FutexWait(ARecord.Wake, seen);
    }
    Lock();
    // Whatever wake-up was meant for a parked thread is used up now, by this one or by one
    // that will find the monitor held and park again; the next Exit must wake again.
    ARecord.WakePending = false;
    --ARecord.Waiters;
    return inTime;
}

void TSlotLock::SleepAndUnlock(TMonitorClock::time_point AUntil) {
    // Set under the Lock: a ring given after it clears the word.
    FSlot.Bell.store(1, std::memory_order_relaxed);
    Unlock();
    FutexWaitUntil(FSlot.Bell, 1, AUntil);
}

void TSlotLock::UnparkOneAfterUnlock(TMonitorRecord& ARecord) {
    if (ARecord.Waiters == 0 || ARecord.WakePending) {
        return;
    }
    ARecord.WakePending = true;
    ARecord.Wake.fetch_add(1, std::memory_order_relaxed);
    FWakeAfterUnlock = &ARecord.Wake;
}

void TSlotLock::RingAfterUnlock() {
    FRing = FSlot.Bell.exchange(0, std::memory_order_seq_cst) != 0;
}

void TSlotLock::Tidy() {
    TMonitorRecord& first = FSlot.First;
    for (TMonitorRecord** link = &first.Next; *link != nullptr;) {
        TMonitorRecord* record = *link;
        if (Unused(*record)) {
            *link = record->Next;
            record->Key = 0;
            GiveSpare(record);
        } else {
            link = &record->Next;
        }
    }
    if (Unused(first)) {
        first.Key = 0;
    }
    if (first.Next != nullptr || first.Waiters != 0) {
        return;
    }
    // Nobody waits and no other monitor is in use: back to the fast form, with First's holder,
    // if it has one, as the fast-form holder. Release: the next fast-form holder takes over
    // what happened under the Lock.
    assert(!first.HandedOver && "a monitor handed over to nobody");
    FSlot.Word.store(first.Held ? first.Key : 0, std::memory_order_seq_cst);
}

}  // namespace zam
