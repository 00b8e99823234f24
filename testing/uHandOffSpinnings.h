#pragma once

// Both ways a caller of TThread::Synchronize can wait, for the hand-off tests, which try each
// on any machine (the program leaves the choice to the number of processors). A GoogleTest
// suite runs its tests once for each:
//
//   class SynchronizeTest : public testing::TestWithParam<THandOffSpinning> { ... };
//   INSTANTIATE_TEST_SUITE_P(, SynchronizeTest, testing::ValuesIn(kBothSpinnings),
//                            TSpinningParamName());
//
// with TForcedSpinning forcing GetParam() for the test; a Qt Test class derives from
// TQtHandOffTestCase (testing/qt/uQtTestCase.h), which does the same with data rows.

#include <array>
#include <ostream>
#include <string>

#include "platform/uUIThread.h"

namespace zam {

inline constexpr std::array<THandOffSpinning, 2> kBothSpinnings{THandOffSpinning::Always,
                                                                THandOffSpinning::Never};

// The way's name in test names: "Spinning" (callers wait on the processor for a moment before
// they sleep) or "NotSpinning" (they sleep at once).
constexpr const char* SpinningName(THandOffSpinning ASpinning) {
    switch (ASpinning) {
        case THandOffSpinning::Always:
            return "Spinning";
        case THandOffSpinning::Never:
            return "NotSpinning";
        case THandOffSpinning::Machine:
            break;
    }
    return "MachineSpinning";
}

// How GoogleTest shows a way (in a test's name under CTest, after its suffix).
inline void PrintTo(THandOffSpinning ASpinning, std::ostream* AOut) {
    *AOut << (ASpinning == THandOffSpinning::Always  ? "callers spin before they sleep"
              : ASpinning == THandOffSpinning::Never ? "callers sleep at once"
                                                     : "as the machine decides");
}

// Names a GoogleTest parameter (a testing::TestParamInfo<THandOffSpinning>) by its way.
struct TSpinningParamName {
    template <class TInfo>
    std::string operator()(const TInfo& AInfo) const {
        return SpinningName(AInfo.param);
    }
};

// Forces how callers wait while it lives, then leaves it to the machine again, as in the
// program.
class TForcedSpinning {
public:
    explicit TForcedSpinning(THandOffSpinning ASpinning) {
        SetHandOffSpinningForTesting(ASpinning);
    }

    TForcedSpinning(const TForcedSpinning&) = delete;
    TForcedSpinning& operator=(const TForcedSpinning&) = delete;

    ~TForcedSpinning() { SetHandOffSpinningForTesting(THandOffSpinning::Machine); }
};

}  // namespace zam
