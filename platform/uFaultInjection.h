#pragma once

namespace zam {

// Fault injection, for tests: makes the creation of a thread or an event fail on demand, so
// that a test can check that a half-built object is still disposed of cleanly. A real platform
// can refuse a new thread (too many threads, no memory). The events of this implementation
// need nothing from the platform and never fail on their own; an injected event failure
// makes a worker's constructor throw after its thread exists, which is the harder case to
// clean up. The program never arms a failure: in it, the check in the TThread and TEvent
// constructors loads one atomic word and finds nothing armed.

enum class TResourceKind { Thread, Event };

// Tests only. Makes ACount creations of AKind fail as the platform would, with std::system_error,
// after the next ASkip creations of AKind have succeeded (so ASkip 1 fails the second worker of a
// pool, not the first). Replaces whatever was armed for AKind. Any thread may call it; the
// counts are shared by all threads.
void FailNextCreationsForTesting(TResourceKind AKind, int ACount = 1, int ASkip = 0);

// Called by the TThread and TEvent constructors before they create their resource. Throws
// std::system_error (resource_unavailable_try_again) while a test has armed a failure for
// AKind; does nothing otherwise.
void ThrowIfCreationFailureInjected(TResourceKind AKind);

}  // namespace zam
