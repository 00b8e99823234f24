#include "platform/uFaultInjection.h"

#include <atomic>
#include <system_error>

namespace zam {

namespace {

std::atomic<int> gArmedFailures[2]{};

std::atomic<int>& ArmedFailures(TResourceKind AKind) {
    return gArmedFailures[static_cast<int>(AKind)];
}

}  // namespace

void FailNextCreations(TResourceKind AKind, int ACount) {
    ArmedFailures(AKind).store(ACount);
}

void CheckResourceCreation(TResourceKind AKind) {
    std::atomic<int>& armed = ArmedFailures(AKind);
    int left = armed.load();
    while (left > 0) {
        if (armed.compare_exchange_weak(left, left - 1)) {
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again),
                AKind == TResourceKind::Thread ? "cannot create a thread"
                                               : "cannot create an event");
        }
    }
}

}  // namespace zam
