// Reconnection under every order of events: a failed attempt's message handled while that worker
// still runs or after it has ended, a connection reported by a run that was stopped meanwhile,
// silences on the line long enough that whole search rounds fail inside them, an instrument set
// to another rate during the outage, and the watch for the instrument once the 10 s are up.

#include <unistd.h>

#include <QDialog>
#include <QListWidget>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "EventHandlingWatch.h"
#include "FaultFixture.h"
#include "PostedMessageCounter.h"
#include "SpinUntil.h"
#include "app/ConfigComPort.h"
#include "app/FlowLog.h"
#include "app/InstrumentWatch.h"
#include "link/Commands.h"
#include "platform/PortList.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kReconnectTimeoutMs = 30000;
constexpr int kPortDialogTimeoutMs = 30000;
constexpr auto kSeamHoldLimit = 20s;
constexpr auto kWorkerEndLimit = 20s;
constexpr float kFirstSetpoint = 50.0f;
constexpr float kSetpointAfterFault = 40.0f;
// Longer than the 10 s of reconnection and the last attempt that may still run when they end:
// the line comes back only once the port dialog has opened.
constexpr auto kLongSilence = 60s;
// Long enough after the line's return for a watch to have found the instrument again.
constexpr auto kWatchWouldBeBack = 6s;

int64_t CounterNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

enum class Order { MessageWhileWorkerRuns, MessageAfterWorkerEnded };
enum class Outcome { PortComesBack, RecoveryTimeRunsOut };

struct OrderCase {
    const char* Name;
    Order When;
    Outcome Then;
};

class FailedAttemptOrderTest : public FaultTest, public testing::WithParamInterface<OrderCase> {
  protected:
    void TearDown() override {
        SetConnectFailedSeam({});
        ::unlink(linkPath_.c_str());
        FaultTest::TearDown();
    }

    std::string linkPath_;
};

// A recovery is under way and an attempt fails; whichever comes first, its message or the end
// of its worker, the next attempt is made (and connects once the port is back), or after 10 s
// the program disconnects and offers the port dialog.
TEST_P(FailedAttemptOrderTest, TheNextAttemptIsNeverLost) {
    const OrderCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartSim());
    window_ = qobject_cast<MainWindow*>(::StartFrontEnd(QStringList{"k740"}));
    ASSERT_NE(window_, nullptr);
    linkPath_ = testing::TempDir() + "k740-order-" + std::to_string(::getpid());
    const std::string target = sim_->SlavePath();

    for (int round = 0; round < RecoveryRounds(); ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        ::unlink(linkPath_.c_str());
        std::atomic<bool> seamReached{false};
        const bool hold = c.When == Order::MessageWhileWorkerRuns;
        const bool portComesBack = c.Then == Outcome::PortComesBack;
        SetConnectFailedSeam([&, hold, portComesBack] {
            if (portComesBack) {
                [[maybe_unused]] const int linked = ::symlink(target.c_str(), linkPath_.c_str());
            }
            seamReached = true;
            if (hold) {
                // Held until the main window, handling the failure, asks this worker to stop.
                SpinUntil([] { return ThreadParams.StopRequest != 0; }, kSeamHoldLimit);
            }
        });

        std::snprintf(ThreadParams.PortName, sizeof ThreadParams.PortName, "%s", linkPath_.c_str());
        TryingToRecoverFromSerialError = 1;
        SerialErrorStartTickCount =
            CounterNow() - (portComesBack ? 0 : std::chrono::nanoseconds(11s).count());
        ThreadParams.MainWindow = window_;
        ASSERT_TRUE(StartWorkerThread());
        if (hold) {
            ASSERT_TRUE(SpinUntil([&] { return seamReached.load(); }, kWorkerEndLimit));
            ASSERT_EQ(ThreadParams.Running, 1);
        } else {
            ASSERT_TRUE(SpinUntil([&] { return seamReached && ThreadParams.Running == 0; },
                                  kWorkerEndLimit));
        }
        SetConnectFailedSeam({});

        if (portComesBack) {
            ASSERT_TRUE(PumpUntil(
                [&] {
                    return ThreadParams.Connected && !TryingToRecoverFromSerialError &&
                           IsTimerRunning(window_, TIMER_STATE_POLL) && CurrentActiveGas >= 0;
                },
                kReconnectTimeoutMs));
            EXPECT_TRUE(HasMenuItem(IDM_DISCONNECT));
            WindowProc(window_, WM_COMMAND, IDM_DISCONNECT, 0);
        } else {
            ASSERT_TRUE(ClosePortDialogWhenItOpens(kPortDialogTimeoutMs));
            EXPECT_EQ(TryingToRecoverFromSerialError, 0);
            EXPECT_FALSE(HasMenuItem(IDM_DISCONNECT));
        }
        EXPECT_TRUE(PumpUntil([] { return ThreadParams.Running == 0; }, 5000));
        EXPECT_FALSE(WorkerRunIsCurrent());
    }
    EXPECT_TRUE(messageBoxes_.empty()) << messageBoxes_.front();
}

INSTANTIATE_TEST_SUITE_P(
    Orders, FailedAttemptOrderTest,
    testing::Values(
        OrderCase{"MessageFirstPortBack", Order::MessageWhileWorkerRuns, Outcome::PortComesBack},
        OrderCase{"WorkerEndFirstPortBack", Order::MessageAfterWorkerEnded, Outcome::PortComesBack},
        OrderCase{"MessageFirstTimeUp", Order::MessageWhileWorkerRuns,
                  Outcome::RecoveryTimeRunsOut},
        OrderCase{"WorkerEndFirstTimeUp", Order::MessageAfterWorkerEnded,
                  Outcome::RecoveryTimeRunsOut}),
    [](const testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.Name); });

// The user disconnects after the worker has connected but before its message is handled: the
// message belongs to a stopped run and changes nothing.
TEST_F(FaultTest, AConnectionReportedByAStoppedRunIsIgnored) {
    ASSERT_NO_FATAL_FAILURE(StartSim());
    window_ = qobject_cast<MainWindow*>(::StartFrontEnd(QStringList{"k740"}));
    ASSERT_NE(window_, nullptr);
    for (int round = 0; round < RecoveryRounds(); ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        std::snprintf(ThreadParams.PortName, sizeof ThreadParams.PortName, "%s",
                      sim_->PortPath().c_str());
        ThreadParams.MainWindow = window_;
        ASSERT_TRUE(StartWorkerThread());
        ASSERT_TRUE(SpinUntil([] { return ThreadParams.Connected != 0; }, 20s));
        WindowProc(window_, WM_COMMAND, IDM_DISCONNECT, 0);
        sim_->ClearReceived();

        QTest::qWait(500);
        EXPECT_FALSE(IsTimerRunning(window_, TIMER_STATE_POLL));
        EXPECT_EQ(MsgQ.Head.load(), MsgQ.Tail.load());
        EXPECT_EQ(ThreadParams.Running, 0);
        EXPECT_FALSE(HasMenuItem(IDM_DISCONNECT));
        EXPECT_EQ(DeviceVersionStr[0], '\0');
        // The instrument may still be logging what the stopping worker gave it back (its rate
        // and line end); nothing of an identification or a poll may follow.
        for (const std::string& command : sim_->ReceivedCommands()) {
            EXPECT_TRUE(command.rfind("~BAUD=", 0) == 0 || command.rfind("~SNLC=", 0) == 0)
                << command;
            EXPECT_NE(command, "~SNLC=0x0D0A");  // the first step of the connect sequence
        }
    }
}

// The line falls silent while the program is polling, for longer than one search round over the
// six rates: rounds fail inside the silence, and a later one finds the instrument again.
class MidPollSilenceTest : public FaultTest, public testing::WithParamInterface<int> {};

TEST_P(MidPollSilenceTest, IsRecoveredInALaterRound) {
    const auto silence = std::chrono::milliseconds(GetParam());
    ASSERT_NO_FATAL_FAILURE(StartEverything(kFirstSetpoint));
    const PostedMessageCounter failedAttempts(MSG_CONNECT_FAILED);
    for (int round = 0; round < RecoveryRounds(); ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        const int failedBefore = failedAttempts.Count();
        const int recoveriesBefore = watch_->RecoveryStarts();
        Pump(1000);
        sim_->SilenceFor(silence);
        ASSERT_TRUE(PumpUntil([] { return TryingToRecoverFromSerialError == 1; }, 5000));
        const auto recoveryStart = Clock::now();
        ASSERT_TRUE(ServingAgain(round % 2 == 0 ? kSetpointAfterFault : kFirstSetpoint,
                                 kReconnectTimeoutMs))
            << "still " << InfoText();
        const auto recoveredAfter =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - recoveryStart);
        EXPECT_EQ(watch_->RecoveryStarts(), recoveriesBefore + 1);
        if (silence >= 5s) {
            EXPECT_GE(failedAttempts.Count(), failedBefore + 1) << "no round failed inside it";
        }
        EXPECT_TRUE(WindowsOpen());
        std::printf("[ recovery ] %lld ms silence: back after %lld ms, %d failed round(s)\n",
                    static_cast<long long>(silence.count()),
                    static_cast<long long>(recoveredAfter.count()),
                    failedAttempts.Count() - failedBefore);
    }
    StopLog();
    const FlowLogContents log = ReadFlowLog(logPath_);
    const LogFindings findings =
        ExamineFlowLog(log, watch_->RowsWhileRecovering(), kLogIntervalMs, 0.3 * 10.0, 0.6 * 10.0);
    EXPECT_GT(findings.RowsWhileRecovering, 0u);
    EXPECT_EQ(findings.Gaps, 0u) << findings.FirstProblem;
    EXPECT_EQ(findings.WrongValues, 0u) << findings.FirstProblem;
    EXPECT_LE(watch_->LongestStallMs(), kMaxStallMs) << LongestEventHandlingWhat();
    EXPECT_TRUE(messageBoxes_.empty()) << messageBoxes_.front();
}

INSTANTIATE_TEST_SUITE_P(Silences, MidPollSilenceTest, testing::Values(3000, 5000, 8000),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param / 1000) + "s";
                         });

// The texts of the connection attempts that failed while it exists, as the window got them.
class FailureTexts : public QObject {
  public:
    FailureTexts() { qApp->installEventFilter(this); }
    ~FailureTexts() override { qApp->removeEventFilter(this); }
    FailureTexts(const FailureTexts&) = delete;
    FailureTexts& operator=(const FailureTexts&) = delete;

    bool Has(const std::string& text) const {
        return std::find(texts_.begin(), texts_.end(), text) != texts_.end();
    }
    const std::vector<std::string>& All() const { return texts_; }

  protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        const PostedMessageEvent* posted = AsPostedMessage(event);
        if (posted != nullptr && posted->Message == MSG_CONNECT_FAILED) {
            texts_.push_back(DeliveredConnectFailure().Text);
        }
        return false;
    }

  private:
    std::vector<std::string> texts_;
};

// The instrument is set to another rate as the line falls silent: the quick probe of the rates it
// could be at misses it, and the attempts after it search every rate and find it. Disconnect then
// gives it back the rate it was set to.
TEST_F(FaultTest, AnInstrumentSetToAnotherRateDuringAnOutageIsFoundByTheWholeSearch) {
    ASSERT_NO_FATAL_FAILURE(StartSim());
    ASSERT_NO_FATAL_FAILURE(StartFrontEnd());
    ASSERT_TRUE(WaitForConnection());
    const FailureTexts failures;
    sim_->SilenceFor(3s);
    sim_->SetRegister("~BAUD", "38400");
    ASSERT_TRUE(PumpUntil([] { return TryingToRecoverFromSerialError == 1; }, 10000));
    ASSERT_TRUE(ServingAgain(kSetpointAfterFault, kReconnectTimeoutMs)) << "still " << InfoText();
    EXPECT_TRUE(
        failures.Has("no instrument answered on " + sim_->PortPath() + " at 115200 or 19200 baud"))
        << testing::PrintToString(failures.All());
    EXPECT_EQ(sim_->CurrentBaud(), 115200u);
    WindowProc(window_, WM_COMMAND, IDM_DISCONNECT, 0);
    EXPECT_TRUE(PumpUntil([&] { return sim_->CurrentBaud() == 38400u; }, 5000))
        << sim_->CurrentBaud();
    EXPECT_TRUE(messageBoxes_.empty()) << messageBoxes_.front();
}

// After the 10 s the window disconnects and offers the port dialog, and meanwhile watches the
// lost port. When the line comes back the instrument is taken back and the dialog closes, unless
// the person has chosen another port in it: their choice wins and the lost port is left alone.
enum class Person { LeavesTheDialog, SelectsAnotherPort };

class WatchTest : public FaultTest, public testing::WithParamInterface<Person> {
  protected:
    void TearDown() override {
        SetModalDialogShownHandler({});
        SetPortSource({});
        FaultTest::TearDown();
    }
};

TEST_P(WatchTest, TheLostInstrumentIsTakenBackUnlessThePersonChoseOtherwise) {
    const bool selectsAnother = GetParam() == Person::SelectsAnotherPort;
    sim::SimOptions otherOptions;
    otherOptions.StartBaud = 9600;
    sim::SimInstrument other(otherOptions);
    ASSERT_TRUE(other.Start());
    const std::string otherPort = other.PortPath();
    SetPortSource([otherPort] { return std::vector<PortEntry>{{otherPort, {}, {}, {}}}; });
    ASSERT_NO_FATAL_FAILURE(StartSim());
    ASSERT_NO_FATAL_FAILURE(StartFrontEnd());
    ASSERT_TRUE(WaitForConnection());
    const std::string lost = sim_->PortPath();

    QPointer<QDialog> dialog;
    std::string shownWhileWatching;
    SetModalDialogShownHandler([&](QDialog* shown) {
        dialog = shown;
        shownWhileWatching = InfoText();
        if (!selectsAnother) {
            return;
        }
        auto* list = shown->findChild<QListWidget*>(QString::number(kPortListId));
        for (int row = 0; row < list->count(); ++row) {
            if (list->item(row)->data(Qt::UserRole).toString().toStdString() == otherPort) {
                list->setCurrentRow(row);
            }
        }
    });
    sim_->SilenceFor(kLongSilence);
    ASSERT_TRUE(PumpUntil([&] { return !dialog.isNull(); }, kPortDialogTimeoutMs));
    sim_->SilenceFor(0s);  // the line is back
    const auto lineBack = Clock::now();
    EXPECT_EQ(shownWhileWatching, "Watching for the instrument on " + lost + " ...");
    EXPECT_FALSE(HasMenuItem(IDM_DISCONNECT));
    EXPECT_EQ(InstrumentWatchActive(), !selectsAnother);

    if (!selectsAnother) {
        ASSERT_TRUE(PumpUntil(
            [&] {
                return dialog.isNull() && ThreadParams.Connected &&
                       IsTimerRunning(window_, TIMER_STATE_POLL) && CurrentActiveGas >= 0;
            },
            kReconnectTimeoutMs))
            << "still " << InfoText();
        std::printf("[ watch    ] back %lld ms after the line\n",
                    static_cast<long long>((Clock::now() - lineBack) / 1ms));
        EXPECT_FALSE(PortDialogOpen());
        EXPECT_FALSE(InstrumentWatchActive());
        EXPECT_STREQ(ThreadParams.PortName, lost.c_str());
        EXPECT_TRUE(HasMenuItem(IDM_DISCONNECT));
        EXPECT_TRUE(DisconnectRestoresTheInstrument())
            << "rate " << sim_->CurrentBaud() << ", line end " << sim_->LineEnd();
    } else {
        // Nothing tries the lost port any more, for longer than a watch needs to take it back.
        EXPECT_EQ(ThreadParams.Running, 0);
        sim_->ClearReceived();
        PumpUntil([&] { return Clock::now() > lineBack + kWatchWouldBeBack; },
                  static_cast<int>(2 * kWatchWouldBeBack / 1ms));
        EXPECT_TRUE(sim_->ReceivedCommands().empty())
            << testing::PrintToString(sim_->ReceivedCommands());
        ASSERT_FALSE(dialog.isNull());
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(ThreadParams.Connected, 0);
        // OK connects to the port the person chose.
        dialog->findChild<QPushButton*>(QString::number(IDOK))->click();
        ASSERT_TRUE(WaitForConnection(kReconnectTimeoutMs));
        EXPECT_EQ(std::string(ThreadParams.PortName), otherPort);
        WindowProc(window_, WM_COMMAND, IDM_DISCONNECT, 0);
        EXPECT_TRUE(PumpUntil([&] { return other.CurrentBaud() == 9600u; }, 5000));
    }
    EXPECT_TRUE(messageBoxes_.empty()) << messageBoxes_.front();
}

INSTANTIATE_TEST_SUITE_P(People, WatchTest,
                         testing::Values(Person::LeavesTheDialog, Person::SelectsAnotherPort),
                         [](const testing::TestParamInfo<Person>& info) {
                             return info.param == Person::LeavesTheDialog ? "LeavesTheDialog"
                                                                          : "SelectsAnotherPort";
                         });

}  // namespace
