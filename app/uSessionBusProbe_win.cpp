// Windows has no session bus for Qt to wait for: nothing to keep off.
#include "app/uSessionBusProbe.h"

namespace zam {

void KeepOffSilentSessionBus([[maybe_unused]] const std::string& APlatform) {}

}  // namespace zam
