// The main window's procedure handed the worker's reply messages: the product word choosing the
// menu and title, the user gas's information reloaded while it is active, and a serial error
// bringing the failing link's flags.

#include <gtest/gtest.h>

#include <QMenuBar>
#include <cstdio>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "app/AppState.h"
#include "app/MainWindow.h"
#include "platform/Messages.h"
#include "resources/Menus.h"
#include "worker/SerialCmdQ.h"
#include "worker/WorkerThread.h"

namespace {

using Commands = std::vector<std::string>;

Commands QueuedCommands() {
    Commands commands;
    ThreadMsg taken;
    while (DequeueThreadMsg(&taken)) {
        commands.emplace_back(taken.Command);
    }
    return commands;
}

class RepliesTest : public testing::Test {
  protected:
    void SetUp() override {
        ResetAppState();
        ClearMsgQueue();
        window_ = std::make_unique<MainWindow>();
        MainWindowHandle = window_.get();
    }
    void TearDown() override {
        ClearMsgQueue();
        MainWindowHandle = nullptr;
        window_.reset();
    }
    bool HasMenuItem(uint32_t id) const { return FindMenuItem(window_->menuBar(), id) != nullptr; }

    std::unique_ptr<MainWindow> window_;
};

struct ProductCase {
    const char* Name;
    uint32_t ProductConfig;
    int DeviceId;
    int Controller;
    bool ValveModes;      // the controller menus
    bool SetpointSource;  // the controller menu but not the legacy one
    const char* Title;
};

void PrintTo(const ProductCase& c, std::ostream* out) {
    *out << c.Name;
}

class ProductConfigTest : public RepliesTest, public testing::WithParamInterface<ProductCase> {};

// Only bit 0 of the product word counts.
TEST_P(ProductConfigTest, ChoosesTheMenuAndTitle) {
    const ProductCase& c = GetParam();
    std::snprintf(ThreadParams.PortName, sizeof ThreadParams.PortName, "/dev/ttyUSB1");
    DeviceID = c.DeviceId;
    ProductConfig = c.ProductConfig;
    WindowProc(window_.get(), MSG_PRODUCT_CONFIG_REPLY, 0,
               reinterpret_cast<intptr_t>(&ProductConfig));
    EXPECT_EQ(ThisIsController, c.Controller);
    EXPECT_EQ(HasMenuItem(IDM_VALVE_HOLD), c.ValveModes);
    EXPECT_EQ(HasMenuItem(IDM_SETPOINT_ANALOG), c.SetpointSource);
    EXPECT_TRUE(HasMenuItem(IDM_FLOW_ALARMS));
    EXPECT_EQ(window_->windowTitle().toStdString(), c.Title);
}

INSTANTIATE_TEST_SUITE_P(
    Words, ProductConfigTest,
    testing::Values(
        ProductCase{"TwoIsAMeter", 0x0002, 2, 0, false, false, "Meter On /dev/ttyUSB1"},
        ProductCase{"ZeroIsAMeter", 0x0000, 2, 0, false, false, "Meter On /dev/ttyUSB1"},
        ProductCase{"ThreeIsAController", 0x0003, 2, 1, true, true, "Controller On /dev/ttyUSB1"},
        ProductCase{"LegacyController", 0x0001, 3, 1, true, false, "Controller On /dev/ttyUSB1"},
        ProductCase{"LegacyMeter", 0x00FE, 3, 0, false, false, "Meter On /dev/ttyUSB1"}),
    [](const testing::TestParamInfo<ProductCase>& info) { return info.param.Name; });

// The user gas's record can be rewritten while it is active: with the 250 ms poll its
// information is asked for again on every 16th board state, and only for the user gas.
struct UserGasCase {
    const char* Name;
    int DeviceId;
    int ActiveGas;
    std::set<int> ReloadedAt;  // board states (counted from 1) after which the queries go out
    Commands Queries;
};

void PrintTo(const UserGasCase& c, std::ostream* out) {
    *out << c.Name;
}

class UserGasTest : public RepliesTest, public testing::WithParamInterface<UserGasCase> {};

TEST_P(UserGasTest, IsReloadedOnEverySixteenthBoardState) {
    const UserGasCase& c = GetParam();
    DeviceID = c.DeviceId;
    TempSystemState.ActiveGas = static_cast<uint16_t>(c.ActiveGas);
    CurrentActiveGas = c.ActiveGas;  // its information is loaded already
    std::set<int> reloadedAt;
    for (int boardState = 1; boardState <= 48; ++boardState) {
        WindowProc(window_.get(), MSG_BOARD_STATE_REPLY, 0,
                   reinterpret_cast<intptr_t>(&TempSystemState));
        const Commands queued = QueuedCommands();
        if (!queued.empty()) {
            reloadedAt.insert(boardState);
            EXPECT_EQ(queued, c.Queries) << "board state " << boardState;
        }
    }
    EXPECT_EQ(reloadedAt, c.ReloadedAt);
    EXPECT_EQ(CurrentActiveGas, c.ActiveGas);
}

const Commands kRecordNineQueries{"GI94\r", "GI97\r", "GI919\r", "GI918\r"};
const Commands kActiveGasQueries{"G4\r", "G7\r", "G19\r", "G18\r"};

INSTANTIATE_TEST_SUITE_P(
    Gases, UserGasTest,
    testing::Values(UserGasCase{"GasZero", 2, 0, {16, 32, 48}, kRecordNineQueries},
                    UserGasCase{"LegacyGasNine", 3, 9, {16, 32, 48}, kActiveGasQueries},
                    UserGasCase{"LegacyGasZeroIsAnyGas", 3, 0, {}, {}},
                    UserGasCase{"GasNineIsAnyGas", 2, 9, {}, {}},
                    UserGasCase{"OtherGas", 2, 5, {}, {}}),
    [](const testing::TestParamInfo<UserGasCase>& info) { return info.param.Name; });

// The window never reads the worker's link: the flags it shows come with the message.
TEST_F(RepliesTest, ASerialErrorTakesTheFlagsItCarries) {
    for (uint32_t flags :
         {kSerialErrorTimeout, kSerialErrorChecksum, kSerialErrorTimeout | kSerialErrorChecksum}) {
        SerialPortErrors = 0;
        TryingToRecoverFromSerialError = 0;
        WindowProc(window_.get(), MSG_SERIAL_ERROR, 0, static_cast<intptr_t>(flags));
        EXPECT_EQ(SerialPortErrors, flags);
        EXPECT_EQ(TryingToRecoverFromSerialError, 1);
    }
}

}  // namespace
