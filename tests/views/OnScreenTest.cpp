// Windows that the program places stay fully on the screen whatever place they were given (a
// position saved on a larger monitor, a main window at the screen's edge); the totalizer never
// grows past the screen.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <functional>

#include "app/AppState.h"
#include "app/WaitUntil.h"
#include "platform/Messages.h"
#include "platform/PostedMessageRecorder.h"
#include "platform/WindowGeometry.h"
#include "support/ScreenPicture.h"
#include "windows/CmdWin.h"
#include "windows/Graph.h"
#include "windows/LogIntervalWin.h"
#include "windows/TotalizerWin.h"

namespace {

QRect ScreenArea() {
    return QGuiApplication::primaryScreen()->availableGeometry();
}

struct PlacedWindow {
    const char* Name;
    std::function<WindowHandle(QWidget* main)> Create;
};

class OnScreen : public ::testing::TestWithParam<PlacedWindow> {
  protected:
    void SetUp() override {
        ResetAppState();
        ScreenWidth = ScreenWidthPixels();
        ScreenHeight = ScreenHeightPixels();
        // The main window stands at the screen's bottom-right corner.
        main_.setGeometry(ScreenArea().right() - 300, ScreenArea().bottom() - 150, 280, 130);
        main_.show();
    }
    void TearDown() override {
        delete window_;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ResetAppState();
    }

    QWidget main_;
    QWidget* window_ = nullptr;
};

TEST_P(OnScreen, LiesFullyOnTheScreen) {
    window_ = static_cast<QWidget*>(GetParam().Create(&main_));
    ASSERT_NE(window_, nullptr);
    // Windows that size themselves do so from the event loop.
    EXPECT_TRUE(WaitUntil([&] { return ScreenArea().contains(window_->frameGeometry()); }))
        << "at " << window_->frameGeometry().x() << ", " << window_->frameGeometry().y() << " size "
        << window_->frameGeometry().width() << " x " << window_->frameGeometry().height();
}

INSTANTIATE_TEST_SUITE_P(
    Windows, OnScreen,
    ::testing::Values(
        PlacedWindow{
            "GraphSavedOnALargerMonitor",
            [](QWidget* main) { return CreateGraph(main, 0, "Flow Graph", 2500, 1300, 400, 250); }},
        PlacedWindow{"CommandWindowLeftOfTheScreen",
                     [](QWidget* main) {
                         return CreateCmdWin(main, 0, "Command Window", -900, 100, 300, 200);
                     }},
        PlacedWindow{"TotalizerBelowTheScreen",
                     [](QWidget* main) {
                         return CreateTotalizerWin(main, 0, "Total Flow", 100, 3000, 200, 80);
                     }},
        PlacedWindow{"LogIntervalBesideAMainWindowAtTheEdge",
                     [](QWidget* main) {
                         return CreateLogIntervalWin(main, 0, "Select Log Interval", 10, 10, 300,
                                                     200);
                     }},
        PlacedWindow{"TotalizerBesideAMainWindowAtTheEdge",
                     [](QWidget* main) {
                         CreateTheTotalizerWindowToMatchCurrentMainWinSize(main);
                         return TotalizerWin;
                     }}),
    [](const auto& info) { return std::string(info.param.Name); });

// A totalizer made tall would need digits wider than the screen: they shrink instead, and the
// window with its last digit stays on the screen.
TEST(TotalizerOnScreen, ATallWindowNeverGrowsPastTheScreen) {
    ResetAppState();
    ScreenWidth = ScreenWidthPixels();
    std::snprintf(TotalizerFormatBuff, sizeof TotalizerFormatBuff, "888888888");
    NumTotalizerDecimalPlaces = 2;
    PostedMessageRecorder parent;
    auto* window = static_cast<QWidget*>(
        CreateTotalizerWin(&parent, 0, "Controller On ttyS0 Total Flow", 120, 40, 300, 300));
    PostMessage(window, MSG_TOTALIZER_VALUE, 0, FloatToLParam(123456.0f));
    EXPECT_TRUE(WaitUntil([&] { return window->width() == TotalizerDigitRect.Right; }));
    SaveScreenPicture("totalizer-tall");
    EXPECT_TRUE(ScreenArea().contains(window->frameGeometry()))
        << "right edge " << window->frameGeometry().right() << " past " << ScreenArea().right();
    EXPECT_LE(TotalizerDigitRect.Right, window->width());
    delete window;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
