// The D/A control dialog on real widgets: the opening value, coarse and fine sliders, the
// nudge rule and its bounds, closing and reopening.

#include "windows/D2Acontrol.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QSlider>
#include <QTest>
#include <memory>
#include <vector>

#include "terminal/TerminalTestSupport.h"
#include "windows/PidAdjust.h"

namespace {

class D2ADialog : public ::testing::Test {
  protected:
    void SetUp() override {
        main_ = std::make_unique<MainWindowStandIn>();
        main_->show();
    }
    void TearDown() override {
        // Closes the dialog and pumps queued events before the main window is destroyed, so
        // nothing is delivered to a window that is gone.
        CloseD2ADlg();
        Pump();
        main_.reset();
    }
    void Open(uint32_t upper, uint32_t lower) {
        ShowD2ADlg(main_.get(), upper, lower);
        ASSERT_NE(GetD2ADlg(), nullptr);
    }
    static QSlider* Slider(int id) { return Control<QSlider>(GetD2ADlg(), id); }
    static QString Text(int id) { return Control<QLabel>(GetD2ADlg(), id)->text(); }
    // The value is read back from the coarse text label; QString::toUInt gives 0 if the label does
    // not hold a plain number.
    static uint32_t Value() { return Text(kD2ACoarseTextId).toUInt(); }
    // Moves the fine slider's handle up (positive) or down by the steps, in one drag.
    static void MoveFine(int steps) {
        QSlider* fine = Slider(kD2AFineSliderId);
        fine->setSliderDown(true);
        // The fine position falls as the handle goes up, so the steps are subtracted: from the
        // bottom, 65535, MoveFine(100) sets 65435.
        SetSliderPositionAsDragged(fine, TuningSliderPosition(fine) - steps);
        fine->setSliderDown(false);
    }
    static void DragCoarse(int position) {
        QSlider* coarse = Slider(kD2ACoarseSliderId);
        coarse->setSliderDown(true);
        SetSliderPositionAsDragged(coarse, position);
        coarse->setSliderDown(false);
    }
    std::vector<intptr_t> Changes() {
        Pump();
        std::vector<intptr_t> values;
        for (const PostedToMain& m : main_->Of(MSG_D2A_CHANGED)) {
            values.push_back(m.LParam);
        }
        return values;
    }

    std::unique_ptr<MainWindowStandIn> main_;
};

TEST_F(D2ADialog, OpensWithTheUpperPartShiftedAboveTheLower) {
    Open(2, 5);
    // The upper part is shifted left by 7 bits and the lower part added: 2 << 7 is 256, plus 5
    // gives 261.
    EXPECT_EQ(Text(kD2ACoarseTextId), "261");
    // The coarse slider runs inverted, its position being 8388607 minus the value: 8388607 - 261 =
    // 8388346.
    EXPECT_EQ(TuningSliderPosition(Slider(kD2ACoarseSliderId)), 8388346);
    EXPECT_EQ(TuningSliderPosition(Slider(kD2AFineSliderId)), 65535);  // at the bottom
    EXPECT_EQ(Text(kD2AFineTextId), "    ");
    EXPECT_EQ(qobject_cast<QWidget*>(GetD2ADlg())->windowTitle(), "D/A Control");
    EXPECT_TRUE(Changes().empty());
    SaveShot(qobject_cast<QWidget*>(GetD2ADlg()), "d2a-control");
}

TEST_F(D2ADialog, TheCoarseSliderSetsTheValue) {
    Open(0, 0);
    // Position 8388607 - 1000 inverts to a value of 1000, which is also posted.
    DragCoarse(8388607 - 1000);
    EXPECT_EQ(Value(), 1000u);
    EXPECT_EQ(Changes().back(), 1000);
}

TEST_F(D2ADialog, TheFineSliderNudgesByTheDistanceMoved) {
    Open(2, 5);
    // The value starts at 261; 100 steps up gives 361, and 40 steps back down gives 321.
    MoveFine(100);
    EXPECT_EQ(Value(), 361u);
    MoveFine(-40);
    EXPECT_EQ(Value(), 321u);  // 60 above where it started
    EXPECT_EQ(TuningSliderPosition(Slider(kD2ACoarseSliderId)), 8388607 - 321);
    EXPECT_EQ(Changes().back(), 321);
}

TEST_F(D2ADialog, ANudgeBelowZeroIsNotMade) {
    Open(0, 0);
    MoveFine(30);         // 30, the fine slider 30 up
    // The coarse drag sets 10 while the fine handle stays 30 up. Moving it 20 down would take 10
    // to -10, so the value stays at 10.
    DragCoarse(8388597);  // 10
    MoveFine(-20);        // would be -10
    EXPECT_EQ(Value(), 10u);
    EXPECT_EQ(Changes().back(), 10);
}

TEST_F(D2ADialog, TheValueIsHeldAtTheTop) {
    // 0xFFFF << 7 is 8388480, plus 0x7F gives 8388607, the top of the range.
    Open(0xFFFF, 0x7F);  // 8388607
    EXPECT_EQ(Value(), kD2AMaxValue);
    MoveFine(100);
    EXPECT_EQ(Value(), kD2AMaxValue);
    MoveFine(-30);  // the nudge down counts from where the value is held
    EXPECT_EQ(Value(), kD2AMaxValue - 30);
    CloseD2ADlg();
    // 0x20000 << 7 is 16777216, over 8388607, so the value is held at the top and the inverted
    // coarse slider sits at position 0.
    Open(0x20000, 0);  // beyond 23 bits
    EXPECT_EQ(Value(), kD2AMaxValue);
    EXPECT_EQ(TuningSliderPosition(Slider(kD2ACoarseSliderId)), 0);
}

TEST_F(D2ADialog, PageStepsPostNothing) {
    Open(2, 5);
    for (int id : {kD2ACoarseSliderId, kD2AFineSliderId}) {
        // Both the page key and a direct page action are tried on each slider; neither may post
        // anything or move the value off 261.
        QTest::keyClick(Slider(id), Qt::Key_PageUp);
        Slider(id)->triggerAction(QAbstractSlider::SliderPageStepSub);
    }
    EXPECT_TRUE(Changes().empty());
    EXPECT_EQ(Value(), 261u);
}

TEST_F(D2ADialog, ReopeningStartsTheFineSliderAtTheBottom) {
    Open(0, 100);
    MoveFine(500);
    EXPECT_EQ(Value(), 600u);
    // Escape closes the dialog and posts MSG_D2A_CLOSED. GetD2ADlg is already null before any
    // pump.
    QTest::keyClick(qobject_cast<QWidget*>(GetD2ADlg()), Qt::Key_Escape);
    EXPECT_EQ(GetD2ADlg(), nullptr);
    Pump();
    EXPECT_EQ(main_->Of(MSG_D2A_CLOSED).size(), 1u);

    Open(0, 100);
    EXPECT_EQ(TuningSliderPosition(Slider(kD2AFineSliderId)), 65535);
    // After reopening, the fine slider is back at the bottom, so 7 steps up nudge 100 to 107
    // rather than counting from the earlier 500.
    MoveFine(7);
    EXPECT_EQ(Value(), 107u);
}

TEST_F(D2ADialog, ClosingFromOutsidePostsNothing) {
    Open(0, 1);
    // Unlike Escape, CloseD2ADlg posts nothing, not even MSG_D2A_CLOSED.
    CloseD2ADlg();
    EXPECT_EQ(GetD2ADlg(), nullptr);
    Pump();
    EXPECT_TRUE(main_->Posted.empty());
}

}  // namespace
