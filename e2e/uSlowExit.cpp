// Preloaded into the program by the end-to-end test of a lost X server. Its exit handler,
// registered before any of the program's static objects exist, runs after all of their
// destructors and waits there for 1.5 s, which gives workers still counting when the program
// exits time to report while the process is otherwise torn down. It widens that window and
// guarantees nothing: no event marks a report made then, and the case asserts only that none
// touched anything freed. Test-only: never part of the program.

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

void WaitAtExit() { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); }

[[gnu::constructor]] void RegisterWaitAtExit() { std::atexit(WaitAtExit); }

}  // namespace
