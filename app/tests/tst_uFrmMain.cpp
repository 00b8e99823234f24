#include <atomic>
#include <memory>
#include <thread>

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "app/uFrmMain.h"
#include "platform/uFaultInjection.h"
#include "platform/uUIThread.h"
#include "testing/uExpectedRun.h"
#include "testing/uQtTestCase.h"
#include "testing/uTestSupport.h"

using namespace zam;

namespace {

// The window's controls, found the way a test driver finds them.
struct TControls {
    explicit TControls(TFrmMain& AWindow)
        : memMsg(AWindow.findChild<QPlainTextEdit*>("memMsg")),
          edtNum(AWindow.findChild<QLineEdit*>("edtNum")),
          btnWork(AWindow.findChild<QPushButton*>("btnWork")),
          lblInfo(AWindow.findChild<QLabel*>("lblInfo")) {}

    QStringList Lines() const { return memMsg->toPlainText().split('\n'); }

    QPlainTextEdit* memMsg;
    QLineEdit* edtNum;
    QPushButton* btnWork;
    QLabel* lblInfo;
};

// The twelve result lines a run must produce, without the worker's name, sorted.
QStringList ExpectedPairs() {
    QStringList pairs;
    for (const TExpectedTask& task : kExpectedRun) {
        pairs << QString("%1累加和为:%2").arg(task.Num).arg(task.Sum);
    }
    pairs.sort();
    return pairs;
}

// Closes the next modal message box that opens and records its text.
class TMessageBoxCatcher : public QObject {
public:
    TMessageBoxCatcher() {
        connect(&FTimer, &QTimer::timeout, this, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                Texts << box->text();
                box->accept();
            }
        });
        FTimer.start(10);
    }

    QStringList Texts;

private:
    QTimer FTimer;
};

}  // namespace

class tst_TFrmMain : public TQtTestCase {
    Q_OBJECT

private:
    // Clicks Work and waits until the run has ended; returns whether it did in time.
    static bool RunOnce(TControls& AControls) {
        QTest::mouseClick(AControls.btnWork, Qt::LeftButton);
        return QTest::qWaitFor([&] { return AControls.btnWork->isEnabled(); }, kPatienceMs);
    }

    // The result lines among ALines, with the worker's name checked and dropped.
    static QStringList ResultPairs(const QStringList& ALines) {
        static const QRegularExpression resultLine("^线程[123]:(\\d+累加和为:\\d+)$");
        QStringList pairs;
        for (const QString& line : ALines) {
            const QRegularExpressionMatch match = resultLine.match(line);
            if (match.hasMatch()) {
                pairs << match.captured(1);
            }
        }
        pairs.sort();
        return pairs;
    }

private slots:

    void startsInItsDesignedState() {
        TFrmMain window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const TControls c(window);
        QCOMPARE(window.windowTitle(), QString("FrmMain"));
        QCOMPARE(window.size(), QSize(488, 458));
        QCOMPARE(c.Lines(), QStringList{"memMsg"});
        QCOMPARE(c.lblInfo->text(), QString("000"));
        QCOMPARE(c.lblInfo->pos(), QPoint(30, 77));
        QCOMPARE(c.lblInfo->size(), c.lblInfo->sizeHint());
        QCOMPARE(c.edtNum->text(), QString("100"));
        QCOMPARE(c.edtNum->geometry(), QRect(32, 40, 121, 21));
        QCOMPARE(c.btnWork->text(), QString("btnWork"));
        QCOMPARE(c.btnWork->geometry(), QRect(238, 38, 75, 25));
        QVERIFY(c.btnWork->isEnabled());
        QCOMPARE(c.memMsg->geometry(), QRect(16, 105, 297, 345));
        QVERIFY(!c.memMsg->isReadOnly());
        QCOMPARE(c.memMsg->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        QCOMPARE(c.memMsg->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(c.memMsg->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(window.font().pixelSize(), 11);
        // Tab order: log, edit box, button; Tab leaves the log rather than typing a tab.
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        c.memMsg->setFocus();
        QTest::keyClick(c.memMsg, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(c.edtNum));
        QTest::keyClick(c.edtNum, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(c.btnWork));
        QCOMPARE(c.Lines(), QStringList{"memMsg"});
    }

    void controlsCanBeReadByAScreenReader() {
        TFrmMain window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const TControls c(window);
        for (QWidget* control :
             std::initializer_list<QWidget*>{c.memMsg, c.edtNum, c.btnWork, c.lblInfo}) {
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
            QVERIFY(accessible != nullptr);
            QVERIFY2(!accessible->text(QAccessible::Name).isEmpty(),
                     qPrintable(control->objectName()));
        }
        // The label is announced by its caption, the progress.
        QAccessibleInterface* label = QAccessible::queryAccessibleInterface(c.lblInfo);
        QCOMPARE(label->text(QAccessible::Name), QString("000"));
        QCOMPARE(label->text(QAccessible::Description), QString("Progress"));
        // The log offers its whole text, the lines added later included.
        window.AddMsg("线程1:100累加和为:5050");
        QAccessibleTextInterface* log =
            QAccessible::queryAccessibleInterface(c.memMsg)->textInterface();
        QVERIFY(log != nullptr);
        const QString logText = log->text(0, log->characterCount());
        QVERIFY2(logText.startsWith("memMsg") && logText.endsWith("线程1:100累加和为:5050"),
                 qPrintable(logText));
    }

    void threadMessageIsInTheLogWhenTheCallReturns() {
        TFrmMain window;
        const TControls c(window);
        std::atomic<bool> returned{false};
        std::thread sender([&] {
            window.OnThreadMsg("来自线程的消息");
            returned.store(true);
            SignalUIThread();
        });
        // Only hand-offs run here, no Qt events: a line that arrived any other way than
        // through the blocking hand-off would be missing.
        WaitRunningHandOffs([&] { return returned.load(); });
        sender.join();
        QCOMPARE(c.Lines(), (QStringList{"memMsg", "来自线程的消息"}));
    }

    void fullRunLogsEveryResultThenCompletes() {
        TFrmMain window;
        window.show();
        TControls c(window);
        // The progress label as it stood when each line reached the log.
        QStringList labelAtLine;
        connect(c.memMsg, &QPlainTextEdit::blockCountChanged, this,
                [&] { labelAtLine << c.lblInfo->text(); });

        QTest::mouseClick(c.btnWork, Qt::LeftButton);
        QVERIFY(!c.btnWork->isEnabled());
        QCOMPARE(c.lblInfo->text(), QString("共12个任务,已完成:0"));
        QCOMPARE(c.lblInfo->size(), c.lblInfo->sizeHint());
        // The button is disabled, so a second click starts nothing.
        QTest::mouseClick(c.btnWork, Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return c.btnWork->isEnabled(); }, kPatienceMs));

        const QStringList lines = c.Lines();
        QCOMPARE(lines.size(), 14);
        QCOMPARE(lines.first(), QString("memMsg"));
        QCOMPARE(lines.last(), QString("已计算完成"));
        QCOMPARE(ResultPairs(lines.mid(1, 12)), ExpectedPairs());
        QCOMPARE(c.lblInfo->text(), QString("共12个任务,已完成:12"));
        // Each result line is logged before the label counts it, one by one.
        QCOMPARE(labelAtLine.size(), 13);
        for (int i = 0; i < 12; ++i) {
            QCOMPARE(labelAtLine[i], QString("共12个任务,已完成:%1").arg(i));
        }
        QCOMPARE(labelAtLine[12], QString("共12个任务,已完成:12"));
    }

    void closeIsRefusedDuringARunAndGrantedAfterIt() {
        TFrmMain window;
        window.show();
        const TControls c(window);
        QTest::mouseClick(c.btnWork, Qt::LeftButton);

        QVERIFY(!window.close());
        QVERIFY(window.isVisible());
        QVERIFY(QTest::qWaitFor([&] { return c.Lines().size() > 2; }, kPatienceMs));
        QVERIFY(!window.close());
        QVERIFY(QTest::qWaitFor([&] { return c.btnWork->isEnabled(); }, kPatienceMs));

        const QStringList lines = c.Lines();
        QCOMPARE(lines.count("正在计算，不准退出!"), 2);
        QCOMPARE(ResultPairs(lines), ExpectedPairs());
        QCOMPARE(lines.last(), QString("已计算完成"));
        // Idle: the request is granted at once, and nothing more is logged.
        QVERIFY(window.close());
        QVERIFY(!window.isVisible());
        QCOMPARE(c.Lines(), lines);
    }

    void closeWhileAWorkerWaitsInsideItsHandOffIsRefused() {
        TFrmMain window;
        window.show();
        const TControls c(window);
        QTest::mouseClick(c.btnWork, Qt::LeftButton);

        // Wait without running Qt events or hand-offs until a worker is inside OnCounted,
        // holding the progress lock and blocked on its hand-off to this thread.
        QVERIFY2(WaitUntil([] { return HandOffsPendingForTesting(); }), "no worker reported");
        QCOMPARE(c.Lines().size(), 1);

        QVERIFY(!window.close());
        // The close query ran the waiting worker's hand-offs before refusing.
        const QStringList lines = c.Lines();
        QCOMPARE(lines.size(), 3);
        QVERIFY(ResultPairs({lines[1]}).size() == 1);
        QCOMPARE(lines[2], QString("正在计算，不准退出!"));
        QVERIFY(QTest::qWaitFor([&] { return c.btnWork->isEnabled(); }, kPatienceMs));
        QCOMPARE(ResultPairs(c.Lines()), ExpectedPairs());
    }

    void secondRunGivesTheSameResultsAfterTheFirst() {
        TFrmMain window;
        window.show();
        TControls c(window);
        QVERIFY(RunOnce(c));
        QVERIFY(RunOnce(c));
        const QStringList lines = c.Lines();
        QCOMPARE(lines.size(), 27);
        QCOMPARE(lines[13], QString("已计算完成"));
        QCOMPARE(lines[26], QString("已计算完成"));
        QCOMPARE(ResultPairs(lines.mid(1, 12)), ExpectedPairs());
        QCOMPARE(ResultPairs(lines.mid(14, 12)), ExpectedPairs());
        QCOMPARE(c.lblInfo->text(), QString("共12个任务,已完成:12"));
    }

    void closingRightAfterARunIsClean() {
        auto window = std::make_unique<TFrmMain>();
        window->show();
        TControls c(*window);
        QTest::mouseClick(c.btnWork, Qt::LeftButton);
        // Close on the very first turn of the loop after the button is enabled again, while
        // the workers may still be making their last, refused requests.
        QVERIFY(QTest::qWaitFor([&] { return c.btnWork->isEnabled(); }, kPatienceMs));
        QVERIFY(window->close());
        window.reset();
    }

    void failedStartUpIsReportedAndTheWindowStillCloses_data() {
        QTest::addColumn<TResourceKind>("kind");
        QTest::newRow("thread") << TResourceKind::Thread;
        QTest::newRow("event") << TResourceKind::Event;
    }

    void failedStartUpIsReportedAndTheWindowStillCloses() {
        QFETCH(TResourceKind, kind);
        TMessageBoxCatcher boxes;
        FailNextCreationsForTesting(kind, 1);
        TFrmMain window;
        window.show();
        const TControls c(window);
        QCOMPARE(boxes.Texts.size(), 1);
        QVERIFY(boxes.Texts[0].contains(kind == TResourceKind::Thread ? "thread" : "event"));

        // Work cannot run without a pool and a table: it says so and stays available.
        QTest::mouseClick(c.btnWork, Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return boxes.Texts.size() == 2; }, kPatienceMs));
        QVERIFY(boxes.Texts[1].startsWith("No work can start"));
        QVERIFY(c.btnWork->isEnabled());
        QVERIFY(window.close());
    }
};

QTEST_MAIN(tst_TFrmMain)
#include "tst_uFrmMain.moc"
