#include <algorithm>
#include <cmath>

#include "FrontEndFixture.h"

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
    // The port dialog is modal: note that it opened and cancel it from inside its loop.
    bool portDialogOpened = false;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            portDialogOpened = modal->windowTitle() == "Select Serial Port";
            modal->close();
        }
    });
    watcher.start(50);
    EXPECT_TRUE(PumpUntil([&] { return portDialogOpened; }, 25000));
    watcher.stop();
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
    EXPECT_EQ(InfoText(), "");
}

TEST_F(FrontEndTest, SimulatedModeRunsWithoutAnInstrument) {
    StartFrontEnd({"--simulate"});
    ASSERT_TRUE(PumpUntil([] { return ThreadParams.Running && ThisIsController; }, 3000));
    PostMessage(window_, MSG_SETPOINT_CHANGED, 0, FloatToLParam(50.0f));
    EXPECT_TRUE(
        PumpUntil([] { return SystemState.Flow >= 50.0f && SystemState.Flow < 51.0f; }, 3000));
    EXPECT_EQ(InfoText(), "500 sccm of N2");
}

}  // namespace
