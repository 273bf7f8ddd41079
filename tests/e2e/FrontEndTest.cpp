#include <algorithm>
#include <cmath>
#include <utility>

#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include "FrontEndFixture.h"
#include "app/ConfigComPort.h"
#include "platform/PortList.h"
#include "support/PostedMessageCounter.h"

namespace {

TEST_F(FrontEndTest, ConnectsToAControllerAndShowsItLive) {
    StartSim();
    StartFrontEnd();
    ASSERT_TRUE(WaitForConnection());
    EXPECT_EQ(ThisIsController, 1);
    EXPECT_EQ(DeviceID, 2);
    EXPECT_EQ(Title(), "Controller On " + sim_->PortPath());
    EXPECT_TRUE(HasMenuItem(IDM_SETPOINT_ANALOG));    // the controller's menu, not the legacy one
    EXPECT_EQ(InfoText(), "Range 10.00 SLM of N2 ");  // the digits show 0.00: two decimals
    EXPECT_EQ(sim_->CurrentBaud(), 115200u);

    // A setpoint goes out as one command and comes back with the flow through the poll.
    PostMessage(window_, MSG_SETPOINT_CHANGED, 0, FloatToLParam(40.0f));
    EXPECT_TRUE(Received("V5=40.000000"));
    EXPECT_TRUE(PumpUntil(
        [] {
            return std::fabs(SystemState.SetPoint - 40.0f) < 0.01f &&
                   std::fabs(SystemState.Flow - 40.0f) < 2.0f;
        },
        10000))
        << "flow " << SystemState.Flow;
}

TEST_F(FrontEndTest, AMeterGetsTheMeterMenuAndNoSetpointRows) {
    sim::SimOptions options;
    options.Controller = false;
    StartSim(options);
    StartFrontEnd();
    ASSERT_TRUE(WaitForConnection());
    EXPECT_EQ(ThisIsController, 0);
    EXPECT_EQ(Title(), "Meter On " + sim_->PortPath());
    EXPECT_FALSE(HasMenuItem(IDM_VALVE_HOLD));
    EXPECT_TRUE(HasMenuItem(IDM_FLOW_ALARMS));
    // A meter's poll never reads the controller's registers: over several polls (each reads the
    // status word and the board state) neither is asked for.
    sim_->ClearReceived();
    ASSERT_TRUE(PumpUntil(
        [this] {
            const auto commands = sim_->ReceivedCommands();
            return std::count(commands.begin(), commands.end(), "S2") >= 3 &&
                   std::count(commands.begin(), commands.end(), "~GLSV") >= 3;
        },
        10000));
    for (const std::string& command : sim_->ReceivedCommands()) {
        EXPECT_TRUE(command != "V1" && command != "V2") << command;
    }
}

TEST_F(FrontEndTest, TheLegacyModelGetsTheLegacyMenuAndItsValveModeRead) {
    sim::SimOptions options;
    options.Identity = "KORVANE 740 V3.2";
    StartSim(options);
    StartFrontEnd();
    ASSERT_TRUE(WaitForConnection());
    EXPECT_EQ(DeviceID, 3);
    EXPECT_FALSE(HasMenuItem(IDM_SETPOINT_ANALOG));
    EXPECT_TRUE(HasMenuItem(IDM_VALVE_HOLD));
    EXPECT_TRUE(Received("V1"));
}

// The legacy model may send its board state without the two mode words: one connection, and
// the polls go on over several seconds with the range shown.
TEST_F(FrontEndTest, TheLegacyFortyByteBoardStateKeepsOneSteadyConnection) {
    sim::SimOptions options;
    options.Identity = "KORVANE 740 V3.2";
    options.ShortBoardState = true;
    StartSim(options);
    PostedMessageCounter connections(MSG_CONNECTED);
    StartFrontEnd();
    ASSERT_TRUE(WaitForConnection());
    sim_->ClearReceived();
    bool recovering = false;
    QElapsedTimer clock;
    clock.start();
    PumpUntil(
        [&] {
            recovering = recovering || TryingToRecoverFromSerialError != 0;
            return clock.elapsed() >= 8000;
        },
        60000);
    EXPECT_EQ(connections.Count(), 1);
    EXPECT_FALSE(recovering);
    EXPECT_EQ(ThreadParams.Connected, 1);
    const auto commands = sim_->ReceivedCommands();
    EXPECT_GE(std::count(commands.begin(), commands.end(), "~GLSV"), 8);
    EXPECT_EQ(InfoText().rfind("Range 10.00 SLM of N2", 0), 0u) << InfoText();
}

TEST_F(FrontEndTest, AMenuChangeReachesTheInstrumentAndComesBackThroughThePoll) {
    StartSim();
    StartFrontEnd();
    ASSERT_TRUE(WaitForConnection());
    PostMessage(window_, WM_COMMAND, IDM_VALVE_HOLD, 0);
    EXPECT_TRUE(Received("V1=2"));
    EXPECT_TRUE(PumpUntil([] { return MFC_Mode == 2; }, 3000));
}

TEST_F(FrontEndTest, ReconnectsAfterAShortSilence) {
    StartSim();
    StartFrontEnd();
    ASSERT_TRUE(WaitForConnection());
    sim_->SilenceFor(std::chrono::milliseconds(3000));
    ASSERT_TRUE(PumpUntil([] { return TryingToRecoverFromSerialError == 1; }, 5000));
    EXPECT_EQ(InfoText(), "Attempting to Re-Connect");
    ASSERT_TRUE(
        PumpUntil([] { return ThreadParams.Connected && !TryingToRecoverFromSerialError; }, 15000));
    EXPECT_TRUE(WaitForConnection());
    EXPECT_EQ(ThisIsController, 1);
    EXPECT_TRUE(messageBoxes_.empty());
}

TEST_F(FrontEndTest, AfterTenSecondsOfSilenceFallsBackToThePortDialog) {
    StartSim();
    StartFrontEnd();
    ASSERT_TRUE(WaitForConnection());
    sim_->SilenceFor(std::chrono::seconds(30));
    // The port dialog is modal: note that it opened, what it chose and said, and cancel it from
    // inside its loop.
    bool portDialogOpened = false;
    std::string selected;
    std::string reason;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            portDialogOpened = modal->windowTitle() == "Select Serial Port";
            if (auto* list = modal->findChild<QListWidget*>(QString::number(kPortListId))) {
                selected = list->currentItem()->data(Qt::UserRole).toString().toStdString();
            }
            if (auto* label = modal->findChild<QLabel*>(QString::number(kPortReasonId))) {
                reason = label->text().toStdString();
            }
            modal->close();
        }
    });
    watcher.start(50);
    EXPECT_TRUE(PumpUntil([&] { return portDialogOpened; }, 25000));
    watcher.stop();
    // The port just lost, and why the last attempt on it failed.
    EXPECT_EQ(selected, sim_->PortPath());
    EXPECT_EQ(reason, "no instrument answered on " + sim_->PortPath() +
                          " at any of the six rates (19200 to 230400 baud)");
    EXPECT_EQ(ThreadParams.Connected, 0);
    EXPECT_EQ(ThreadParams.Running, 0);
    EXPECT_EQ(TryingToRecoverFromSerialError, 0);
    EXPECT_FALSE(HasMenuItem(IDM_DISCONNECT));  // back to the not-connected menu
}

TEST_F(FrontEndTest, StartsUnconnectedWithTheNotConnectedMenu) {
    StartFrontEnd({",120,80"});
    QTest::qWait(100);
    EXPECT_EQ(Title(), "K740 Control Board Test");
    EXPECT_TRUE(HasMenuItem(IDM_CONNECT));
    EXPECT_TRUE(HasMenuItem(IDM_EXIT));
    EXPECT_TRUE(HasMenuItem(IDM_ABOUT));
    EXPECT_FALSE(HasMenuItem(IDM_DISCONNECT));
    EXPECT_EQ(ThreadParams.Running, 0);
    EXPECT_EQ(InfoText(), "Not connected: Operation > Connect...");
}

// After a Disconnect neither the title nor the strip speaks of the instrument that was there.
TEST_F(FrontEndTest, AfterDisconnectTheTitleSaysNotConnected) {
    StartSim();
    StartFrontEnd();
    ASSERT_TRUE(WaitForConnection());
    ASSERT_EQ(Title(), "Controller On " + sim_->PortPath());
    PostMessage(window_, WM_COMMAND, IDM_DISCONNECT, 0);
    ASSERT_TRUE(PumpUntil([] { return ThreadParams.Running == 0; }, 10000));
    EXPECT_EQ(Title(), "K740 Control Board Test - not connected");
    EXPECT_EQ(InfoText(), "Not connected: Operation > Connect...");
    EXPECT_TRUE(PumpUntil(
        [] { return InformationStripText() == "Not connected: Operation > Connect..."; }, 5000));
}

// The flow digits' pixels in their live red, and in the stale grey.
std::pair<int, int> FlowDigitPixels(QPointer<MainWindow> window) {
    const QImage canvas = window->Context().Canvas->toImage();
    const QRect digits = ToQRect(FlowDigitRect).intersected(canvas.rect());
    int live = 0;
    int stale = 0;
    for (int y = digits.top(); y <= digits.bottom(); ++y) {
        for (int x = digits.left(); x <= digits.right(); ++x) {
            const QRgb pixel = canvas.pixel(x, y) & RGB_MASK;
            live += pixel == (kFlowDigitColour & RGB_MASK) ? 1 : 0;
            stale += pixel == (kStaleDigitColour & RGB_MASK) ? 1 : 0;
        }
    }
    return {live, stale};
}

// A silence longer than a reply may take: the digits turn grey while the front end reconnects,
// and the instrument's first reading after it brings their colour back.
TEST_F(FrontEndTest, DigitsAreGreyWhileReconnecting) {
    StartSim();
    StartFrontEnd();
    ASSERT_TRUE(WaitForConnection());
    ASSERT_TRUE(PumpUntil([this] { return FlowDigitPixels(window_).first > 0; }, 10000));
    sim_->SilenceFor(std::chrono::seconds(3));
    ASSERT_TRUE(PumpUntil([] { return TryingToRecoverFromSerialError == 1; }, 10000));
    EXPECT_TRUE(PumpUntil(
        [this] {
            const auto [live, stale] = FlowDigitPixels(window_);
            return live == 0 && stale > 0;
        },
        5000));
    EXPECT_TRUE(PumpUntil(
        [this] {
            const auto [live, stale] = FlowDigitPixels(window_);
            return TryingToRecoverFromSerialError == 0 && live > 0 && stale == 0;
        },
        20000));
}

// A Disconnect while the program reconnects ends the reconnection: nothing is left trying, and
// the strip no longer says it is.
TEST_F(FrontEndTest, DisconnectDuringAReconnectionEndsIt) {
    StartSim();
    StartFrontEnd();
    ASSERT_TRUE(WaitForConnection());
    sim_->SilenceFor(std::chrono::seconds(30));
    ASSERT_TRUE(PumpUntil([] { return TryingToRecoverFromSerialError == 1; }, 10000));
    // Into the reconnection attempts, with starts of the worker already on their way.
    ASSERT_TRUE(PumpUntil([] { return ThreadParams.ConnectFailed == 1; }, 15000));
    PostMessage(window_, WM_COMMAND, IDM_DISCONNECT, 0);
    ASSERT_TRUE(PumpUntil([this] { return !HasMenuItem(IDM_VALVE_HOLD); }, 5000));
    EXPECT_EQ(TryingToRecoverFromSerialError, 0);
    EXPECT_NE(InfoText(), "Attempting to Re-Connect");
    // No start left over from the reconnection follows.
    EXPECT_FALSE(PumpUntil([] { return ThreadParams.Running != 0; }, 1500));
    EXPECT_EQ(TryingToRecoverFromSerialError, 0);
}

// A Connect chosen while the start-up search still looks on a silent port is carried out; the
// port name is the chosen port's from the moment that connection starts.
TEST_F(FrontEndTest, AConnectChosenDuringTheStartUpSearchIsCarriedOut) {
    StartSim();
    sim::SimOptions silentOptions;
    silentOptions.LinkPath = testing::TempDir() + "k740-e2e-silent-" + std::to_string(::getpid());
    sim::SimInstrument silent(silentOptions);
    ASSERT_TRUE(silent.Start());
    silent.SilenceFor(std::chrono::seconds(60));
    const std::string wanted = sim_->PortPath();
    const PortSource previous = SetPortSource([wanted] {
        return std::vector<PortEntry>{{wanted, {}, {}, {}}};
    });

    window_ = qobject_cast<MainWindow*>(
        ::StartFrontEnd({"k740", QString::fromStdString(silent.PortPath())}));
    ASSERT_NE(window_, nullptr);
    ASSERT_TRUE(PumpUntil([] { return ThreadParams.Running != 0; }, 5000));
    // The port dialog is modal: choose the instrument's port from inside its loop.
    QTimer chooser;
    QObject::connect(&chooser, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            return;
        }
        auto* list = dialog->findChild<QListWidget*>(QString::number(kPortListId));
        for (int row = 0; row < list->count(); ++row) {
            if (list->item(row)->data(Qt::UserRole).toString().toStdString() == wanted) {
                list->setCurrentRow(row);
            }
        }
        dialog->findChild<QPushButton*>(QString::number(IDOK))->click();
    });
    chooser.start(20);
    PostMessage(window_, WM_COMMAND, IDM_CONNECT, 0);
    const bool connected = WaitForConnection(30000);
    chooser.stop();
    SetPortSource(previous);
    ASSERT_TRUE(connected);
    EXPECT_EQ(std::string(ThreadParams.PortName), wanted);
    EXPECT_EQ(Title(), "Controller On " + wanted);
    // Closed before the silent instrument goes.
    WindowProc(window_, WM_CLOSE, 0, 0);
    PumpUntil([] { return ThreadParams.Running == 0; }, 10000);
}

TEST_F(FrontEndTest, SimulatedModeRunsWithoutAnInstrument) {
    StartFrontEnd({"--simulate"});
    ASSERT_TRUE(PumpUntil([] { return ThreadParams.Running && ThisIsController; }, 3000));
    // The source is digital: the setpoint window opens and stays open over the polls.
    PostMessage(window_, WM_COMMAND, IDM_SETPOINT, 0);
    ASSERT_TRUE(PumpUntil([] { return SetPointDlgActive == 1; }, 3000));
    PostedMessageCounter boardStates(MSG_BOARD_STATE_REPLY);
    ASSERT_TRUE(PumpUntil([&] { return boardStates.Count() >= 3; }, 10000));
    EXPECT_EQ(SetPointDlgActive, 1);
    EXPECT_EQ(SetpointMode, 2);
    PostMessage(window_, MSG_SETPOINT_CHANGED, 0, FloatToLParam(50.0f));
    EXPECT_TRUE(
        PumpUntil([] { return SystemState.Flow >= 50.0f && SystemState.Flow < 51.0f; }, 3000));
    EXPECT_EQ(InfoText(), "500 sccm of N2");

    // In units the simulated gas's full scale carries the digits and the setpoint's range.
    PostMessage(window_, WM_COMMAND, IDM_FLOW_IN_UNITS, 0);
    ASSERT_TRUE(
        PumpUntil([] { return ShowFlowDisplayInUnits == 1 && FullScaleFlow == 500.0f; }, 5000));
    EXPECT_STREQ(GasUnits, "sccm");
    EXPECT_STREQ(GasSymbol, "N2");
    PostMessage(window_, MSG_SETPOINT_CHANGED, 0, FloatToLParam(20.0f));
    EXPECT_TRUE(
        PumpUntil([] { return SystemState.Flow >= 20.0f && SystemState.Flow < 21.0f; }, 3000));
}

}  // namespace
