#include "platform/uThreadInit.h"

#include <atomic>

namespace zam {

namespace {

thread_local int tInitDepth = 0;
std::atomic<int> gReadyThreads{0};

}  // namespace

// The platform files define these two; they hold the platform's own calls.
void InitComponentServicesImpl();
void DoneComponentServicesImpl();

void InitComponentServices() {
    InitComponentServicesImpl();
    if (tInitDepth++ == 0) {
        gReadyThreads.fetch_add(1);
    }
}

void DoneComponentServices() {
    if (--tInitDepth == 0) {
        gReadyThreads.fetch_sub(1);
    }
    DoneComponentServicesImpl();
}

bool ComponentServicesReadyForTesting() { return tInitDepth > 0; }

int ComponentServicesThreadsForTesting() { return gReadyThreads.load(); }

}  // namespace zam
