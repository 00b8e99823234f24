// Linked into ZamListFailingStart.exe only, never into ZamList.exe: before wWinMain runs, arms
// the platform's fault injection so that the first thread the program makes, the first
// worker's, cannot be made. FormCreate then fails as it does where the system refuses a
// thread, the error box names the worker, and the window goes on without a pool. Driven under
// Wine by e2e/wine_window.py.

#include "platform/uFaultInjection.h"

namespace {

// The armed counts are constant-initialised atomics, so they are there before this runs.
const bool gArmed = [] {
    zam::FailNextCreationsForTesting(zam::TResourceKind::Thread, 1);
    return true;
}();

}  // namespace
