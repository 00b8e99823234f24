#include "forms/uFrmMain.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <ostream>
#include <regex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/uFaultInjection.h"
#include "platform/uUIThread.h"
#include "testing/uExpectedRun.h"
#include "testing/uTestSupport.h"

namespace zam::forms {
namespace {

// A view that records, in order, everything the logic does to the controls and the taskbar:
// "log:" and the line, "label:" and the caption, "enabled:" and 1 or 0, "progress:" and
// done/total, "end". Log holds the log's lines alone, Errors the errors shown. The test's
// own thread is the UI thread, and the logic must touch the view on it only: a call from
// another thread is counted, and fails the test when the view goes.
class TRecordingView : public TFrmMainView {
public:
    TRecordingView() = default;
    TRecordingView(const TRecordingView&) = delete;
    TRecordingView& operator=(const TRecordingView&) = delete;
    TRecordingView(TRecordingView&&) = delete;
    TRecordingView& operator=(TRecordingView&&) = delete;

    ~TRecordingView() { EXPECT_EQ(OffUIThread.load(), 0) << "view calls off the UI thread"; }

    void AppendLog(const std::string& ALine) override {
        Touch();
        Events.push_back("log:" + ALine);
        Log.push_back(ALine);
    }

    void SetInfoCaption(const std::string& ACaption) override {
        Touch();
        if (CaptionFailure && CaptionFailure(ACaption)) {
            throw std::runtime_error("caption refused: " + ACaption);
        }
        Events.push_back("label:" + ACaption);
        Caption = ACaption;
    }

    void SetWorkEnabled(bool AEnabled) override {
        Touch();
        Events.push_back(AEnabled ? "enabled:1" : "enabled:0");
        Enabled = AEnabled;
    }

    bool WorkEnabled() const override {
        Touch();
        return Enabled;
    }

    void ShowError(const std::exception& AError) override {
        Touch();
        Errors.push_back(std::current_exception());
        Events.push_back(std::string("error:") + AError.what());
    }

    void ShowTaskProgress(int32_t ADone, int32_t ATotal) override {
        Touch();
        Events.push_back("progress:" + std::to_string(ADone) + "/" + std::to_string(ATotal));
    }

    void EndTaskProgress() override {
        Touch();
        Events.push_back("end");
    }

    std::vector<std::string> Events;
    std::vector<std::string> Log;
    std::vector<std::exception_ptr> Errors;
    std::string Caption = "000";
    bool Enabled = true;
    // When set, a caption for which it answers true is refused with an error.
    std::function<bool(const std::string&)> CaptionFailure;

private:
    void Touch() const {
        if (!IsUIThread()) {
            OffUIThread.fetch_add(1);
        }
    }

    mutable std::atomic<int> OffUIThread{0};
};

std::string Progress(int ADone) { return "共12个任务,已完成:" + std::to_string(ADone); }

// The (number, sum) pair of a result line such as "线程2:136累加和为:9316", or {-1, -1}.
std::pair<int, int> ResultPair(const std::string& ALine) {
    static const std::regex result("线程[123]:([0-9]+)累加和为:([0-9]+)");
    std::smatch match;
    if (!std::regex_match(ALine, match, result)) {
        return {-1, -1};
    }
    return {std::stoi(match[1].str()), std::stoi(match[2].str())};
}

bool IsResult(const std::string& ALine) { return ResultPair(ALine).first >= 0; }

// The pairs of the result lines among ALines, sorted.
std::vector<std::pair<int, int>> ResultPairs(const std::vector<std::string>& ALines) {
    std::vector<std::pair<int, int>> pairs;
    for (const std::string& line : ALines) {
        if (IsResult(line)) {
            pairs.push_back(ResultPair(line));
        }
    }
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

// The twelve pairs of a run, sorted.
std::vector<std::pair<int, int>> ExpectedPairs() {
    std::vector<std::pair<int, int>> pairs;
    for (const TExpectedTask& task : kExpectedRun) {
        pairs.emplace_back(task.Num, task.Sum);
    }
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

class TFrmMainTest : public ::testing::Test {
protected:
    TFrmMainTest() { SetUIThread(); }

    // UI thread: runs the workers' hand-offs until ADone holds.
    static void RunHandOffsUntil(const char* AWhat, const std::function<bool()>& ADone) {
        const TWatchdog watchdog(AWhat);
        WaitRunningHandOffs(ADone);
    }

    // Clicks Work and runs hand-offs until the button is enabled again.
    void RunOnce() {
        Form.ClickWork();
        RunHandOffsUntil("a run", [this] { return View.Enabled; });
    }

    TRecordingView View;
    TFrmMain Form{View};
};

TEST_F(TFrmMainTest, ThreadMessageIsInTheLogWhenTheCallReturns) {
    Form.Create();
    std::atomic<bool> returned{false};
    std::size_t linesAtReturn = 0;
    std::thread sender([&] {
        Form.OnThreadMsg("来自线程的消息");
        // The UI thread only waits for hand-offs meanwhile, so the log can be read here.
        linesAtReturn = View.Log.size();
        returned.store(true);
        SignalUIThread();
    });
    RunHandOffsUntil("OnThreadMsg", [&] { return returned.load(); });
    sender.join();
    EXPECT_EQ(linesAtReturn, 1U) << "the line was not in the log when OnThreadMsg returned";
    EXPECT_EQ(View.Events, std::vector<std::string>{"log:来自线程的消息"});
    // On the UI thread the line is appended at once.
    Form.AddMsg("同步");
    EXPECT_EQ(View.Log, (std::vector<std::string>{"来自线程的消息", "同步"}));
}

TEST_F(TFrmMainTest, RunsLogEachResultBeforeCountingItThenCompleteAndCanRunAgain) {
    Form.Create();
    EXPECT_TRUE(View.Events.empty()) << "creating the form touched the controls";
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        View.Events.clear();
        RunOnce();
        // The click: the button off, the progress for none done, on the label and the taskbar.
        const std::vector<std::string>& events = View.Events;
        ASSERT_EQ(events.size(), 3 + 12 * 3 + 3);
        EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 3),
                  (std::vector<std::string>{"enabled:0", "label:" + Progress(0), "progress:0/12"}));
        // Each result line, then the progress counting it on the label and the taskbar.
        std::vector<std::string> results;
        for (int i = 0; i < 12; ++i) {
            const std::string& line = events[3 + 3 * i];
            ASSERT_EQ(line.rfind("log:", 0), 0U) << line;
            results.push_back(line.substr(4));
            EXPECT_EQ(events[4 + 3 * i], "label:" + Progress(i + 1));
            EXPECT_EQ(events[5 + 3 * i], "progress:" + std::to_string(i + 1) + "/12");
        }
        EXPECT_EQ(ResultPairs(results), ExpectedPairs());
        // The completion, the button back on, the taskbar's progress taken away.
        EXPECT_EQ(std::vector<std::string>(events.end() - 3, events.end()),
                  (std::vector<std::string>{"log:已计算完成", "enabled:1", "end"}));
        EXPECT_EQ(View.Caption, Progress(12));
    }
    EXPECT_EQ(View.Log.size(), 26U);
    EXPECT_TRUE(View.Errors.empty());
    // Closed and destroyed on the first turn after the run, while the workers may still be
    // making their last, refused requests for a number.
    EXPECT_TRUE(Form.QueryClose());
    const TWatchdog watchdog("Destroy after a run");
    Form.Destroy();
    EXPECT_EQ(View.Log.size(), 26U);
}

TEST_F(TFrmMainTest, CloseIsRefusedWithALinePerAttemptDuringARunAndGrantedAfterIt) {
    Form.Create();
    EXPECT_TRUE(Form.QueryClose()) << "refused while idle";
    EXPECT_TRUE(View.Log.empty());
    Form.ClickWork();
    // Before any result and after one.
    EXPECT_FALSE(Form.QueryClose());
    RunHandOffsUntil("a result", [this] { return View.Log.size() > 1; });
    EXPECT_FALSE(Form.QueryClose());
    RunHandOffsUntil("the end of the run", [this] { return View.Enabled; });

    const std::vector<std::string> lines = View.Log;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "正在计算，不准退出!"), 2);
    EXPECT_EQ(lines.front(), "正在计算，不准退出!");
    EXPECT_EQ(lines.size(), 12U + 2U + 1U);
    EXPECT_EQ(ResultPairs(lines), ExpectedPairs());
    EXPECT_EQ(lines.back(), "已计算完成");
    // Idle again: granted, and nothing more is logged.
    EXPECT_TRUE(Form.QueryClose());
    EXPECT_EQ(View.Log, lines);
}

TEST_F(TFrmMainTest, CloseWhileAWorkerWaitsInsideItsHandOffRunsItAndIsRefused) {
    Form.Create();
    Form.ClickWork();
    // Wait, running no hand-offs, until a worker is inside OnCounted, holding the progress
    // lock and blocked on its hand-off to this thread.
    ASSERT_TRUE(WaitUntil([] { return HandOffsPendingForTesting(); })) << "no worker reported";
    ASSERT_TRUE(View.Log.empty());

    bool answer = true;
    {
        const TWatchdog watchdog("the close query while a worker holds the progress lock");
        answer = Form.QueryClose();
    }
    EXPECT_FALSE(answer);
    // The query ran the waiting worker's hand-offs, and those of any worker that took the
    // lock after it, before it could take the lock and refuse: every result it let through
    // is counted on the label by then.
    ASSERT_GE(View.Log.size(), 2U);
    EXPECT_EQ(View.Log.back(), "正在计算，不准退出!");
    const std::vector<std::string> before(View.Log.begin(), View.Log.end() - 1);
    EXPECT_TRUE(std::all_of(before.begin(), before.end(), IsResult));
    const auto refusal =
        std::find(View.Events.begin(), View.Events.end(), "log:正在计算，不准退出!");
    const auto lastCaption =
        std::find_if(std::make_reverse_iterator(refusal), View.Events.rend(),
                     [](const std::string& AEvent) { return AEvent.rfind("label:", 0) == 0; });
    ASSERT_NE(lastCaption, View.Events.rend());
    EXPECT_EQ(*lastCaption, "label:" + Progress(static_cast<int>(before.size())));

    RunHandOffsUntil("the end of the run", [this] { return View.Enabled; });
    EXPECT_EQ(ResultPairs(View.Log), ExpectedPairs());
    EXPECT_EQ(View.Log.back(), "已计算完成");
}

TEST_F(TFrmMainTest, AnErrorInAHandOffIsReportedByItsWorkerAndFreesTheProgressLock) {
    Form.Create();
    // The first task's progress is refused on the UI thread: the error goes back to the
    // worker inside OnCounted, which holds the progress lock then.
    View.CaptionFailure = [](const std::string& ACaption) { return ACaption == Progress(1); };
    RunOnce();
    // That worker reports it and goes idle; the others, which need the lock it held, do the
    // rest, and the run still counts all twelve tasks and ends.
    const std::vector<std::string>& lines = View.Log;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "ThreadErr:caption refused: " + Progress(1)),
              1);
    EXPECT_EQ(ResultPairs(lines), ExpectedPairs());
    EXPECT_EQ(lines.size(), 12U + 1U + 1U);
    EXPECT_EQ(lines.back(), "已计算完成");
    EXPECT_EQ(View.Caption, Progress(12));
    EXPECT_TRUE(View.Errors.empty()) << "the error reached the window";
    EXPECT_TRUE(Form.QueryClose());
}

struct TStartUpFailure {
    const char* Name;
    TResourceKind Kind;
    // Creations of that kind that succeed before the one that fails.
    int Skip;
    const char* Worker;
    const char* What;

    friend std::ostream& operator<<(std::ostream& AStream, const TStartUpFailure& AFailure) {
        return AStream << AFailure.Name;
    }
};

class TFrmMainStartUpTest : public TFrmMainTest,
                            public ::testing::WithParamInterface<TStartUpFailure> {};

TEST_P(TFrmMainStartUpTest, FailureIsShownAndTheWindowStaysUsableAndCloses) {
    const TStartUpFailure& failure = GetParam();
    FailNextCreationsForTesting(failure.Kind, 1, failure.Skip);
    Form.Create();
    FailNextCreationsForTesting(failure.Kind, 0);

    // What failed, for which worker, then the system's own words; nothing else touched.
    ASSERT_EQ(View.Errors.size(), 1U);
    try {
        std::rethrow_exception(View.Errors[0]);
    } catch (const TWorkerCreationError& error) {
        EXPECT_EQ(error.Kind(), failure.Kind);
        EXPECT_EQ(error.Worker(), failure.Worker);
        EXPECT_EQ(error.code(), std::errc::resource_unavailable_try_again);
        EXPECT_EQ(std::string(error.what()),
                  std::string(failure.What) + ": " + error.code().message());
    } catch (const std::exception& error) {
        ADD_FAILURE() << "not a TWorkerCreationError: " << error.what();
    }
    EXPECT_EQ(View.Events.size(), 1U);

    // Work cannot run without a pool and a table: it says so and stays available.
    Form.ClickWork();
    ASSERT_EQ(View.Errors.size(), 2U);
    try {
        std::rethrow_exception(View.Errors[1]);
    } catch (const TNoWorkError& error) {
        EXPECT_STREQ(error.what(), "No work can start: the workers or the task table are missing.");
    } catch (const std::exception& error) {
        ADD_FAILURE() << "not a TNoWorkError: " << error.what();
    }
    EXPECT_TRUE(View.Enabled);
    EXPECT_TRUE(View.Log.empty());
    EXPECT_TRUE(Form.QueryClose());
    // The workers made before the failure are freed with the pool.
    const TWatchdog watchdog("Destroy after a failed start-up");
    Form.Destroy();
    EXPECT_EQ(View.Errors.size(), 2U);
}

INSTANTIATE_TEST_SUITE_P(
    Creations, TFrmMainStartUpTest,
    ::testing::Values(TStartUpFailure{"ThreadOfWorker1", TResourceKind::Thread, 0, "线程1",
                                      "Could not create the thread of worker 线程1"},
                      TStartUpFailure{"EventOfWorker2", TResourceKind::Event, 1, "线程2",
                                      "Could not create the event of worker 线程2"},
                      TStartUpFailure{"ThreadOfWorker3", TResourceKind::Thread, 2, "线程3",
                                      "Could not create the thread of worker 线程3"}),
    [](const ::testing::TestParamInfo<TStartUpFailure>& AInfo) { return AInfo.param.Name; });

}  // namespace
}  // namespace zam::forms
