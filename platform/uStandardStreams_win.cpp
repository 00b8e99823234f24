#include "platform/uStandardStreams.h"

namespace zam {

// The C runtime marks descriptors 0, 1 and 2 in use at start even when the program has no
// console and was handed no streams, and the system's own handles are not numbered from the
// lowest free one: no file opened later can take a standard stream's place.
void ReopenClosedStandardStreams() {}

}  // namespace zam
