// Preloaded into the program by the end-to-end test of a lost X server. Its exit handler,
// registered before any of the program's static objects exist, runs after all of their
// destructors and waits there, so that workers still counting when the program exits
// report during that wait, while the process is otherwise torn down. Test-only: never part
// of the program.

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

void WaitAtExit() { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); }

[[gnu::constructor]] void RegisterWaitAtExit() { std::atexit(WaitAtExit); }

}  // namespace
