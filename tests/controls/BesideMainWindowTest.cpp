// The setpoint and flow-averaging windows open beside the main window, never over the digits
// the user is watching, and always fully on the screen.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <functional>
#include <memory>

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

class BesideMainWindow : public ::testing::TestWithParam<BesideCase> {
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
        CloseSetPointDlg();
        CloseFlowAvgDlg();
        SetSetPointDlgPosition(kNoSavedPosition, kNoSavedPosition);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        KillTimer(main_.get(), TIMER_INFO_AREA);
        main_.reset();
        ResetTestProcs();
        ThreadParams.Connected = 0;
        ResetAppState();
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
};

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

}  // namespace
