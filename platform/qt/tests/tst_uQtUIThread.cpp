#include <atomic>
#include <memory>
#include <thread>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QtTest>

#include "platform/qt/uQtUIThread.h"
#include "platform/uUIThread.h"
#include "platform/uThread.h"

using namespace zam;

namespace {

// A thread that hands one closure to the UI thread and records where it ran.
class THandingThread : public TThread {
public:
    using TThread::TThread;

    THandingThread(const THandingThread&) = delete;
    THandingThread& operator=(const THandingThread&) = delete;
    THandingThread(THandingThread&&) = delete;
    THandingThread& operator=(THandingThread&&) = delete;

    ~THandingThread() override { WaitFor(); }

    std::atomic<bool> RanOnUIThread{false};

protected:
    void Execute() override {
        Synchronize([this] { RanOnUIThread.store(IsUIThread()); });
    }
};

}  // namespace

class tst_TQtUIThread : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TQtUIThread> FUIThread;

private slots:

    void initTestCase() { FUIThread = std::make_unique<TQtUIThread>(); }

    void cleanupTestCase() { FUIThread.reset(); }

    void handOffRunsWhileTheEventLoopIsIdle() {
        QEventLoop loop;
        std::atomic<bool> returned{false};
        bool ran = false;
        std::thread caller([&] {
            Synchronize([&] { ran = IsUIThread(); });
            returned.store(true);
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        QTimer::singleShot(30000, &loop, [&loop] { loop.exit(1); });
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
                Synchronize([&] { ranInNested = true; });
                QMetaObject::invokeMethod(&nested, &QEventLoop::quit, Qt::QueuedConnection);
            });
            QTimer::singleShot(30000, &nested, [&nested] { nested.exit(1); });
            nested.exec();
            outer.quit();
        });
        outer.exec();
        caller->join();
        QVERIFY(ranInNested);
    }

    void handOffRunsWhileTheUIThreadWaitsForAThread() {
        // No event loop runs here: WaitFor itself must serve the hand-off.
        THandingThread thread;
        thread.WaitFor();
        QVERIFY(thread.RanOnUIThread.load());
        QVERIFY(!HandOffsPending());
    }
};

QTEST_GUILESS_MAIN(tst_TQtUIThread)
#include "tst_uQtUIThread.moc"
