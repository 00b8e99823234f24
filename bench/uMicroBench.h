#pragma once

namespace zam {

// The Google Benchmark part of the bench: the 5 ms pause, the hand-off round trip and how it
// grows with the number of callers, the event's wake-up, a worker re-arming itself, and the
// monitor on one and on many objects, each beside its plain reference. Results go to the bench's
// figures ("HandOff/ours/3:p50_us"); --benchmark_filter and the other --benchmark_* flags
// apply.

// Registers the benchmarks. Call after benchmark::Initialize.
void RegisterMicroBenchmarks();

// UI thread only, with QApplication made and the Qt binding of the hand-off installed. Runs
// the benchmarks on a thread of their own while this thread idles in the event loop, as the
// window's thread does between hand-offs; returns when they have all run.
void RunMicroBenchmarks();

}  // namespace zam
