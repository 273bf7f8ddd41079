// The flow-averaging window: the count shown as samples and milliseconds, the slider that runs
// from 100 samples at the top to 1 at the bottom, the page-key rule between 1 and 5, and the
// counts it posts to its parent.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <vector>

#include "app/AppState.h"
#include "app/FlowAvg.h"
#include "controls/ControlsTestSupport.h"
#include "platform/Messages.h"
#include "platform/PostedMessageRecorder.h"

namespace {

// Title handed to ShowFlowAvgDlg on each open; the first test expects the window to carry it
// unchanged.
constexpr const char* kTitle = "Controller On ttyS0";

// Each test starts from ResetAppState and ends by closing the window. It then delivers the queued
// DeferredDelete events, so a widget released with deleteLater is gone before the next test opens
// its own.
class FlowAvgWindow : public ::testing::Test {
  protected:
    void SetUp() override { ResetAppState(); }
    void TearDown() override {
        CloseFlowAvgDlg();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void Open(int count) { ShowFlowAvgDlg(&parent_, count, kTitle); }

    // Delivers what was posted to the recorder and keeps the LParam of each MSG_FLOW_AVG_CHANGED
    // in arrival order. It clears the record, so each call returns only the counts posted since
    // the one before.
    std::vector<int> Posted() {
        QCoreApplication::sendPostedEvents(&parent_);
        std::vector<int> counts;
        for (const RecordedMessage& message : parent_.Messages) {
            if (message.Message == MSG_FLOW_AVG_CHANGED) {
                counts.push_back(static_cast<int>(message.LParam));
            }
        }
        parent_.Messages.clear();
        return counts;
    }

    static QSlider* Slider() { return Item<QSlider>(FlowAvgWin, IDC_FLOW_AVG_SLIDER); }
    static std::string Shown() {
        return Item<QLabel>(FlowAvgWin, IDC_FLOW_AVG_TEXT)->text().toStdString();
    }

    // Where the thumb is drawn, in the slider's coordinates.
    static QPoint ThumbCentre() {
        // Fills the option as QSlider does for a vertical slider, where upsideDown is the negation
        // of invertedAppearance. Filled otherwise, the style could report another handle
        // rectangle, and a press there would page the track instead of grabbing the thumb.
        QSlider* slider = Slider();
        QStyleOptionSlider option;
        option.initFrom(slider);
        option.orientation = slider->orientation();
        option.minimum = slider->minimum();
        option.maximum = slider->maximum();
        option.sliderPosition = slider->sliderPosition();
        option.sliderValue = slider->value();
        option.upsideDown = !slider->invertedAppearance();
        option.pageStep = slider->pageStep();
        option.singleStep = slider->singleStep();
        option.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
        return slider->style()
            ->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider)
            .center();
    }

    PostedMessageRecorder parent_;
};

TEST_F(FlowAvgWindow, OpensWithTheCountInSamplesAndMilliseconds) {
    Open(20);
    ASSERT_NE(FlowAvgWin, nullptr);
    auto* window = qobject_cast<QWidget*>(FlowAvgWin);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle().toStdString(), kTitle);
    EXPECT_EQ(Shown(), "20 = 200 msec");
    EXPECT_EQ(Slider()->minimum(), 1);
    EXPECT_EQ(Slider()->maximum(), 100);
    // The slider holds 101 minus the count: 20 samples sits at 81, and 100 samples sits at 1.
    EXPECT_EQ(Slider()->value(), 81);
    EXPECT_EQ(window->focusWidget(), Slider());
    std::vector<QString> captions;
    // Both caption labels have the number of IDC_FLOW_AVG_CAPTION as their object name, so one
    // lookup returns the two lines in child order.
    for (const QLabel* label :
         window->findChildren<QLabel*>(QString::number(IDC_FLOW_AVG_CAPTION))) {
        captions.push_back(label->text());
    }
    EXPECT_EQ(captions, (std::vector<QString>{"Num Samples Used", "For Computing Flow"}));
    Screenshot(window, "flow-averaging");
}

// Page keys between 1 and 5 step exactly between them; elsewhere they page by a fifth of the
// range. Either way the move takes effect when the key is released.
struct PageCase {
    const char* Name;
    int From;
    Qt::Key Key;
    int To;
    const char* Shown;
};

class FlowAvgPageKeys : public FlowAvgWindow, public ::testing::WithParamInterface<PageCase> {};

TEST_P(FlowAvgPageKeys, TakeEffectAtTheEndOfScroll) {
    const PageCase& c = GetParam();
    Open(c.From);
    QTest::keyPress(Slider(), c.Key);
    EXPECT_TRUE(Posted().empty());
    QTest::keyRelease(Slider(), c.Key);
    // A release posts exactly one count, after a press that posted none.
    EXPECT_EQ(Posted(), std::vector<int>{c.To});
    EXPECT_EQ(Shown(), c.Shown);
    // The thumb ends at 101 minus To, so 39 samples sits at 62.
    EXPECT_EQ(Slider()->value(), 101 - c.To);
}

// Away from the 1-to-5 rule a page is 19, a fifth of the 1 to 100 range rounded down: from 20, up
// gives 39 and down gives 1. The jump to 5 applies only going up from exactly 1, so going up from
// 2 gives 21.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlowAvgPageKeys,
    ::testing::Values(PageCase{"UpFromOne", 1, Qt::Key_PageUp, 5, "5 = 50 msec"},
                      PageCase{"DownFromFive", 5, Qt::Key_PageDown, 1, "1 = 10 msec"},
                      PageCase{"UpFromTwenty", 20, Qt::Key_PageUp, 39, "39 = 390 msec"},
                      PageCase{"DownFromTwenty", 20, Qt::Key_PageDown, 1, "1 = 10 msec"},
                      PageCase{"UpFromTwo", 2, Qt::Key_PageUp, 21, "21 = 210 msec"}),
    [](const ::testing::TestParamInfo<PageCase>& info) { return info.param.Name; });

// keyClick presses and releases, so each click posts its count once; alternating keys between 1
// and 5 land on the same two counts each time.
TEST_F(FlowAvgWindow, PageKeysStepBetweenOneAndFiveBackAndForth) {
    Open(1);
    for (const auto& [key, count] : {std::pair{Qt::Key_PageUp, 5}, std::pair{Qt::Key_PageDown, 1},
                                     std::pair{Qt::Key_PageUp, 5}}) {
        QTest::keyClick(Slider(), key);
        EXPECT_EQ(Posted(), std::vector<int>{count});
    }
}

TEST_F(FlowAvgWindow, DraggingToTheTopPostsEveryCountEndingWithOneHundred) {
    Open(20);
    // Pressing at the thumb's centre grabs it for dragging rather than paging the track.
    const QPoint start = ThumbCentre();
    QTest::mousePress(Slider(), Qt::LeftButton, Qt::NoModifier, start);
    // Ten-pixel steps up to the slider's top edge; moving up raises the count, so each posted
    // count is at least the one before.
    for (int y = start.y() - 10; y > 0; y -= 10) {
        QTest::mouseMove(Slider(), QPoint(start.x(), y));
    }
    // −20 lies above the slider, where the thumb is held at value 1, the count of 100.
    QTest::mouseMove(Slider(), QPoint(start.x(), -20));
    QTest::mouseRelease(Slider(), Qt::LeftButton, Qt::NoModifier, QPoint(start.x(), -20));
    const std::vector<int> counts = Posted();
    ASSERT_GE(counts.size(), 3u);  // the track, then thumb position and end of scroll
    EXPECT_EQ(counts.back(), 100);
    EXPECT_EQ(counts[counts.size() - 2], 100);
    for (size_t i = 1; i < counts.size(); ++i) {
        EXPECT_GE(counts[i], counts[i - 1]);
    }
    EXPECT_EQ(Shown(), "100 = 1000 msec");
    EXPECT_EQ(Slider()->value(), 1);
}

TEST_F(FlowAvgWindow, LineKeysPostTheNewCount) {
    Open(20);
    QTest::keyClick(Slider(), Qt::Key_Up);  // towards the top: more samples
    // Each line key posts its count twice, once on the move and once at the end of scroll, where
    // page keys post once on release.
    EXPECT_EQ(Posted(), (std::vector<int>{21, 21}));
    QTest::keyClick(Slider(), Qt::Key_Down);
    EXPECT_EQ(Posted(), (std::vector<int>{20, 20}));
    EXPECT_EQ(Shown(), "20 = 200 msec");
}

TEST_F(FlowAvgWindow, SecondOpenOnlyStoresTheCountUntilTheNextMove) {
    Open(20);
    WindowHandle first = FlowAvgWin;
    // The second open reuses the open window and leaves label and thumb at 20.
    Open(50);
    EXPECT_EQ(FlowAvgWin, first);
    EXPECT_EQ(Shown(), "20 = 200 msec");
    // The line key steps from the thumb at 20, not from the stored 50, so it posts 19.
    QTest::keyClick(Slider(), Qt::Key_Down);
    EXPECT_EQ(Posted(), (std::vector<int>{19, 19}));
}

TEST_F(FlowAvgWindow, PageUpFromTheStoredCountOfOne) {
    // The page rule looks at the count last stored, not at where the thumb stands.
    Open(20);
    Open(1);
    // With the thumb at 20, a page up would give 39; the stored count of 1 makes it 5.
    QTest::keyClick(Slider(), Qt::Key_PageUp);
    EXPECT_EQ(Posted(), std::vector<int>{5});
}

TEST_F(FlowAvgWindow, ClosingByTheUserPostsOnlyTheCloseMessage) {
    Open(20);
    qobject_cast<QWidget*>(FlowAvgWin)->close();
    // The handle is already cleared when close returns, before any posted event is delivered.
    EXPECT_EQ(FlowAvgWin, nullptr);
    QCoreApplication::sendPostedEvents(&parent_);
    EXPECT_EQ(parent_.Count(MSG_FLOW_AVG_CLOSED), 1);
    EXPECT_EQ(parent_.Count(MSG_FLOW_AVG_CHANGED), 0);
}

TEST_F(FlowAvgWindow, ClosedByTheMainWindowTellsNobody) {
    Open(20);
    CloseFlowAvgDlg();
    EXPECT_EQ(FlowAvgWin, nullptr);
    // A second close with no window open posts nothing.
    CloseFlowAvgDlg();
    QCoreApplication::sendPostedEvents(&parent_);
    EXPECT_TRUE(parent_.Messages.empty());
}

TEST_F(FlowAvgWindow, UpdateShowsTheCountAndMovesTheThumb) {
    Open(20);
    // Label and thumb follow the new count, with the thumb at 101 − 73 = 28, and nothing is posted
    // back.
    UpdateFlowAvgDlg(73);
    EXPECT_EQ(Shown(), "73 = 730 msec");
    EXPECT_EQ(Slider()->value(), 28);
    EXPECT_TRUE(Posted().empty());
}

}  // namespace
