#include <atomic>
#include <memory>
#include <thread>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QtTest>

#include "platform/uThread.h"
#include "platform/uUIThread.h"
#include "testing/qt/uQtTestCase.h"
#include "testing/uHandingThread.h"
#include "testing/uTestSupport.h"

using namespace zam;

// Each test runs with callers that wait on the processor before they sleep and with callers
// that sleep at once (TQtHandOffTestCase).
class tst_TQtUIThread : public TQtHandOffTestCase {
    Q_OBJECT

private slots:

    void handOffRunsWhileTheEventLoopIsIdle() {
        QEventLoop loop;
        std::atomic<bool> returned{false};
        bool ran = false;
        std::thread caller([&] {
            TThread::Synchronize([&] { ran = IsUIThread(); });
            returned.store(true);
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        QTimer::singleShot(kPatienceMs, &loop, [&loop] { loop.exit(1); });
        QCOMPARE(loop.exec(), 0);
        caller.join();
        QVERIFY(returned.load());
        QVERIFY(ran);
    }

    void handOffRunsInsideANestedLoop() {
        // A modal dialog runs a loop of its own, as this one does.
        QEventLoop outer;
        bool ranInNested = false;
        std::unique_ptr<std::thread> caller;
        QTimer::singleShot(0, &outer, [&] {
            QEventLoop nested;
            caller = std::make_unique<std::thread>([&] {
                TThread::Synchronize([&] { ranInNested = true; });
                QMetaObject::invokeMethod(&nested, &QEventLoop::quit, Qt::QueuedConnection);
            });
            QTimer::singleShot(kPatienceMs, &nested, [&nested] { nested.exit(1); });
            nested.exec();
            outer.quit();
        });
        outer.exec();
        caller->join();
        QVERIFY(ranInNested);
    }

    void handOffRunsWhileTheUIThreadWaitsForAThread() {
        // No event loop runs here: WaitFor itself must serve the hand-off.
        auto thread = MakeThread<THandingThread>(1);
        thread.WaitFor();
        QVERIFY(thread.RanInOrderOnUIThread());
        QVERIFY(!HandOffsPendingForTesting());
    }
};

QTEST_GUILESS_MAIN(tst_TQtUIThread)
#include "tst_uQtUIThread.moc"
