#pragma once

namespace zam {

// Sleeping as close to the asked length as the platform allows. The program pauses thousands
// of times a run, so the overshoot of every pause adds up; a pause is never shorter than
// asked, and an interrupted one goes on to the same deadline.

// Sleeps at least AMilliseconds (nothing for 0 or less) until an absolute deadline taken on
// entry.
void PreciseSleep(int AMilliseconds);

// Asks the platform to wake the calling thread's timers as close to their deadline as it
// can (on Linux, the minimum timer slack). TThread calls it on every thread it starts.
void UsePreciseTimersOnThisThread();

}  // namespace zam
