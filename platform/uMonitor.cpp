#include "platform/uMonitor.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>

namespace zam {

namespace {

struct TMonitorRecord {
    std::thread::id Owner;
    int Recursion = 0;
    // Threads that hold the record or wait for it; the record is dropped when this reaches 0.
    int Users = 0;
    std::condition_variable Released;
};

// Monitors are spread over a few independent tables so that unrelated objects seldom share
// a table mutex. Each table's mutex guards its map and every record in it. Map nodes keep
// their address across rehashing, so a waiter's reference to its record stays valid.
struct TMonitorTable {
    std::mutex Lock;
    std::unordered_map<const void*, TMonitorRecord> Records;
};

TMonitorTable& TableFor(const void* AObject) {
    static TMonitorTable tables[16];
    return tables[std::hash<const void*>{}(AObject) % std::size(tables)];
}

// Takes the record for the calling thread, waiting until ADeadline (or without limit when
// there is none). Returns false on time-out.
template <class TDeadline>
bool Acquire(const void* AObject, const TDeadline* ADeadline) {
    TMonitorTable& table = TableFor(AObject);
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock lock(table.Lock);
    TMonitorRecord& record = table.Records[AObject];
    if (record.Recursion > 0 && record.Owner == self) {
        ++record.Recursion;
        return true;
    }
    ++record.Users;
    const auto isFree = [&record] { return record.Recursion == 0; };
    if (ADeadline == nullptr) {
        record.Released.wait(lock, isFree);
    } else if (!record.Released.wait_until(lock, *ADeadline, isFree)) {
        if (--record.Users == 0) {
            table.Records.erase(AObject);
        }
        return false;
    }
    record.Owner = self;
    record.Recursion = 1;
    return true;
}

}  // namespace

void TMonitor::Enter(const void* AObject) {
    Acquire<std::chrono::steady_clock::time_point>(AObject, nullptr);
}

bool TMonitor::TryEnter(const void* AObject, int ATimeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
    return Acquire(AObject, &deadline);
}

void TMonitor::Exit(const void* AObject) {
    TMonitorTable& table = TableFor(AObject);
    std::unique_lock lock(table.Lock);
    const auto found = table.Records.find(AObject);
    if (found == table.Records.end() || found->second.Recursion == 0 ||
        found->second.Owner != std::this_thread::get_id()) {
        throw std::logic_error("TMonitor::Exit: the calling thread does not hold this monitor");
    }
    TMonitorRecord& record = found->second;
    if (--record.Recursion > 0) {
        return;
    }
    record.Owner = std::thread::id();
    if (--record.Users == 0) {
        table.Records.erase(found);
    } else {
        record.Released.notify_one();
    }
}

}  // namespace zam
