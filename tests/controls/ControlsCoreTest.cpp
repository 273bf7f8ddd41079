// The windows and dialogs together with the application core: a burst of slider or button
// changes becomes one instrument command, and Disconnect cancels an open settings dialog.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QSlider>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/AppState.h"
#include "app/FlowAvg.h"
#include "app/LegacyApp.h"
#include "app/LegacyAppDisplay.h"
#include "app/MainWindow.h"
#include "app/SetPointEntry.h"
#include "app/SoftStart.h"
#include "app/WaitUntil.h"
#include "app/WindowUtils.h"
#include "controls/ControlsTestSupport.h"
#include "platform/Messages.h"
#include "platform/WindowGeometry.h"
#include "resources/Menus.h"
#include "worker/SerialCmdQ.h"

namespace {

// Longer than the 50 and 100 ms send delays, with room for a busy machine.
constexpr int kSettleMs = 600;

std::vector<std::string> QueuedCommands() {
    std::vector<std::string> commands;
    ThreadMsg taken;
    while (DequeueThreadMsg(&taken)) {
        commands.emplace_back(taken.Command);
    }
    return commands;
}

class ControlsWithCore : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetAppState();
        ClearMsgQueue();
        window_ = std::make_unique<MainWindow>();
        MainWindowHandle = window_.get();
    }
    void TearDown() override {
        CloseFlowAvgDlg();
        CloseSetPointDlg();
        ClearMsgQueue();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        MainWindowHandle = nullptr;
        window_.reset();
    }

    std::unique_ptr<MainWindow> window_;
};

TEST_F(ControlsWithCore, SliderBurstSendsOneFlowAverageCommandWithTheLastCount) {
    ShowFlowAvgDlg(window_.get(), 20, "Meter On ttyS0");
    auto* slider = Item<QSlider>(FlowAvgWin, IDC_FLOW_AVG_SLIDER);
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(slider, Qt::Key_Up);
    }
    QTest::qWait(kSettleMs);
    EXPECT_EQ(QueuedCommands(), std::vector<std::string>{"S30=25\r"});
    EXPECT_EQ(FlowAvg, 25);
}

TEST_F(ControlsWithCore, ButtonBurstSendsOneSetpointCommandWithTheLastValue) {
    ThisIsController = 1;
    ShowSetPointDlg(window_.get(), 0.0f, 100.0f, "Controller On ttyS0");
    for (const int percent : {30, 40, 50}) {
        Item<QPushButton>(SetPointWin, IDC_SETPOINT_PERCENT_BASE + percent)->click();
    }
    QTest::qWait(kSettleMs);
    EXPECT_EQ(QueuedCommands(), std::vector<std::string>{"V5=50.000000\r"});
}

// Changes spread over time, not only bursts: each change starts the 50 ms send delay afresh, so
// a slider dragged slowly or a script sending every 30 ms puts one setpoint on the wire, the
// last, once the changes stop. Time passes here without events being handled, so the delay
// cannot run out in between, however busy the machine.
TEST_F(ControlsWithCore, EverySetpointChangeStartsTheSendDelayAfresh) {
    ThisIsController = 1;
    constexpr auto kMostOfTheDelay = std::chrono::milliseconds(45);
    WindowProc(window_.get(), MSG_SETPOINT_CHANGED, 0, FloatToLParam(30.0f));
    QTimer* delay = nullptr;
    for (QTimer* timer : window_->findChildren<QTimer*>()) {
        if (timer->isActive() && timer->interval() == 50) {
            delay = timer;
        }
    }
    ASSERT_NE(delay, nullptr);
    for (const float percent : {35.0f, 40.0f, 45.0f}) {
        std::this_thread::sleep_for(kMostOfTheDelay);
        WindowProc(window_.get(), MSG_SETPOINT_CHANGED, 0, FloatToLParam(percent));
        // Without a fresh start at most 5 ms would be left.
        EXPECT_GT(delay->remainingTime(), 5) << percent;
    }
    QTest::qWait(kSettleMs);
    EXPECT_EQ(QueuedCommands(), std::vector<std::string>{"V5=45.000000\r"});
}

TEST_F(ControlsWithCore, DisconnectCancelsAnOpenSettingsDialog) {
    float rate = 2.5f;
    int enabled = 1;
    WhenOpen(&SoftStartDlg, [this](QDialog* dialog) {
        TypeOver(Edit(dialog, IDC_SOFT_START_RATE), "40");
        CloseWindowsAndStopThread(window_.get());
    });
    EXPECT_EQ(ConfigSoftStart(window_.get(), &rate, &enabled), 0);
    EXPECT_EQ(rate, 2.5f);
    EXPECT_EQ(SoftStartDlg, nullptr);
}

// The setpoint window follows the range that the active gas's information brings: its buttons,
// unit label and shown setpoint are in the new full scale and units as soon as they arrive.
struct RangeCase {
    const char* Name;
    bool InUnits;
    float FullScaleNow;                // the window was laid out for 10 sccm
    std::vector<std::string> Buttons;  // 100 % to 0 %
    const char* Label;
    const char* Shown;  // the setpoint of 50 %
};

class SetPointFollowsRange : public ControlsWithCore,
                             public ::testing::WithParamInterface<RangeCase> {
  protected:
    // The last reply of the active-gas queries, with the worker's answers stored.
    void GasInfoArrives(float fullScale, const char* units) {
        FullScaleFlow = fullScale;
        std::snprintf(GasUnits, sizeof GasUnits, "%s\r\n", units);
        std::snprintf(GasSymbol, sizeof GasSymbol, "N2\r\n");
        WindowProc(window_.get(), MSG_FULL_SCALE_REPLY, 0, 0);
    }
    static std::vector<std::string> ButtonTexts() {
        std::vector<std::string> texts;
        for (int percent = 100; percent >= 0; percent -= 10) {
            texts.push_back(Item<QPushButton>(SetPointWin, IDC_SETPOINT_PERCENT_BASE + percent)
                                ->text()
                                .toStdString());
        }
        return texts;
    }
};

TEST_P(SetPointFollowsRange, WhenTheActiveGasInformationArrives) {
    const RangeCase& c = GetParam();
    ThisIsController = 1;
    ShowFlowDisplayInUnits = c.InUnits ? 1 : 0;
    SystemState.SetPoint = 50.0f;
    GasInfoArrives(10.0f, "sccm");
    WindowProc(window_.get(), WM_COMMAND, IDM_SETPOINT, 0);
    ASSERT_NE(SetPointWin, nullptr);

    GasInfoArrives(c.FullScaleNow, "SLM");
    EXPECT_EQ(ButtonTexts(), c.Buttons);
    EXPECT_EQ(Item<QLabel>(SetPointWin, IDC_SETPOINT_UNITS)->text().toStdString(), c.Label);
    EXPECT_EQ(TextOf(Edit(SetPointWin, IDC_SETPOINT_EDIT)), c.Shown);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SetPointFollowsRange,
    ::testing::Values(
        RangeCase{"UnitsFullScaleChanged",
                  true,
                  250.0f,
                  {"250.0", "225.0", "200.0", "175.0", "150.0", "125.0", "100.0", "75.0", "50.0",
                   "25.0", "0.0"},
                  "SLM",
                  "125.0"},
        RangeCase{"UnitsFullScaleUnchanged",
                  true,
                  10.0f,
                  {"10.00", "9.00", "8.00", "7.00", "6.00", "5.00", "4.00", "3.00", "2.00", "1.00",
                   "0.00"},
                  "SLM",
                  "5.00"},
        RangeCase{"PercentFullScaleChanged",
                  false,
                  250.0f,
                  {"100%", "90%", "80%", "70%", "60%", "50%", "40%", "30%", "20%", "10%", "0%"},
                  "%",
                  "50.00"},
        RangeCase{"PercentFullScaleUnchanged",
                  false,
                  10.0f,
                  {"100%", "90%", "80%", "70%", "60%", "50%", "40%", "30%", "20%", "10%", "0%"},
                  "%",
                  "50.00"}),
    [](const auto& info) { return std::string(info.param.Name); });

// A configuration that reopens the window in units mode opens it before the first gas
// information has arrived: the default full scale and no units. The first range replaces both.
TEST_F(ControlsWithCore, SetPointWindowOpenedBeforeTheFirstRangeTakesIt) {
    ThisIsController = 1;
    ShowFlowDisplayInUnits = 1;
    GetFormatInfo(FullScaleFlow, 1, FlowFormatBuff, &NumFlowDecimalPlaces);
    WindowProc(window_.get(), WM_COMMAND, IDM_SETPOINT, 0);
    ASSERT_NE(SetPointWin, nullptr);
    EXPECT_EQ(Item<QPushButton>(SetPointWin, IDC_SETPOINT_PERCENT_BASE + 100)->text(), "100.0");

    FullScaleFlow = 10.0f;
    std::snprintf(GasUnits, sizeof GasUnits, "SLM\r\n");
    std::snprintf(GasSymbol, sizeof GasSymbol, "N2\r\n");
    WindowProc(window_.get(), MSG_FULL_SCALE_REPLY, 0, 0);
    EXPECT_EQ(Item<QPushButton>(SetPointWin, IDC_SETPOINT_PERCENT_BASE + 100)->text(), "10.00");
    EXPECT_EQ(Item<QPushButton>(SetPointWin, IDC_SETPOINT_PERCENT_BASE)->text(), "0.00");
    EXPECT_EQ(Item<QLabel>(SetPointWin, IDC_SETPOINT_UNITS)->text(), "SLM");
}

// On a controller the setpoint can be entered only while its source is digital: a board state
// reporting the analog source closes the window and keeps its place, one reporting the digital
// source brings it back there. Closed by the user, it stays closed.
struct SetpointSourceCase {
    const char* Name;
    int DeviceId;
    void (*Analog)();
    void (*Digital)();
};

void PrintTo(const SetpointSourceCase& c, std::ostream* out) {
    *out << c.Name;
}

class SetpointSourceSwitch : public ControlsWithCore,
                             public ::testing::WithParamInterface<SetpointSourceCase> {
  protected:
    void BoardState() {
        WindowProc(window_.get(), MSG_BOARD_STATE_REPLY, 0,
                   reinterpret_cast<intptr_t>(&TempSystemState));
        QCoreApplication::sendPostedEvents(window_.get());  // a reopening is a posted command
    }
};

TEST_P(SetpointSourceSwitch, ClosesTheWindowAndReopensItWhereItWas) {
    const SetpointSourceCase& c = GetParam();
    ThisIsController = 1;
    DeviceID = c.DeviceId;
    c.Digital();
    BoardState();
    WindowProc(window_.get(), WM_COMMAND, IDM_SETPOINT, 0);
    ASSERT_NE(SetPointWin, nullptr);
    qobject_cast<QWidget*>(SetPointWin)->move(400, 300);

    c.Analog();
    BoardState();
    EXPECT_EQ(SetPointWin, nullptr);
    EXPECT_EQ(SetPointDlgActive, 0);
    EXPECT_EQ(SetPointWinX, 400);
    EXPECT_EQ(SetPointWinY, 300);
    BoardState();
    EXPECT_EQ(SetPointWin, nullptr);

    c.Digital();
    BoardState();
    ASSERT_NE(SetPointWin, nullptr);
    EXPECT_EQ(SetPointDlgActive, 1);
    int x = 0;
    int y = 0;
    GetSetPointDlgPosition(&x, &y);
    EXPECT_EQ(x, 400);
    EXPECT_EQ(y, 300);

    qobject_cast<QWidget*>(SetPointWin)->close();
    QCoreApplication::sendPostedEvents(window_.get());
    EXPECT_EQ(SetPointDlgActive, 0);
    c.Analog();
    BoardState();
    c.Digital();
    BoardState();
    EXPECT_EQ(SetPointWin, nullptr);
    EXPECT_EQ(SetPointDlgActive, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, SetpointSourceSwitch,
    ::testing::Values(
        // The setpoint-mode word of the board state (1 analog, 2 digital).
        SetpointSourceCase{"ModeWord", 2, [] { TempSystemState.SetpointMode = 1; },
                           [] { TempSystemState.SetpointMode = 2; }},
        // The legacy model: the source bits of the valve configuration word.
        SetpointSourceCase{"LegacyConfigWord", 3, [] { MFC_Config = 0x86; },
                           [] { MFC_Config = 0x46; }}),
    [](const ::testing::TestParamInfo<SetpointSourceCase>& info) { return info.param.Name; });

// The command window, opened from the View menu with no place of its own, or reopened at a
// remembered place that lies over the digits: beside the main window either way, never over them.
TEST_F(ControlsWithCore, TheCommandWindowOpensClearOfTheDigits) {
    ScreenWidth = ScreenWidthPixels();
    ScreenHeight = ScreenHeightPixels();
    FullScaleFlow = 100.0f;
    GetFormatInfo(FullScaleFlow, 1, FlowFormatBuff, &NumFlowDecimalPlaces);
    ThisIsController = 1;
    window_->SetMenu(MenuResource::KRV740CONTROLLER);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    window_->move(20, 40);
    window_->SetClientSize(300, 200);
    // Laid out for a controller at that height: its setpoint rows below the flow's.
    ASSERT_TRUE(
        WaitUntil([] { return SetPointDigitRect.Bottom > 150 && FlowDigitRect.Width() > 100; }));
    QCoreApplication::processEvents();
    const QRect digits = ToQRect(FlowLabelRect)
                             .united(ToQRect(SetPointDigitRect))
                             .translated(window_->centralWidget()->mapToGlobal(QPoint(0, 0)));
    for (const bool remembered : {false, true}) {
        SCOPED_TRACE(remembered ? "remembered over the digits" : "no place of its own");
        if (remembered) {
            CmdWinX = digits.center().x();
            CmdWinY = digits.center().y();
            CmdWinWidth = 300;
            CmdWinHeight = 200;
        }
        WindowProc(window_.get(), WM_COMMAND, IDM_COMMAND_WINDOW, 0);
        ASSERT_NE(CmdWin, nullptr);
        QCoreApplication::processEvents();
        EXPECT_FALSE(static_cast<QWidget*>(CmdWin)->frameGeometry().intersects(digits));
        WindowProc(window_.get(), WM_COMMAND, IDM_COMMAND_WINDOW, 0);  // closes it
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

}  // namespace
