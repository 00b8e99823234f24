#pragma once

namespace zam {

// Fault injection for the operating-system resources the threading services create. A real
// platform can refuse a new thread (too many threads, no memory), a new event (no handles
// left) or a thread's component services (COM refusing the apartment); tests and stress runs
// use this to make that happen on demand and check that a half-built object is still
// disposed of cleanly.

enum class TResourceKind { Thread, Event, ComponentServices };

// Makes ACount creations of AKind fail as the platform would, with std::system_error, after
// the next ASkip creations of AKind have succeeded (so ASkip 1 fails the second worker of a
// pool, not the first). Replaces whatever was armed for AKind. Any thread may call it; the
// counts are shared by all threads.
void FailNextCreations(TResourceKind AKind, int ACount = 1, int ASkip = 0);

// Called by the services just before they create a resource of AKind. Throws
// std::system_error (resource_unavailable_try_again) while a failure is armed for AKind; its
// message names the resource.
void CheckResourceCreation(TResourceKind AKind);

}  // namespace zam
