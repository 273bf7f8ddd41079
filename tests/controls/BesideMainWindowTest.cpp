// The windows around the main window open beside it, never over the digits the user is
// watching (the flow and setpoint labels and digit rows), and always fully on the screen; when
// the main window grows, the windows it would now lie under move aside.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/AppState.h"
#include "app/FlowAvg.h"
#include "app/LegacyApp.h"
#include "app/LegacyAppDisplay.h"
#include "app/MainWindow.h"
#include "app/SetPointEntry.h"
#include "app/TestWindowProc.h"
#include "app/WaitUntil.h"
#include "app/WindowUtils.h"
#include "platform/Messages.h"
#include "platform/WindowGeometry.h"
#include "support/ScreenPicture.h"
#include "windows/D2Acontrol.h"
#include "windows/Graph.h"
#include "windows/LinkHealthWin.h"
#include "windows/PidAdjust.h"
#include "windows/TotalizerWin.h"
#include "worker/LinkHealthRecord.h"

namespace {

constexpr int kClientHeight = 200;

QRect Frame(WindowHandle window) {
    return static_cast<QWidget*>(window)->frameGeometry();
}

QRect ScreenArea() {
    return QGuiApplication::primaryScreen()->availableGeometry();
}

struct BesideCase {
    const char* Name;
    bool AtRightEdge;  // the main window stands at the screen's right edge, else at its left
    bool Right;        // where the window is expected: right of the main window, else left
    WindowHandle (*Open)(WindowHandle main);
};

WindowHandle OpenSetPoint(WindowHandle main) {
    ShowSetPointDlg(main, 40.0f, 100.0f, "Controller On ttyS0");
    return SetPointWin;
}

WindowHandle OpenFlowAvg(WindowHandle main) {
    ShowFlowAvgDlg(main, 20, "Controller On ttyS0");
    return FlowAvgWin;
}

// A controller's main window, sized and painted as the application does it.
class MainWindowFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetAppState();
        ResetTestProcs();
        ScreenWidth = ScreenWidthPixels();
        ThisIsController = 1;
        ThreadParams.Connected = 1;
        SetpointMode = 2;
        SystemState.Flow = 40.2f;
        SystemState.SetPoint = 40.0f;
        FullScaleFlow = 100.0f;
        GetFormatInfo(FullScaleFlow, 1, FlowFormatBuff, &NumFlowDecimalPlaces);
        std::snprintf(GasInfo, sizeof GasInfo, "100.0 SLM of N2");
        std::snprintf(GasUnits, sizeof GasUnits, "SLM");
        // Size and paint as the application does, so that the pictures show the real face.
        TestWindowProcAction = [](WindowHandle window, uint32_t message, uintptr_t, intptr_t) {
            if (message == WM_SIZE) {
                AdjustLabelAndDigitWindows(window);
                AdjustMainWindowWidth(window);
            } else if (message == WM_PAINT) {
                UpdateInformationWindow(static_cast<MainWindow*>(window)->Context());
            }
        };
        main_ = std::make_unique<MainWindow>();
        main_->SetMenu(MenuResource::KRV740CONTROLLER);
        main_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main_.get()));
        main_->SetClientSize(300, kClientHeight);
        WaitUntil([&] { return main_->ClientSize().width() == FlowDigitRect.Right + 10; });
    }
    void TearDown() override {
        CloseWindows();
        second_.reset();
        SetSetPointDlgPosition(kNoSavedPosition, kNoSavedPosition);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        KillTimer(main_.get(), TIMER_INFO_AREA);
        main_.reset();
        ResetTestProcs();
        ThreadParams.Connected = 0;
        ResetAppState();
    }
    // Every window around the main window, closed as its own module closes it.
    void CloseWindows() {
        CloseSetPointDlg();
        CloseFlowAvgDlg();
        ClosePidAdjDlg();
        CloseD2ADlg();
        if (LinkHealthWindowIsOpen()) {
            ToggleLinkHealthWindow(main_.get());
        }
        DestroyWindow(GraphWin1);
        GraphWin1 = nullptr;
        DestroyWindow(TotalizerWin);
        TotalizerWin = nullptr;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Flow in units of a full scale of 1000, whose digits (no decimals) are narrower than the
    // percent display's.
    void ShowUnitsOfALargeFullScale() {
        ShowFlowDisplayInUnits = 1;
        FullScaleFlow = 1000.0f;
        GetFormatInfo(FullScaleFlow, 1, FlowFormatBuff, &NumFlowDecimalPlaces);
        AdjustLabelAndDigitWindows(main_.get());
        AdjustMainWindowWidth(main_.get());
        WaitUntil([&] { return main_->ClientSize().width() == FlowDigitRect.Right + 10; });
    }
    // Near the screen's left edge, or near its right edge with no room to its right.
    void PlaceMain(bool atRightEdge) {
        const int left = atRightEdge ? ScreenArea().right() - 20 - main_->frameGeometry().width()
                                     : ScreenArea().left() + 20;
        main_->move(left, 40);
        WaitUntil([&] { return main_->frameGeometry().left() == left; });
        UpdateDisplay(main_->Context());
    }

    std::unique_ptr<MainWindow> main_;
    std::unique_ptr<MainWindow> second_;
};

class BesideMainWindow : public MainWindowFixture,
                         public ::testing::WithParamInterface<BesideCase> {};

TEST_P(BesideMainWindow, OpensBesideItFullyOnTheScreen) {
    const BesideCase& c = GetParam();
    PlaceMain(c.AtRightEdge);
    const WindowHandle window = c.Open(main_.get());
    ASSERT_NE(window, nullptr);
    QCoreApplication::processEvents();
    SaveScreenPicture((std::string("beside-") + c.Name).c_str());

    const QRect frame = Frame(window);
    const QRect main = Frame(main_.get());
    EXPECT_FALSE(frame.intersects(main)) << "covers the main window";
    EXPECT_TRUE(ScreenArea().contains(frame)) << "partly off the screen";
    if (c.Right) {
        EXPECT_EQ(frame.left(), main.right() + 1);
    } else {
        EXPECT_EQ(frame.right() + 1, main.left());
    }
    EXPECT_EQ(frame.top(), main.top());
}

INSTANTIATE_TEST_SUITE_P(
    Windows, BesideMainWindow,
    ::testing::Values(BesideCase{"SetPointRight", false, true, OpenSetPoint},
                      BesideCase{"SetPointLeftAtTheScreenEdge", true, false, OpenSetPoint},
                      BesideCase{"FlowAvgRight", false, true, OpenFlowAvg},
                      BesideCase{"FlowAvgLeftAtTheScreenEdge", true, false, OpenFlowAvg}),
    [](const auto& info) { return std::string(info.param.Name); });

// A place remembered from a larger monitor is kept as near as the screen allows.
TEST_F(BesideMainWindow, SavedPositionOffTheScreenIsBroughtOnIt) {
    PlaceMain(false);
    SetSetPointDlgPosition(3000, 2000);
    OpenSetPoint(main_.get());
    QCoreApplication::processEvents();
    const QRect frame = Frame(SetPointWin);
    EXPECT_TRUE(ScreenArea().contains(frame));
    EXPECT_EQ(frame.right(), ScreenArea().right());
    EXPECT_EQ(frame.bottom(), ScreenArea().bottom());
}

// The labels and digits of a main window on the screen, from the display's own rectangles.
QRect DigitsOf(const MainWindow& main) {
    const QRect client(static_cast<QWidget*>(main.centralWidget())->mapToGlobal(QPoint(0, 0)),
                       main.ClientSize());
    QRect digits = ToQRect(FlowLabelRect).united(ToQRect(FlowDigitRect));
    if (ThisIsController) {
        digits = digits.united(ToQRect(SetPointLabelRect)).united(ToQRect(SetPointDigitRect));
    }
    return digits.translated(client.topLeft());
}

WindowHandle OpenPidAdjust(WindowHandle main) {
    ShowPidAdjDlg(main, 1.0f, 2.0f, 3.0f, 0.0f, 100);
    return GetPidAdjDlg();
}

WindowHandle OpenD2A(WindowHandle main) {
    ShowD2ADlg(main, 0, 0);
    return GetD2ADlg();
}

WindowHandle OpenLinkHealth(WindowHandle main) {
    ToggleLinkHealthWindow(main);
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->windowTitle() == "Link Health") {
            return window;
        }
    }
    return nullptr;
}

WindowHandle OpenGraph(WindowHandle main) {
    OnGraphCommand(main, nullptr);
    return GraphWin1;
}

WindowHandle OpenTotalizer(WindowHandle main) {
    CreateTheTotalizerWindowToMatchCurrentMainWinSize(main);
    return TotalizerWin;
}

struct SecondaryWindow {
    const char* Name;
    WindowHandle (*Open)(WindowHandle main);
};

const SecondaryWindow kSecondaryWindows[] = {
    {"SetPoint", OpenSetPoint},     {"FlowAvg", OpenFlowAvg},
    {"PidAdjust", OpenPidAdjust},   {"D2A", OpenD2A},
    {"LinkHealth", OpenLinkHealth}, {"Graph", OpenGraph},
    {"Totalizer", OpenTotalizer},
};

// When the window opens: beside the main window as it first stood, after the flow display
// switched to %FS (which widens the main window), before that switch (it must then move aside),
// or with a second main window standing right of the first.
enum class Moment { Plain, AfterPercentSwitch, BeforePercentSwitch, BesideASecondMainWindow };

struct ClearCase {
    Moment When;
    SecondaryWindow Window;
};

std::string CaseName(const ::testing::TestParamInfo<ClearCase>& info) {
    static const char* const kMoments[] = {"Plain", "AfterPercentSwitch", "BeforePercentSwitch",
                                           "BesideASecondMainWindow"};
    return std::string(info.param.Window.Name) + kMoments[static_cast<int>(info.param.When)];
}

class ClearOfTheDigits : public MainWindowFixture, public ::testing::WithParamInterface<ClearCase> {
  protected:
    // Flow in %FS, as the View menu switches it: the sample gets wider and so does the window.
    void SwitchToPercent() {
        const int before = main_->frameGeometry().width();
        ShowFlowDisplayInUnits = 0;
        AdjustLabelAndDigitWindows(main_.get());
        AdjustMainWindowWidth(main_.get());
        WaitUntil([&] { return main_->ClientSize().width() == FlowDigitRect.Right + 10; });
        ASSERT_GT(main_->frameGeometry().width(), before) << "the %FS digits are not wider";
    }
    void OpenSecondMainWindow() {
        second_ = std::make_unique<MainWindow>();
        second_->SetMenu(MenuResource::KRV740CONTROLLER);
        second_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(second_.get()));
        second_->SetClientSize(300, kClientHeight);
        const int left = main_->frameGeometry().right() + 1;
        second_->move(left, main_->frameGeometry().top());
        WaitUntil([&] {
            return second_->frameGeometry().left() == left &&
                   second_->ClientSize().width() == FlowDigitRect.Right + 10;
        });
    }
};

TEST_P(ClearOfTheDigits, NoWindowHidesThem) {
    const ClearCase& c = GetParam();
    ShowUnitsOfALargeFullScale();
    PlaceMain(false);
    if (c.When == Moment::AfterPercentSwitch) {
        SwitchToPercent();
    } else if (c.When == Moment::BesideASecondMainWindow) {
        OpenSecondMainWindow();
    }
    const WindowHandle window = c.Window.Open(main_.get());
    ASSERT_NE(window, nullptr);
    if (c.When == Moment::BeforePercentSwitch) {
        SwitchToPercent();
    }
    QCoreApplication::processEvents();
    UpdateDisplay(main_->Context());
    if (second_ != nullptr) {
        UpdateDisplay(second_->Context());
    }
    SaveScreenPicture((std::string("clear-") + CaseName({c, 0})).c_str());

    const QRect frame = Frame(window);
    EXPECT_FALSE(frame.intersects(DigitsOf(*main_))) << "hides the digits";
    if (second_ != nullptr) {
        EXPECT_FALSE(frame.intersects(DigitsOf(*second_))) << "hides the second window's digits";
    }
    EXPECT_TRUE(ScreenArea().contains(frame)) << "partly off the screen";
}

std::vector<ClearCase> AllClearCases() {
    std::vector<ClearCase> cases;
    for (const Moment when : {Moment::Plain, Moment::AfterPercentSwitch,
                              Moment::BeforePercentSwitch, Moment::BesideASecondMainWindow}) {
        for (const SecondaryWindow& window : kSecondaryWindows) {
            cases.push_back({when, window});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Windows, ClearOfTheDigits, ::testing::ValuesIn(AllClearCases()), CaseName);

// Every window open at once, then the switch to %FS: none hides the digits, and none hides
// another where the screen has room for them side by side.
TEST_F(MainWindowFixture, AllWindowsOpenTogetherStayClearOfTheDigits) {
    ShowUnitsOfALargeFullScale();
    PlaceMain(false);
    std::vector<WindowHandle> windows;
    for (const SecondaryWindow& secondary : kSecondaryWindows) {
        windows.push_back(secondary.Open(main_.get()));
        ASSERT_NE(windows.back(), nullptr) << secondary.Name;
    }
    ShowFlowDisplayInUnits = 0;
    AdjustLabelAndDigitWindows(main_.get());
    AdjustMainWindowWidth(main_.get());
    WaitUntil([&] { return main_->ClientSize().width() == FlowDigitRect.Right + 10; });
    QCoreApplication::processEvents();
    UpdateDisplay(main_->Context());
    SaveScreenPicture("clear-all-windows");
    for (size_t i = 0; i < windows.size(); ++i) {
        SCOPED_TRACE(kSecondaryWindows[i].Name);
        EXPECT_FALSE(Frame(windows[i]).intersects(DigitsOf(*main_)));
        EXPECT_TRUE(ScreenArea().contains(Frame(windows[i])));
    }
}

// Two windows opened one after the other, where the screen has room for both beside the main
// window: the second takes a place of its own instead of the first one's.
TEST_F(MainWindowFixture, ASecondWindowOpensClearOfTheFirst) {
    PlaceMain(false);
    const std::pair<SecondaryWindow, SecondaryWindow> pairs[] = {
        {kSecondaryWindows[1], kSecondaryWindows[5]},  // flow averaging, then the graph
        {kSecondaryWindows[0], kSecondaryWindows[2]},  // the setpoint, then PID Adjust
        {kSecondaryWindows[4], kSecondaryWindows[6]},  // Link Health, then the totalizer
    };
    for (const auto& [first, second] : pairs) {
        SCOPED_TRACE(std::string(first.Name) + " then " + second.Name);
        const WindowHandle one = first.Open(main_.get());
        const WindowHandle two = second.Open(main_.get());
        ASSERT_NE(one, nullptr);
        ASSERT_NE(two, nullptr);
        QCoreApplication::processEvents();
        EXPECT_FALSE(Frame(two).intersects(Frame(one)));
        EXPECT_FALSE(Frame(two).intersects(DigitsOf(*main_)));
        CloseWindows();
    }
}

// Link Health opened left of a main window at the screen's right edge, then given a long last
// error: it grows to the right, toward the digits, and must not come to lie over them.
TEST_F(MainWindowFixture, LinkHealthGrownByALongErrorStaysClearOfTheDigits) {
    ResetLinkHealth();
    PlaceMain(true);
    const WindowHandle window = OpenLinkHealth(main_.get());
    ASSERT_NE(window, nullptr);
    const int narrow = Frame(window).width();
    ASSERT_LT(Frame(window).right(), main_->frameGeometry().left()) << "not left of it";
    NoteLinkError(std::string(600, 'e'));
    EXPECT_TRUE(WaitUntil([&] { return Frame(window).width() > narrow; })) << "never grew";
    QCoreApplication::processEvents();
    UpdateDisplay(main_->Context());
    SaveScreenPicture("clear-link-health-grown");
    EXPECT_FALSE(Frame(window).intersects(DigitsOf(*main_)));
    EXPECT_TRUE(ScreenArea().contains(Frame(window)));
    ResetLinkHealth();
}

// A remembered place that now lies over the digits (saved with narrower digits) gives way; one
// clear of them is kept.
TEST_F(MainWindowFixture, ARememberedPlaceIsKeptUnlessItHidesTheDigits) {
    PlaceMain(false);
    const QRect digits = DigitsOf(*main_);
    const QPoint overDigits(digits.right() - 20, main_->frameGeometry().top());
    const QPoint clear(main_->frameGeometry().left(), main_->frameGeometry().bottom() + 20);
    for (const auto& [place, kept] : {std::pair{overDigits, false}, std::pair{clear, true}}) {
        SetSetPointDlgPosition(place.x(), place.y());
        OpenSetPoint(main_.get());
        QCoreApplication::processEvents();
        EXPECT_EQ(Frame(SetPointWin).topLeft() == place, kept) << place.x() << "," << place.y();
        EXPECT_FALSE(Frame(SetPointWin).intersects(digits));
        CloseSetPointDlg();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

}  // namespace
