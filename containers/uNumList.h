#pragma once

#include <cstdint>

#include "containers/uZamList.h"

namespace zam {

// The task table: numbers need no disposal.
class TNumList : public TZamList<int32_t> {};

}  // namespace zam
