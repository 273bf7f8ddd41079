// The range text of the information strip, built when the active gas's information arrives: it
// shows the full scale with the decimal places of that full scale, as the digits do.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/AppState.h"
#include "app/LegacyApp.h"
#include "app/LegacyAppDisplay.h"
#include "app/MainWindow.h"
#include "platform/Messages.h"
#include "worker/SerialCmdQ.h"

namespace {

struct RangeCase {
    const char* Name;
    std::vector<float> FullScales;  // the active gases' full scales, in the order they arrive
    const char* Expected;
};

class RangeText : public ::testing::TestWithParam<RangeCase> {
  protected:
    void SetUp() override {
        ResetAppState();
        ClearMsgQueue();
        window_ = std::make_unique<MainWindow>();
        MainWindowHandle = window_.get();
    }
    void TearDown() override {
        ClearMsgQueue();
        ThreadParams.Connected = 0;
        KillTimer(window_.get(), TIMER_INFO_AREA);
        MainWindowHandle = nullptr;
        window_.reset();
        ResetAppState();
    }
    // The last reply of the active-gas queries, with the worker's answers stored.
    void GasInfoArrives(float fullScale) {
        FullScaleFlow = fullScale;
        std::snprintf(GasUnits, sizeof GasUnits, "SLM\r\n");
        std::snprintf(GasSymbol, sizeof GasSymbol, " N2\r\n");
        WindowProc(window_.get(), MSG_FULL_SCALE_REPLY, 0, 0);
    }

    std::unique_ptr<MainWindow> window_;
};

TEST_P(RangeText, UsesTheDecimalPlacesOfItsFullScale) {
    for (const float fullScale : GetParam().FullScales) {
        GasInfoArrives(fullScale);
    }
    EXPECT_STREQ(GasInfo, GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Gases, RangeText,
    ::testing::Values(RangeCase{"RightAfterConnecting", {10.0f}, "10.00 SLM of N2"},
                      RangeCase{"AfterAGasWithFullScaleZero", {0.0f, 10.0f}, "10.00 SLM of N2"},
                      RangeCase{"SameGasAgain", {10.0f, 10.0f}, "10.00 SLM of N2"},
                      RangeCase{"SmallFullScale", {100.0f, 0.05f}, "0.05000 SLM of N2"},
                      RangeCase{"LargeFullScale", {10.0f, 5000.0f}, "5000 SLM of N2"}),
    [](const auto& info) { return std::string(info.param.Name); });

// The strip as the user sees it right after connecting: range and digits agree.
TEST_F(RangeText, PictureAfterConnecting) {
    ThreadParams.Connected = 1;
    window_->SetMenu(MenuResource::KRV740METER);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    GasInfoArrives(10.0f);
    UpdateDisplay(window_->Context());
    UpdateInformationWindow(window_->Context());
    KillTimer(window_.get(), TIMER_INFO_AREA);
    QCoreApplication::processEvents();
    if (const char* dir = std::getenv("K740_SHOT_DIR")) {
        window_->grab().save(QString("%1/range-after-connecting.png").arg(dir));
    }
    EXPECT_STREQ(GasInfo, "10.00 SLM of N2");
}

}  // namespace
