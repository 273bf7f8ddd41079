// The main window's display: layout from the client height (with fixed text metrics), the
// information texts and colours, the strip's lines, margin and tooltip, the digits (grey while
// stale), and screenshots of a controller, a meter and the strip's states.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QImage>
#include <QMenuBar>
#include <QTest>
#include <QToolTip>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/AppState.h"
#include "app/InstrumentWatch.h"
#include "app/LegacyApp.h"
#include "app/LegacyAppDisplay.h"
#include "app/MainWindow.h"
#include "app/TestWindowProc.h"
#include "app/WaitUntil.h"
#include "platform/Messages.h"
#include "platform/PostedMessageRecorder.h"
#include "platform/TextMetrics.h"
#include "platform/WindowGeometry.h"
#include "worker/WorkerThread.h"

namespace {

// Fixed metrics: every character is half as wide as the font's line is high.
int HalfHeightPerChar(const QFont& font, const QString& text) {
    // Width is the font's line height times the character count, halved, with the multiplication
    // first so odd products round down only once: the six-character sample "888888" in a 132-pixel
    // font measures 132 * 6 / 2 = 396, the digit width the layout expectations below are built on.
    return QFontMetrics(font).height() * static_cast<int>(text.size()) / 2;
}

// The share of the area's pixels that have the colour.
double ColourShare(const QImage& image, const QRect& area, const QColor& colour) {
    // Counts exact colour matches only, so anti-aliased edge pixels never count; the loops run
    // from top to bottom and left to right inclusive, which covers the same pixels as width() *
    // height().
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            count += image.pixelColor(x, y) == colour ? 1 : 0;
        }
    }
    // An empty area gives 0.0 rather than dividing by zero.
    return area.isEmpty() ? 0.0 : static_cast<double>(count) / (area.width() * area.height());
}

// The worker's flags live in the shared ThreadParams, and the display reads them; a test that sets
// them directly must not leave them set for the next one, so both SetUp and TearDown clear them.
void ResetThreadFlags() {
    ThreadParams.Connected = 0;
    ThreadParams.ConnectFailed = 0;
    ThreadParams.SimulatedMode = 0;
}

// A shown main window whose test procedure does what the application does on size and paint.
class DisplayTest : public ::testing::Test {
  protected:
    // The order matters: state and flags are reset, and fixed metrics are installed, before the
    // window exists. Its construction and first layout then already measure with
    // HalfHeightPerChar. The huge ScreenWidth keeps the digit-shrinking loop idle unless a test
    // lowers it.
    void SetUp() override {
        ResetAppState();
        ResetThreadFlags();
        ResetTestProcs();
        // The previous measuring function is kept so TearDown can restore it, and Screenshot uses
        // it to return to real measurement.
        previousMetrics_ = SetTextWidthFunction(HalfHeightPerChar);
        ScreenWidth = 100000;
        std::snprintf(FlowFormatBuff, sizeof FlowFormatBuff, "888888");
        // The window is registered as the main window handle because the application code reached
        // through it addresses the main window by that global.
        window_ = std::make_unique<MainWindow>();
        MainWindowHandle = window_.get();
    }
    // This undoes SetUp in the reverse order, and the window is destroyed while the fixed metrics
    // are still in place.
    void TearDown() override {
        // SetpointWindowHearsOnlyChanges installs an updater that captures locals of the test body
        // by reference. Clearing it first stops any later display update from calling into a dead
        // stack frame.
        SetSetPointWindowUpdater({});
        window_.reset();
        SetTextWidthFunction(previousMetrics_);
        ResetTestProcs();
        ResetThreadFlags();
        ResetAppState();
    }

    // WM_SIZE and WM_PAINT as the application handles them.
    void ActLikeTheApplication() {
        // On WM_SIZE the labels and digits are laid out before the main window's width is fitted
        // to them, because the width is taken from the digit rectangles. WM_PAINT redraws the
        // information strip.
        TestWindowProcAction = [](WindowHandle window, uint32_t message, uintptr_t, intptr_t) {
            if (message == WM_SIZE) {
                AdjustLabelAndDigitWindows(window);
                AdjustMainWindowWidth(window);
            } else if (message == WM_PAINT) {
                UpdateInformationWindow(static_cast<MainWindow*>(window)->Context());
            }
        };
    }

    // Client sizes arrive asynchronously from the window system, so the height is waited for
    // before it is checked. The ASSERT only ends this helper, not the calling test.
    void ShowWithClientSize(int width, int height) {
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        window_->SetClientSize(width, height);
        // The WaitUntil result is ignored here; the EXPECT below reports a time-out with the
        // actual height.
        WaitUntil([&] { return window_->ClientSize().height() == height; });
        EXPECT_EQ(window_->ClientSize().height(), height);
    }

    std::unique_ptr<MainWindow> window_;
    TextWidthFunction previousMetrics_;
};

// A controller at 360 pixels gets the same row heights as a meter at 200, because the two set
// point rows add 28 + 132 = 160 pixels.
TEST_F(DisplayTest, ControllerLayoutFromClientHeight) {
    ThisIsController = 1;
    ShowWithClientSize(500, 360);
    AdjustLabelAndDigitWindows(window_.get());

    EXPECT_EQ(InfoWinFontHeight, 36);
    EXPECT_EQ(LabelFontHeight, 28);
    EXPECT_EQ(BigDigitFontHeight, 132);
    // 396: the six 8s of FlowFormatBuff at half the 132-pixel height each; the digits start at x =
    // 10, so they end at 406.
    const int w = 132 * 6 / 2;  // six 8s in the digit font
    EXPECT_EQ(InfoWinRect.Bottom, 36);
    EXPECT_EQ(FlowLabelRect.Top, 36);
    EXPECT_EQ(FlowLabelRect.Bottom, 64);
    EXPECT_EQ(FlowDigitRect.Left, 10);
    EXPECT_EQ(FlowDigitRect.Right, w + 10);
    // The rows stack with no gap, each Bottom being the next Top: 36 for the strip, + 28 label =
    // 64, + 132 digits = 196.
    EXPECT_EQ(FlowDigitRect.Bottom, 196);
    EXPECT_EQ(SetPointLabelRect.Top, 196);
    EXPECT_EQ(SetPointLabelRect.Bottom, 224);
    EXPECT_EQ(SetPointDigitRect.Top, 224);
    // Then 196 + 28 = 224 and 224 + 132 = 356, which leaves 4 of the 360 client pixels unused.
    EXPECT_EQ(SetPointDigitRect.Bottom, 356);
}

TEST_F(DisplayTest, MeterLayoutHasNoSetpointRows) {
    ThisIsController = 0;
    ShowWithClientSize(500, 200);
    AdjustLabelAndDigitWindows(window_.get());

    // Of the 200 client pixels: 18 % is 36, 14 % is 28 and 66 % is 132, which again ends the
    // digits at 196.
    EXPECT_EQ(InfoWinRect.Height(), 36);     // 18 %
    EXPECT_EQ(FlowLabelRect.Height(), 28);   // 14 %
    EXPECT_EQ(FlowDigitRect.Height(), 132);  // 66 %
    EXPECT_EQ(FlowDigitRect.Bottom, 196);
    EXPECT_EQ(SetPointLabelRect.Height(), 0);
    EXPECT_EQ(SetPointDigitRect.Height(), 0);
}

TEST_F(DisplayTest, PercentModeSizesBySevenCharacterSample) {
    ShowFlowDisplayInUnits = 0;
    ShowWithClientSize(500, 200);
    AdjustLabelAndDigitWindows(window_.get());
    // With ShowFlowDisplayInUnits off the digits are sized by a seven-character sample: 132 * 7 /
    // 2 = 462 pixels wide.
    EXPECT_EQ(FlowDigitRect.Width(), 132 * 7 / 2);
}

TEST_F(DisplayTest, DigitsShrinkUntilTheyFitTheScreen) {
    ShowWithClientSize(500, 200);
    ScreenWidth = 300;
    AdjustLabelAndDigitWindows(window_.get());
    // With 19 pixels of frame and margin, the digits must fit within the 300-pixel screen. They
    // may also be at most 6 pixels narrower than it, so the loop must stop at the first size that
    // fits rather than shrink further; the label and strip fonts shrink along with the digits.
    EXPECT_LT(FlowDigitRect.Width() + 19, ScreenWidth);
    EXPECT_GE(FlowDigitRect.Width() + 19, ScreenWidth - 3 * 2);  // stopped at the first fit
    EXPECT_LT(LabelFontHeight, 28);
    EXPECT_LT(InfoWinFontHeight, 36);
}

TEST_F(DisplayTest, ShrinkingEndsOnAnAbsurdlyNarrowScreen) {
    ShowWithClientSize(500, 200);
    ScreenWidth = 5;
    // At a 5-pixel screen nothing fits, so the loop must end at a digit font height of 1 instead
    // of reaching zero or running forever, and the label height must not go negative.
    AdjustLabelAndDigitWindows(window_.get());
    EXPECT_EQ(BigDigitFontHeight, 1);
    EXPECT_GE(LabelFontHeight, 0);
}

TEST_F(DisplayTest, SizeMessagesSettleOnDigitWidth) {
    ActLikeTheApplication();
    ShowWithClientSize(500, 200);
    // 396 pixels of digits plus 10 pixels of margin on each side make the expected client width of
    // 416.
    const int w = 132 * 6 / 2;
    // Settled: the window at the digits' width and the strip, laid out by the size message that
    // follows the resize, across it. A slow machine may show the one before the other.
    WaitUntil(
        [&] { return window_->ClientSize().width() == w + 20 && InfoWinRect.Right == w + 20; });
    EXPECT_EQ(window_->ClientSize().width(), w + 20);
    EXPECT_EQ(InfoWinRect.Right, w + 20);  // the strip spans the client width
    // The drawing canvas must follow the client size, or drawing would be clipped or the canvas
    // would be stretched.
    EXPECT_EQ(window_->Context().Canvas->size(), window_->ClientSize());
}

// The width follows the height: a tall drag must not take the window off the screen. Its
// height is cut to the screen below its top, and it ends inside the screen with the width its
// digits need.
TEST_F(DisplayTest, ResizedTallItStaysOnTheScreen) {
    ActLikeTheApplication();
    ShowWithClientSize(300, 200);
    // The screen area holding the window's centre, so the frame is checked against the screen it
    // actually lies on.
    const QRect area = ScreenAreaAt(window_->frameGeometry().center());
    ScreenWidth = area.width();
    const int top = area.top() + area.height() / 8;
    window_->move(area.left() + 10, top);
    // A client as tall as the whole area, with the window's top one eighth down, would run off the
    // bottom of the screen unless the resize is cut.
    window_->SetClientSize(300, area.height());
    const auto settled = [&] {
        const QRect frame = window_->frameGeometry();
        // Settled means the whole frame lies inside the area and the width again equals the
        // digits' right edge plus the 10-pixel margin.
        return area.contains(frame) && window_->ClientSize().width() == FlowDigitRect.Right + 10;
    };
    EXPECT_TRUE(WaitUntil(settled));
    const QRect frame = window_->frameGeometry();
    EXPECT_TRUE(area.contains(frame))
        << frame.x() << "," << frame.y() << " " << frame.width() << " x " << frame.height();
    EXPECT_EQ(frame.top(), top) << "it keeps its place";
    EXPECT_EQ(frame.bottom(), area.bottom()) << "as tall as the screen below it allows";
    EXPECT_EQ(window_->ClientSize().width(), FlowDigitRect.Right + 10);
}

// The window starts as a meter at 200 pixels and becomes a controller. It must grow by the two set
// point rows, 160 pixels, while keeping the position it had, which WinStartX and WinStartY record.
TEST_F(DisplayTest, ControllerGrowsForSetpointRowsAtItsPlace) {
    ShowWithClientSize(500, 200);
    WindowRect before;
    ASSERT_TRUE(GetWindowRect(window_.get(), &before));
    ThisIsController = 1;
    AdjustLabelAndDigitWindows(window_.get());
    AdjustMainWindowSize(window_.get());
    WaitUntil([&] { return window_->ClientSize().height() == 200 + 160; });
    EXPECT_EQ(window_->ClientSize().height(), 200 + 160);
    EXPECT_EQ(WinStartX, before.Left);
    EXPECT_EQ(WinStartY, before.Top);
}

TEST_F(DisplayTest, SavedHeightWinsOverGrowth) {
    ShowWithClientSize(500, 200);
    // A height the user saved (321, the outer window height that GetWindowRect reports) is used
    // instead of the computed growth.
    UserWinHeight = 321;
    AdjustMainWindowSize(window_.get());
    WindowRect after;
    EXPECT_TRUE(
        WaitUntil([&] { return GetWindowRect(window_.get(), &after) && after.Height() == 321; }));
}

// One row of the information-text table: the name that becomes the test's name, the state shown,
// and the expected text and buffer, which picks the colour.
struct InfoCase {
    const char* Name;
    InformationInputs Inputs;
    const char* Text;
    int BufferSelect;
};

// A connected state whose gas info is always "100.0 sccm of N2", so every connected text begins
// with that range.
InformationInputs Connected(uint16_t alarms, bool controller = false, uint16_t valve = 0,
                            int mode = 0, bool logging = false) {
    InformationInputs in;
    in.Connected = true;
    in.Controller = controller;
    in.AlarmBits = alarms;
    in.ValveStatus = valve;
    in.ValveMode = mode;
    in.Logging = logging;
    in.GasInfo = "100.0 sccm of N2";
    return in;
}

InformationInputs NotConnected(bool recovering, uint32_t errors, bool failed) {
    InformationInputs in;
    in.Recovering = recovering;
    in.SerialErrors = errors;
    in.ConnectFailed = failed;
    return in;
}

// After the reconnection's time: the last attempt failed, and the lost port is watched.
InformationInputs Watching(const char* port) {
    // A failed attempt with no serial errors, to which the watched port is added.
    InformationInputs in = NotConnected(false, 0, true);
    in.WatchedPort = port;
    return in;
}

// The alarm bits 0x0041 are set here, as in DownstreamBridgeOverLowFlow. The table expects the
// simulated text in the normal buffer, so the simulated state must show none of them.
InformationInputs Simulated() {
    InformationInputs in;
    in.Simulated = true;
    in.Connected = true;
    in.AlarmBits = 0x0041;
    return in;
}

class InformationTextTable : public ::testing::TestWithParam<InfoCase> {};

TEST_P(InformationTextTable, TextAndColour) {
    const InfoCase& c = GetParam();
    const InformationText info = ComposeInformationText(c.Inputs);
    EXPECT_STREQ(info.Text, c.Text);
    EXPECT_EQ(info.BufferSelect, c.BufferSelect);
}

// The plain connected text; it ends in a space, and alarm texts start with one.
constexpr const char* kRange = "Range 100.0 sccm of N2 ";

// In the table below, 0x0041 and 0x80C0 both give the error buffer while 0x0006 gives the warning
// buffer. A closed valve (0x10) shows only on a controller in mode 2, and not in mode 1 or on a
// meter. A recovering state outranks serial errors 1, 3 and 2, and a failure with none of these
// reads "ERROR -- Not Connected".
INSTANTIATE_TEST_SUITE_P(
    States, InformationTextTable,
    ::testing::Values(
        InfoCase{"Normal", Connected(0), kRange, kNormalBuffer},
        InfoCase{"DownstreamBridgeOverLowFlow", Connected(0x0041),
                 " Range 100.0 sccm of N2  ... Invalid Downstream Bridge Current ...",
                 kErrorBuffer},
        InfoCase{"ControlBoardFailureLast", Connected(0x80C0),
                 " Range 100.0 sccm of N2  ... System Failure, Lost Communication with Control "
                 "Board ...",
                 kErrorBuffer},
        InfoCase{"HighFlowOverTracking", Connected(0x0006),
                 " Range 100.0 sccm of N2  ... High Flow Alarm ...", kWarningBuffer},
        InfoCase{"ValveClosedHiddenInAuto", Connected(0, true, 0x10, 1), kRange, kNormalBuffer},
        InfoCase{"ValveClosedInHold", Connected(0, true, 0x10, 2),
                 " Range 100.0 sccm of N2  ... VALVE CLOSED ...", kWarningBuffer},
        InfoCase{"ValveOnMeterIgnored", Connected(0, false, 0x30, 2), kRange, kNormalBuffer},
        InfoCase{"OverrideBeforePosition", Connected(0x0001, true, 0x0035, 0),
                 " Range 100.0 sccm of N2  ... A/D Override Shut ...", kWarningBuffer},
        InfoCase{"LatchedOpenLast", Connected(0x0002, true, 0x0040, 0),
                 " Range 100.0 sccm of N2  ... VALVE MANUAL ...", kWarningBuffer},
        InfoCase{"LatchedOpenOnMeter", Connected(0x000A),
                 " Range 100.0 sccm of N2  ... Valve Latched Open ...", kWarningBuffer},
        InfoCase{"Logging", Connected(0, false, 0, 0, true),
                 " Range 100.0 sccm of N2 ... Logging Active ... ", kNormalBuffer},
        InfoCase{"LoggingWithError", Connected(0x0080, false, 0, 0, true),
                 " Range 100.0 sccm of N2 ... Logging Active ... Invalid Upstream Bridge "
                 "Current ...",
                 kErrorBuffer},
        InfoCase{"Recovering", NotConnected(true, 1, true), "Attempting to Re-Connect",
                 kErrorBuffer},
        InfoCase{"Timeout", NotConnected(false, 3, true), "Serial Timeout Error", kErrorBuffer},
        InfoCase{"Checksum", NotConnected(false, 2, true), "Serial Checksum Error", kErrorBuffer},
        InfoCase{"ConnectFailed", NotConnected(false, 0, true), "ERROR -- Not Connected",
                 kErrorBuffer},
        // Before a first connection and after a Disconnect alike.
        InfoCase{"NothingWentWrong", NotConnected(false, 0, false),
                 "Not connected: Operation > Connect...", kNormalBuffer},
        InfoCase{"Watching", Watching("/dev/ttyUSB0"),
                 "Watching for the instrument on /dev/ttyUSB0 ...", kErrorBuffer},
        InfoCase{"Simulated", Simulated(), "500 sccm of N2", kNormalBuffer}),
    [](const ::testing::TestParamInfo<InfoCase>& info) { return std::string(info.param.Name); });

TEST(InformationColour, FollowsTheBuffer) {
    // The buffer alone picks the colour: red for errors, yellow for warnings and grey-green for
    // normal text.
    EXPECT_EQ(InformationColour(kErrorBuffer), qRgb(255, 0, 0));
    EXPECT_EQ(InformationColour(kWarningBuffer), qRgb(255, 255, 0));
    EXPECT_EQ(InformationColour(kNormalBuffer), qRgb(190, 200, 190));
}

// Ten pixels a character whatever the font: a strip 220 wide holds 20 between its margins.
int TenPerChar(const QFont&, const QString& text) {
    // Width grows by exactly 10 per character, so the 20-character "Range 2000 SCCM of N" fills
    // the room exactly and one more character forces a break.
    return 10 * static_cast<int>(text.size());
}

// In the expected lines, the third number equals the whole height for one line, half of 40 for two
// lines, and 19 for the low strip.
struct StripCase {
    const char* Name;
    const char* Text;
    int Height;
    StripLines Expected;
};

class StripLayout : public ::testing::TestWithParam<StripCase> {
  protected:
    // Installed per case and restored after it, so each layout case measures with TenPerChar
    // alone.
    void SetUp() override { previous_ = SetTextWidthFunction(TenPerChar); }
    void TearDown() override { SetTextWidthFunction(previous_); }
    TextWidthFunction previous_;
};

TEST_P(StripLayout, WholeOnOneOrTwoLinesElseShortened) {
    const StripCase& c = GetParam();
    EXPECT_EQ(LayOutStripText(QString::fromUtf8(c.Text), 220, c.Height), c.Expected);
}

// The cases cover the following: a text that fits stays on one line; one character too many breaks
// at the last word boundary; a break follows a "..." separator; a text too long for two lines ends
// its second line in an ellipsis; a single word longer than a line breaks at 20 characters; and a
// 19-pixel strip holds only one line, shortened with an ellipsis.
INSTANTIATE_TEST_SUITE_P(
    Texts, StripLayout,
    ::testing::Values(
        StripCase{"FitsOnOneLine", "Range 100.0 sccm", 40, {"Range 100.0 sccm", "", 40}},
        StripCase{"ExactlyTheRoom", "Range 2000 SCCM of N", 40, {"Range 2000 SCCM of N", "", 40}},
        StripCase{"OneTooManyBreaksBetweenWords",
                  "Range 2000 SCCM of N2",
                  40,
                  {"Range 2000 SCCM of", "N2", 20}},
        StripCase{"BreaksAfterTheSeparator",
                  "Range 10 sccm ... High Flow Alarm ...",
                  40,
                  {"Range 10 sccm ...", "High Flow Alarm ...", 20}},
        StripCase{"TooLongForTwoLinesEndsInAnEllipsis",
                  "Watching for the instrument on /dev/serial/by-id/usb-FTDI-if00 ...",
                  40,
                  {"Watching for the", "instrument on /dev/\u2026", 20}},
        StripCase{"OneLongWordBreaksWhereTheLineEnds",
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
                  40,
                  {"ABCDEFGHIJKLMNOPQRST", "UVWXYZ", 20}},
        StripCase{"LowStripShortensOneLine",
                  "Range 2000 SCCM of N2",
                  19,
                  {"Range 2000 SCCM of\u2026", "", 19}}),
    [](const ::testing::TestParamInfo<StripCase>& info) { return std::string(info.param.Name); });

// Every state's text is laid out anew, and the timer stays slow: nothing on the strip moves.
TEST_F(DisplayTest, StripTimerStaysSlowForAnyText) {
    ShowWithClientSize(400, 200);
    AdjustLabelAndDigitWindows(window_.get());
    AdjustMainWindowWidth(window_.get());
    // A port name far wider than the strip, so the text must be laid out over two lines and
    // shortened.
    BeginInstrumentWatch("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    // The timer procedure redraws the strip on each TIMER_INFO_AREA tick, as the application does,
    // and TestTimerProcIds records each tick.
    TestTimerProcAction = [this](WindowHandle, uintptr_t id) {
        if (id == TIMER_INFO_AREA) {
            UpdateInformationWindow(window_->Context());
        }
    };
    UpdateInformationWindow(window_->Context());
    EXPECT_TRUE(IsTimerRunning(window_.get(), TIMER_INFO_AREA));
    QElapsedTimer clock;
    clock.start();
    // There are two ticks, waited for up to 10 seconds. They must take at least two slow
    // intervals, with 50 ms of slack for timer granularity, so a long text never switches the
    // strip to a faster timer.
    EXPECT_TRUE(WaitUntil([&] { return TestTimerProcIds.size() >= 2; }, 10000));
    EXPECT_GE(clock.elapsed(), 2 * static_cast<qint64>(kInfoAreaSlowMs) - 50);
    KillTimer(window_.get(), TIMER_INFO_AREA);
    EndInstrumentWatch();
}

TEST_F(DisplayTest, ErrorStripIsRed) {
    ActLikeTheApplication();
    ShowWithClientSize(400, 200);
    ThreadParams.Connected = 1;
    // Connected with 0x0041 gives the error buffer, according to the table above.
    SystemState.AlarmBits = 0x0041;
    std::snprintf(GasInfo, sizeof GasInfo, "100.0 sccm of N2");
    UpdateInformationWindow(window_->Context());
    const QImage canvas = window_->Context().Canvas->toImage();
    EXPECT_GT(ColourShare(canvas, ToQRect(InfoWinRect), QColor(255, 0, 0)), 0.5);
    // InfoWinRect.Bottom is the first row below the strip (the labels start there), and it must
    // keep its grey rather than being painted red.
    EXPECT_EQ(canvas.pixelColor(InfoWinRect.Right - 1, InfoWinRect.Bottom), QColor(200, 200, 200));
    // Drawing the strip starts its timer, which is stopped so that no tick runs after the test.
    KillTimer(window_.get(), TIMER_INFO_AREA);
}

TEST_F(DisplayTest, SetpointWindowHearsOnlyChanges) {
    ActLikeTheApplication();
    ThisIsController = 1;
    ShowWithClientSize(400, 360);
    int updates = 0;
    float last = 0.0f;
    SetSetPointWindowUpdater([&](float setpoint) {
        ++updates;
        last = setpoint;
    });
    SetPointDlgActive = 1;
    // LastSetpoint equal to the current set point means there is no change, so the open set point
    // window must not be called.
    LastSetpoint = 50.0f;
    SystemState.SetPoint = 50.0f;
    UpdateDisplay(window_->Context());
    EXPECT_EQ(updates, 0);
    SystemState.SetPoint = 50.5f;
    UpdateDisplay(window_->Context());
    // A second update with the same 50.5 must not call again: one change gives one call.
    UpdateDisplay(window_->Context());
    EXPECT_EQ(updates, 1);
    EXPECT_FLOAT_EQ(last, 50.5f);
}

TEST_F(DisplayTest, TotalizerReceivesTheTotalInGasUnits) {
    ActLikeTheApplication();
    ShowWithClientSize(400, 200);
    PostedMessageRecorder totalizer;
    // A recorder stands in as the totalizer window; TotalizerWin is set back to null at the end so
    // that later updates do not post to a destroyed object.
    TotalizerWin = &totalizer;
    SystemState.TotalizedFlow = 2.0f;
    FullScaleFlow = 100.0f;
    GasTimeFactor = 0.5f;
    UpdateDisplay(window_->Context());
    // The display posts rather than sends, so the recorder only sees the message once its posted
    // events are delivered.
    QCoreApplication::sendPostedEvents(&totalizer);
    ASSERT_EQ(totalizer.Count(MSG_TOTALIZER_VALUE), 1);
    EXPECT_FLOAT_EQ(LParamToFloat(totalizer.Messages.back().LParam), 100.0f);
    TotalizerWin = nullptr;
}

TEST_F(DisplayTest, DigitsAreDrawnBelowTheStripOnly) {
    ActLikeTheApplication();
    ShowWithClientSize(400, 200);
    SystemState.Flow = 42.0f;
    // The canvas is copied before the update, so the strip's pixels can be shown to be untouched
    // by UpdateDisplay.
    const QImage before = window_->Context().Canvas->toImage();
    UpdateDisplay(window_->Context());
    const QImage after = window_->Context().Canvas->toImage();
    EXPECT_EQ(before.copy(ToQRect(InfoWinRect)), after.copy(ToQRect(InfoWinRect)));
    bool red = false;
    const QRect digits = ToQRect(FlowDigitRect);
    for (int x = digits.left(); x <= digits.right() && !red; ++x) {
        for (int y = digits.top(); y <= digits.bottom() && !red; ++y) {
            red = after.pixelColor(x, y) == QColor(255, 0, 0);
        }
    }
    EXPECT_TRUE(red);
    // The digit rectangle's corner stays background black: the red is the digits, not a fill of
    // the whole rectangle.
    EXPECT_EQ(after.pixelColor(digits.left(), digits.top()), QColor(0, 0, 0));
}

// A board state redraws only what changed; the picture must be the one a whole redraw gives, and
// a canvas filled anew (a repaint, a resize) gets everything back at the next board state.
TEST_F(DisplayTest, ARedrawOfWhatChangedLooksLikeAWholeOne) {
    ActLikeTheApplication();
    ThisIsController = 1;
    ShowWithClientSize(400, 360);
    SystemState.Flow = 42.0f;
    SystemState.SetPoint = 50.0f;
    UpdateDisplay(window_->Context());
    QPixmap* canvas = window_->Context().Canvas;
    // Everything from the flow label down; the strip above is drawn by UpdateInformationWindow and
    // is left out.
    const QRect below(0, FlowLabelRect.Top, canvas->width(), canvas->height() - FlowLabelRect.Top);
    const QImage first = canvas->toImage().copy(below);

    SystemState.Flow = 43.5f;
    UpdateDisplay(window_->Context());
    const QImage changed = canvas->toImage().copy(below);
    EXPECT_NE(changed, first);
    // The rectangles are shifted up by FlowLabelRect.Top because the copied images start at that
    // row.
    const QRect flowDigits = ToQRect(FlowDigitRect).translated(0, -FlowLabelRect.Top);
    EXPECT_EQ(changed.copy(ToQRect(SetPointDigitRect).translated(0, -FlowLabelRect.Top)),
              first.copy(ToQRect(SetPointDigitRect).translated(0, -FlowLabelRect.Top)));
    EXPECT_NE(changed.copy(flowDigits), first.copy(flowDigits));

    // Refilling the canvas stands for a repaint or resize wiping it, and the next board state must
    // redraw every row, even those whose values did not change.
    canvas->fill(QColor(kMainWinBackgroundColour));
    UpdateDisplay(window_->Context());
    EXPECT_EQ(canvas->toImage().copy(below), changed);
}

// Renders the connected look with real fonts; saves the pictures when K740_SHOT_DIR is set.
class Screenshot : public DisplayTest {
  protected:
    void SetUp() override {
        DisplayTest::SetUp();
        // The fixture's fixed metrics are replaced again by the measurement SetUp saved, so these
        // pictures use real font widths.
        SetTextWidthFunction(previousMetrics_);  // real measurement
        ScreenWidth = 1920;
        ThreadParams.Connected = 1;
        FullScaleFlow = 100.0f;
        // The flow format sample and decimal places are derived from the 100.0 full scale, so the
        // digits are sized as they would be when connected.
        GetFormatInfo(FullScaleFlow, 1, FlowFormatBuff, &NumFlowDecimalPlaces);
        std::snprintf(GasUnits, sizeof GasUnits, "sccm");
        std::snprintf(GasInfo, sizeof GasInfo, "100.0 sccm of N2");
        SystemState.Flow = 42.37f;
        SystemState.SetPoint = 50.0f;
        SetpointMode = 2;
        ActLikeTheApplication();
    }

    QImage Render(const char* name, int clientHeight) {
        // The menu matches the instrument kind, because the menu bar's height changes what is left
        // for the client area.
        window_->SetMenu(ThisIsController ? MenuResource::KRV740CONTROLLER
                                          : MenuResource::KRV740METER);
        window_->setWindowTitle(name);
        ShowWithClientSize(300, clientHeight);
        // The window is shown 300 wide and must first settle at the digits' width plus margin
        // before anything is drawn or grabbed.
        WaitUntil([this] { return window_->ClientSize().width() == FlowDigitRect.Right + 10; });
        UpdateDisplay(window_->Context());
        UpdateInformationWindow(window_->Context());
        // The timer is stopped so that no tick redraws the strip between the drawing and the grab.
        KillTimer(window_.get(), TIMER_INFO_AREA);
        // Pending paint events are processed so that the grab shows what was just drawn.
        QCoreApplication::processEvents();
        const QImage shot = window_->grab().toImage();
        if (const char* dir = std::getenv("K740_SHOT_DIR")) {
            QDir().mkpath(dir);
            shot.save(QString("%1/%2.png").arg(dir, name));
        }
        return shot;
    }
};

TEST_F(Screenshot, Controller) {
    ThisIsController = 1;
    const QImage shot = Render("main-controller", 300);
    const QImage canvas = window_->Context().Canvas->toImage();
    // No alarm is set, so the strip is in the normal grey-green colour.
    EXPECT_GT(ColourShare(canvas, ToQRect(InfoWinRect), QColor(190, 200, 190)), 0.5);
    EXPECT_EQ(canvas.pixelColor(SetPointDigitRect.Left, SetPointDigitRect.Top), QColor(0, 0, 0));
    EXPECT_FALSE(shot.isNull());
}

TEST_F(Screenshot, MeterWithWarning) {
    // 0x0002 on a meter is expected to turn the strip yellow, which the share check below asserts.
    SystemState.AlarmBits = 0x0002;
    const QImage shot = Render("main-meter", 180);
    const QImage canvas = window_->Context().Canvas->toImage();
    EXPECT_GT(ColourShare(canvas, ToQRect(InfoWinRect), QColor(255, 255, 0)), 0.5);
    EXPECT_FALSE(shot.isNull());
}

// Shrunk as far as the user can, the window keeps its menu bar, its strip and both digit rows
// whole, with every text at a legible size.
TEST_F(Screenshot, ShrunkWindowKeepsMenuStripAndDigitsWhole) {
    constexpr int kLegiblePixels = 10;
    for (const int controller : {1, 0}) {
        ThisIsController = controller;
        Render(controller ? "main-controller" : "main-meter", 300);
        // 31 by 30 is below any size the window accepts, so it ends at its own minimum, which is
        // what is examined.
        window_->resize(31, 30);
        // Settled: the last size message was for the size the window has now.
        EXPECT_TRUE(WaitUntil([&] {
            // The last WM_SIZE must describe the current client size, so no resize is still on its
            // way.
            const auto last =
                std::find_if(TestWindowProcCalls.rbegin(), TestWindowProcCalls.rend(),
                             [](const TestProcCall& c) { return c.Message == WM_SIZE; });
            return last != TestWindowProcCalls.rend() &&
                   last->LParam == PackClientSize(window_->ClientSize().width(),
                                                  window_->ClientSize().height()) &&
                   window_->ClientSize().width() >= FlowDigitRect.Right + 10;
        }));
        UpdateDisplay(window_->Context());
        UpdateInformationWindow(window_->Context());
        KillTimer(window_.get(), TIMER_INFO_AREA);
        if (const char* dir = std::getenv("K740_SHOT_DIR")) {
            window_->grab().save(
                QString("%1/main-shrunk-%2.png").arg(dir, controller ? "controller" : "meter"));
        }
        const QSize client = window_->ClientSize();
        // The menu bar's extension button exists or shows only when menu items no longer fit, so
        // it must not be visible.
        auto* extension = window_->menuBar()->findChild<QWidget*>("qt_menubar_ext_button");
        EXPECT_TRUE(extension == nullptr || !extension->isVisible()) << "the menu collapsed";
        EXPECT_GE(LabelFontHeight, kLegiblePixels);
        EXPECT_GE(InfoWinFontHeight, kLegiblePixels);
        EXPECT_LE(FlowDigitRect.Right + 10, client.width());
        // The lowest digit row differs between a controller and a meter, and it must end inside
        // the client area.
        const WindowRect& lastRow = controller ? SetPointDigitRect : FlowDigitRect;
        EXPECT_LE(lastRow.Bottom, client.height());
    }
}

// The strip as shown: its states on real fonts, pictures saved when K740_SHOT_DIR is set.
class StripShot : public Screenshot {
  protected:
    void TearDown() override {
        // Tests in this fixture begin an instrument watch, which is ended before the base TearDown
        // runs.
        EndInstrumentWatch();
        Screenshot::TearDown();
    }
    QImage Canvas() const { return window_->Context().Canvas->toImage(); }
    QRect Strip() const { return ToQRect(InfoWinRect); }
    // Text pixels (black) in the area.
    static int TextPixels(const QImage& image, const QRect& area) {
        // The colour share is turned back into a pixel count, rounded so that floating error
        // cannot drop a single pixel to zero.
        return static_cast<int>(std::lround(ColourShare(image, area, QColor(kInfoTextColour)) *
                                            area.width() * area.height()));
    }
    // The tooltip a pause of the mouse at the point would give.
    QString ToolTipAt(QPoint point) {
        QWidget* client = window_->Context().Widget;
        // A ToolTip help event at the point, with its global position, is what the widget gets
        // when the mouse pauses there.
        QHelpEvent event(QEvent::ToolTip, point, client->mapToGlobal(point));
        QApplication::sendEvent(client, &event);
        // An empty string when no tooltip was shown, so a missing tooltip fails the comparison.
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    }
};

// A reason wider than the window reads whole, on two lines, at once; the tooltip holds it all.
TEST_F(StripShot, LongReasonIsShownWholeOnTwoLinesWithATooltip) {
    // The window has children of its own (a style's animations, say): the tooltip is there all
    // the same.
    new QObject(window_->Context().Widget);
    ThreadParams.Connected = 0;
    ThreadParams.ConnectFailed = 1;
    const char* port = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    BeginInstrumentWatch(port);
    Render("strip-long-reason", 200);
    const QImage canvas = Canvas();
    const QRect strip = Strip();
    EXPECT_GT(ColourShare(canvas, strip, QColor(kErrorBackgroundColour)), 0.5);
    // The strip is split into halves, and each must hold text pixels, so the reason is on two
    // lines.
    const QRect top(strip.left(), strip.top(), strip.width(), strip.height() / 2);
    const QRect bottom(strip.left(), top.bottom() + 1, strip.width(), strip.height() / 2);
    EXPECT_GT(TextPixels(canvas, top), 0) << "first line";
    EXPECT_GT(TextPixels(canvas, bottom), 0) << "second line";
    const QString whole = QString("Watching for the instrument on %1 ...").arg(port);
    EXPECT_EQ(InformationStripText(), whole);
    EXPECT_EQ(ToolTipAt(strip.center()), whole);
    // Nothing moves: the next ticks draw the same strip.
    UpdateInformationWindow(window_->Context());
    UpdateInformationWindow(window_->Context());
    KillTimer(window_.get(), TIMER_INFO_AREA);
    EXPECT_EQ(Canvas().copy(strip), canvas.copy(strip));
}

// The range keeps its margin and its head in windows of every size: never cut at the left.
TEST_F(StripShot, RangeKeepsItsMarginAndItsHead) {
    std::snprintf(GasInfo, sizeof GasInfo, "2000 SCCM of N2");
    FullScaleFlow = 2000.0f;
    GetFormatInfo(FullScaleFlow, 1, FlowFormatBuff, &NumFlowDecimalPlaces);
    // Three window heights, each with its own font size, because the margin and the start of the
    // text must survive each.
    for (const int height : {120, 300, 700}) {
        SCOPED_TRACE(height);
        Render(("strip-range-" + std::to_string(height)).c_str(), height);
        const QImage canvas = Canvas();
        const QRect strip = Strip();
        // The left margin must be only background: not one text pixel may reach into it.
        const QRect margin(strip.left(), strip.top(), kStripMargin - 1, strip.height());
        EXPECT_EQ(ColourShare(canvas, margin, QColor(kNormalBackgroundColour)), 1.0);
        EXPECT_GT(TextPixels(canvas, strip), 0);
        const StripLines lines =
            LayOutStripText(InformationStripText(), strip.width(), strip.height());
        EXPECT_TRUE(lines.First.startsWith("Range 2000")) << lines.First.toStdString();
        // A text a little too wide for the strip's full height stays whole on one line.
        EXPECT_EQ(lines.First, "Range 2000 SCCM of N2");
        EXPECT_TRUE(lines.Second.isEmpty()) << lines.Second.toStdString();
    }
}

TEST_F(StripShot, AfterDisconnectItSaysHowToConnect) {
    // This is a state that connected once and then disconnected without error.
    ConnectedOnce = 1;  // connected, then disconnected: nothing went wrong
    ThreadParams.Connected = 0;
    Render("strip-after-disconnect", 200);
    EXPECT_EQ(InformationStripText(), "Not connected: Operation > Connect...");
    const QRect strip = Strip();
    // The hint must fit on one line.
    EXPECT_EQ(LayOutStripText(InformationStripText(), strip.width(), strip.height()).Second, "");
    EXPECT_GT(ColourShare(Canvas(), Strip(), QColor(kNormalBackgroundColour)), 0.5);
    EXPECT_GT(TextPixels(Canvas(), Strip()), 0);
}

// Counts of the flow digits' pixels in the live red and in the stale grey.
struct DigitColours {
    int Live = 0;
    int Stale = 0;
};
// The share is multiplied back into a pixel count for each of the two digit colours.
DigitColours FlowDigitColours(const QImage& image) {
    const QRect digits = ToQRect(FlowDigitRect);
    const auto count = [&](QRgb colour) {
        return static_cast<int>(std::lround(ColourShare(image, digits, QColor(colour)) *
                                            digits.width() * digits.height()));
    };
    return {count(kFlowDigitColour), count(kStaleDigitColour)};
}

// Lost, the digits turn grey at once and stay so through the reconnection; the first good
// reading brings the colours back.
TEST_F(StripShot, DigitsGreyWhileReconnectingUntilAGoodReading) {
    ThisIsController = 1;
    Render("strip-connected", 300);
    DigitColours colours = FlowDigitColours(Canvas());
    EXPECT_GT(colours.Live, 0);
    EXPECT_EQ(colours.Stale, 0);

    // The connection is lost with a recovery under way; redrawing only the strip must already grey
    // the digits.
    ThreadParams.Connected = 0;
    TryingToRecoverFromSerialError = 1;
    UpdateInformationWindow(window_->Context());
    KillTimer(window_.get(), TIMER_INFO_AREA);
    QCoreApplication::processEvents();
    // The picture is saved only when K740_SHOT_DIR is set; the checks read the canvas.
    const QImage lost = window_->grab().toImage();
    if (const char* dir = std::getenv("K740_SHOT_DIR")) {
        lost.save(QString("%1/strip-reconnecting.png").arg(dir));
    }
    colours = FlowDigitColours(Canvas());
    EXPECT_EQ(colours.Live, 0);
    EXPECT_GT(colours.Stale, 0);
    // While stale, the set point digits lose their own colour entirely.
    EXPECT_EQ(ColourShare(Canvas(), ToQRect(SetPointDigitRect), QColor(kSetPointDigitColour)), 0.0);
    EXPECT_EQ(InformationStripText(), "Attempting to Re-Connect");

    // Reconnected, but no reading yet: still grey.
    TryingToRecoverFromSerialError = 0;
    // Reconnected without any reading yet, so the digits must still be grey.
    ThreadParams.Connected = 1;
    UpdateInformationWindow(window_->Context());
    KillTimer(window_.get(), TIMER_INFO_AREA);
    EXPECT_EQ(FlowDigitColours(Canvas()).Live, 0);

    // A display update with a reading brings back the live colours of both digit rows.
    UpdateDisplay(window_->Context());
    colours = FlowDigitColours(Canvas());
    EXPECT_GT(colours.Live, 0);
    EXPECT_EQ(colours.Stale, 0);
    EXPECT_GT(ColourShare(Canvas(), ToQRect(SetPointDigitRect), QColor(kSetPointDigitColour)), 0.0);
}

}  // namespace
