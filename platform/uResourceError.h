#pragma once

#include <system_error>

namespace zam {

// The operating-system resources the threading services create.
enum class TResourceKind { Thread, Event };

// Thrown when the platform cannot create a resource. Says which kind of resource it was, so
// that a caller can tell the user what failed; code() holds the system's reason, and what()
// reads "cannot create a thread: " (or "an event") followed by the system's words.
class TResourceError : public std::system_error {
public:
    TResourceError(TResourceKind AKind, std::error_code ACode)
        : std::system_error(ACode, AKind == TResourceKind::Thread ? "cannot create a thread"
                                                                  : "cannot create an event"),
          FKind(AKind) {}

    TResourceKind Kind() const { return FKind; }

private:
    TResourceKind FKind;
};

}  // namespace zam
