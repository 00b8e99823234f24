#include <cstdio>

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

#include "testing/qt/uQtTestCase.h"
#include "testing/uHandOffStorm.h"
#include "testing/uHandingThread.h"
#include "testing/uStressSupport.h"

using namespace zam;

namespace {

constexpr int kCallers = 64;
constexpr int kThrowEvery = 89;
// Caller 0 opens a message box from inside every this many-th of its closures.
constexpr int kBoxEvery = 150;

// Runs ADialog modally until a timer closes it a few milliseconds later.
void ExecBriefly(QDialog& ADialog) {
    QTimer::singleShot(3, &ADialog, [&ADialog] { ADialog.done(0); });
    ADialog.exec();
}

}  // namespace

// With callers that wait on the processor before they sleep and with callers that sleep at
// once (TQtHandOffTestCase).
class tst_TQtUIThreadStress : public TQtHandOffTestCase {
    Q_OBJECT

private slots:

    void everyClosureRunsOnceInCallerOrderWhateverTheUIThreadIsDoing() {
        const int kCalls = Scaled(5000, 1000);
        TWatchdog watchdog;
        int boxesInClosures = 0;
        // A closure that shows a modal box: the queue goes on running in the box's own loop.
        THandOffStorm storm(kCallers, kCalls, kThrowEvery, [&](int ACaller, int ACall) {
            if (ACaller == 0 && ACall % kBoxEvery == kBoxEvery - 1) {
                ++boxesInClosures;
                watchdog.Kick("a message box opened by a hand-off");
                QMessageBox box(QMessageBox::Information, "ZamList", "closure");
                ExecBriefly(box);
            }
        });
        QEventLoop loop;
        storm.Start([&] {
            if (storm.Done()) {
                QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
            }
        });

        // Every few milliseconds the UI thread leaves its idle loop for something else that
        // must keep serving hand-offs: waiting for a thread, or a modal dialog.
        int helpersOutOfOrder = 0;
        int rounds[3] = {};
        int round = 0;
        bool busy = false;  // The timer also fires inside the dialogs; no activity nests.
        QTimer activity;
        connect(&activity, &QTimer::timeout, this, [&] {
            if (busy) {
                return;
            }
            busy = true;
            switch (round++ % 3) {
                case 0:
                    ++rounds[0];
                    watchdog.Kick("the UI thread idle in its event loop");
                    break;
                case 1: {
                    ++rounds[1];
                    watchdog.Kick("the UI thread in TThread::WaitFor");
                    auto helper = MakeThread<THandingThread>();
                    helper.WaitFor();
                    helpersOutOfOrder += helper.RanInOrderOnUIThread() ? 0 : 1;
                    break;
                }
                default: {
                    ++rounds[2];
                    watchdog.Kick("the UI thread in a modal dialog");
                    QDialog dialog;
                    ExecBriefly(dialog);
                    break;
                }
            }
            busy = false;
        });
        activity.start(2);
        if (!storm.Done()) {
            loop.exec();
        }
        activity.stop();
        watchdog.Kick("joining the callers");

        QCOMPARE(QString::fromStdString(storm.Verify()), QString());
        QCOMPARE(helpersOutOfOrder, 0);
        QVERIFY(boxesInClosures > 0);
        QVERIFY(rounds[1] > 0 && rounds[2] > 0);
        std::printf(
            "figures: %s: %d callers x %d hand-offs = %d closures under Qt, each run once "
            "in order; %d thrown and rethrown; %d message boxes opened inside closures; UI "
            "rounds: %d idle, %d in WaitFor, %d in a modal dialog\n",
            SpinningName(Spinning()), kCallers, kCalls, kCallers * kCalls, storm.Thrown(),
            boxesInClosures, rounds[0], rounds[1], rounds[2]);
    }
};

QTEST_MAIN(tst_TQtUIThreadStress)
#include "tst_uQtUIThreadStress.moc"
