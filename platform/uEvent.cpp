#include "platform/uEvent.h"

#include <chrono>

#include "platform/uFaultInjection.h"
#include "platform/uFutex.h"

namespace zam {

TEvent::TEvent() { ThrowIfCreationFailureInjected(TResourceKind::Event); }

void TEvent::SetEvent() {
    // Sequentially consistent on both sides: either this exchange sees the waiter's
    // increment of FWaiters, or the waiter's load after that increment sees kSignaled.
    if (FState.exchange(kSignaled) == kReset && FWaiters.load() != 0) {
        FutexWakeAll(FState);
    }
}

void TEvent::ResetEvent() { FState.store(kReset); }

TWaitResult TEvent::WaitFor(int ATimeoutMs) {
    if (FState.load() == kSignaled) {
        return TWaitResult::Signaled;
    }
    if (ATimeoutMs == 0) {
        return TWaitResult::Timeout;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
    FWaiters.fetch_add(1);
    TWaitResult result = TWaitResult::Signaled;
    while (FState.load() != kSignaled) {
        if (ATimeoutMs == kInfinite) {
            FutexWait(FState, kReset);
        } else if (!FutexWaitUntil(FState, kReset, deadline) && FState.load() != kSignaled) {
            result = TWaitResult::Timeout;
            break;
        }
    }
    FWaiters.fetch_sub(1);
    return result;
}

}  // namespace zam
