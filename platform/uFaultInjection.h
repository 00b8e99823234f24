#pragma once

namespace zam {

// Fault injection for the operating-system resources the threading services create. A real
// platform can refuse a new thread (too many threads, no memory) or a new event (no handles
// left); tests and stress runs use this to make that happen on demand and check that a
// half-built object is still disposed of cleanly.

enum class TResourceKind { Thread, Event };

// Makes the next ACount creations of AKind fail as the platform would, with std::system_error.
// Any thread may call it; the count is shared by all threads.
void FailNextCreations(TResourceKind AKind, int ACount = 1);

// Called by the services just before they create a resource of AKind. Throws
// std::system_error (resource_unavailable_try_again) while a failure is armed for AKind.
void CheckResourceCreation(TResourceKind AKind);

}  // namespace zam
