/*
 * Holds one TQtUIThread from before the first test until after the last.
 */
#include "testing/uQtTestCase.h"

namespace zam {

void TQtTestCase::initTestCase() { FUIThread = std::make_unique<TQtUIThread>(); }

void TQtTestCase::cleanupTestCase() { FUIThread.reset(); }

}  // namespace zam
