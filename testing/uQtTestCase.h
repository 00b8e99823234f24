#pragma once

#include <memory>

#include <QObject>

#include "platform/qt/uQtUIThread.h"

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

}  // namespace zam
