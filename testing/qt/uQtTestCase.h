#pragma once

#include <memory>
#include <optional>

#include <QObject>

#include "platform/qt/uQtUIThread.h"
#include "platform/uUIThread.h"
#include "testing/uHandOffSpinnings.h"

namespace zam {

// The base of every Qt Test class: for the whole test case it binds the hand-off queue to the
// thread that runs the test functions and Qt's event loop, which is the UI thread then, as
// main does for the program. Test classes derive from it instead of QObject and declare their
// test functions as private slots, as usual.
class TQtTestCase : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

private:
    std::unique_ptr<TQtUIThread> FUIThread;
};

// The base of the Qt tests of the hand-off: every test function runs once for each way a
// caller of TThread::Synchronize can wait, as the rows "Spinning" and "NotSpinning" of the
// global data (kBothSpinnings), with that way forced for the run.
class TQtHandOffTestCase : public TQtTestCase {
    Q_OBJECT

protected:
    // The way of the running row.
    THandOffSpinning Spinning() const { return FSpinning; }

private slots:
    void initTestCase_data();
    void init();
    void cleanup();

private:
    THandOffSpinning FSpinning = THandOffSpinning::Machine;
    std::optional<TForcedSpinning> FForced;
};

}  // namespace zam
