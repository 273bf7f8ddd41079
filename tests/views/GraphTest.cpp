/*
 * Tests the graph window and the Graph command by drawing samples into an image and checking which
 * row LitRow finds lit for a column and colour. GraphTest makes a graph under a
 * PostedMessageRecorder parent with pens and graticule spacing set in SetUp. Make must run the
 * event loop after creating the graph, because the graph gets its sample capacity from the size
 * message it posts itself. GraphCommandTest works through the app-state globals (GraphWin1, the
 * saved GraphWin* place, ThisIsController) and OnGraphCommand, which toggles the graph, so
 * TearDown toggles off any graph still open.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QTest>
#include <QWidget>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "app/AppState.h"
#include "app/LegacyApp.h"
#include "platform/Messages.h"
#include "platform/PostedMessageRecorder.h"
#include "views/ViewsTestSupport.h"
#include "windows/Graph.h"

namespace {

// The pen values and the QRgb read back from the picture have their red and blue bytes swapped:
// pen 0x0000FF appears as 0xFF0000, while grey reads the same either way.
constexpr QRgb kRed = 0xFF0000;    // pen 0x0000FF
constexpr QRgb kGrey = 0x646464;   // pen 0x646464
constexpr QRgb kBlack = 0x000000;  // background 0
// A spacing wider than any picture here, so no graticule line is drawn and only traces light
// pixels.
constexpr int kNoGraticule = 100000;

// Passed to OnGraphCommand and does nothing; the tests check the poll timer through
// IsTimerRunning.
void NoTimer(WindowHandle, uint32_t, uintptr_t, uint32_t) {}

class GraphTest : public testing::Test {
  protected:
    void SetUp() override {
        // Reset before setting the pens, so globals left by an earlier test cannot change the
        // picture.
        ResetAppState();
        SetGraphBackgroundBrush(0x000000);
        SetGraphLinePen(0, 0x0000FF);
        SetGraphGraticulePen(0x646464);
        SetGraphGraticuleSpacing(kNoGraticule);
    }
    void TearDown() override {
        delete widget_;
        // Flushes deferred deletions so a graph closed during the test is really gone before the
        // next one starts.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A one-line graph window of that width, its buffers sized to it.
    void Make(int width, int height = 100, int lines = 1) {
        graph_ = CreateGraph(&parent_, 0, "Test", 20, 20, width, height);
        widget_ = static_cast<QWidget*>(graph_);
        SetNumGraphLines(graph_, lines);
        QCoreApplication::processEvents();  // the size message the graph posted itself
    }
    void Range(float minimum, float maximum) {
        SetGraphLineMin(graph_, 0, minimum);
        SetGraphLineMax(graph_, 0, maximum);
    }
    // Hands over a single float, which is enough only for the one line that Make sets up by
    // default.
    void Store(float value) { StoreGraphLineVals(graph_, &value); }
    // Samples 0, 1, ... count - 1 on a scale where each value has its own row of 1000.
    void StoreRamp(int from, int count) {
        // With 0..999 on 1000 rows, RampRow maps each value to its own row: 0 to row 999, 999 to
        // row 0.
        Range(0.0f, 999.0f);
        for (int i = from; i < from + count; ++i) {
            Store(static_cast<float>(i));
        }
    }
    QImage Draw(int width, int height) {
        // RGB32 pixels are compared after masking with 0xFFFFFF, so alpha never matters.
        QImage image(width, height, QImage::Format_RGB32);
        DrawGraph(graph_, image);
        return image;
    }
    // The row a ramp sample is drawn on in a 1000-row picture.
    static int RampRow(int value) { return 999 - value; }

    PostedMessageRecorder parent_;
    WindowHandle graph_ = nullptr;
    QWidget* widget_ = nullptr;
};

TEST_F(GraphTest, AFullerBufferThanTheWindowIsWideDrawsTheNewestSamplesEndingAtTheRightEdge) {
    Make(1000);
    StoreRamp(0, 1000);
    // 1000 samples, a 300-pixel picture: samples 700 to 999, the newest in the last column.
    const QImage image = Draw(300, 1000);
    for (int x : {0, 1, 150, 298, 299}) {
        // For example, column 150 holds sample 850, so it is lit on row 999 - 850 = 149.
        EXPECT_EQ(LitRow(image, x, kRed), RampRow(700 + x)) << "column " << x;
    }
}

TEST_F(GraphTest, ShrinkingKeepsTheNewestSamplesAndWideningKeepsThemAllFromTheLeft) {
    Make(1000);
    StoreRamp(0, 1000);
    widget_->resize(300, widget_->height());
    QImage image = Draw(300, 1000);
    EXPECT_EQ(LitRow(image, 0, kRed), RampRow(700));
    EXPECT_EQ(LitRow(image, 299, kRed), RampRow(999));

    // Widening keeps the 300 samples in columns 0..299, and columns 300..499 stay empty until more
    // samples arrive.
    widget_->resize(500, widget_->height());
    image = Draw(500, 1000);
    EXPECT_EQ(LitRow(image, 0, kRed), RampRow(700));
    EXPECT_EQ(LitRow(image, 299, kRed), RampRow(999));
    EXPECT_EQ(LitRow(image, 400, kRed), -1) << "nothing stored for this column yet";

    // The trace grows on to the right edge, then scrolls.
    StoreRamp(100, 200);
    image = Draw(500, 1000);
    // Samples 100..299 fill columns 300..499, so column 350 holds 150. The ten that follow scroll
    // the whole trace left by ten.
    EXPECT_EQ(LitRow(image, 350, kRed), RampRow(150));
    EXPECT_EQ(LitRow(image, 499, kRed), RampRow(299));
    StoreRamp(300, 10);
    image = Draw(500, 1000);
    EXPECT_EQ(LitRow(image, 0, kRed), RampRow(710));
    EXPECT_EQ(LitRow(image, 499, kRed), RampRow(309));
}

TEST_F(GraphTest, BeforeItsFirstSizeTheGraphKeepsNoSamples) {
    graph_ = CreateGraph(&parent_, 0, "Test", 20, 20, 200, 100);
    widget_ = static_cast<QWidget*>(graph_);
    // Stores before any line exists, and before the posted size arrives, are dropped. Only the two
    // stores after processEvents are drawn, at 99 - 50 = row 49.
    Store(5.0f);  // no lines yet: ignored
    SetNumGraphLines(graph_, 1);
    Range(0.0f, 99.0f);
    for (int i = 0; i < 5; ++i) {
        Store(50.0f);  // capacity 0 until the posted size arrives
    }
    EXPECT_EQ(LitRow(Draw(200, 100), 0, kRed), -1);
    QCoreApplication::processEvents();
    Store(50.0f);
    Store(50.0f);
    EXPECT_EQ(LitRow(Draw(200, 100), 0, kRed), 49);
}

TEST_F(GraphTest, AClickPausesAndDropsSamplesAndTheNextResumesWithoutAGap) {
    Make(200);
    StoreRamp(0, 50);
    const QImage before = Draw(200, 1000);

    // A click toggles pause and marks it in the title. Samples stored while paused leave the
    // picture unchanged, not even shifted.
    QTest::mouseClick(widget_, Qt::LeftButton);
    EXPECT_EQ(widget_->windowTitle(), "Test PAUSED");
    StoreRamp(500, 20);  // dropped
    EXPECT_EQ(Draw(200, 1000), before);

    QTest::mouseClick(widget_, Qt::LeftButton);
    EXPECT_EQ(widget_->windowTitle(), "Test");
    StoreRamp(50, 10);
    const QImage after = Draw(200, 1000);
    EXPECT_EQ(LitRow(after, 49, kRed), RampRow(49));
    EXPECT_EQ(LitRow(after, 50, kRed), RampRow(50)) << "continues right after the last sample";
    EXPECT_EQ(LitRow(after, 59, kRed), RampRow(59));
}

struct RowCase {
    float minimum;
    float maximum;
    float value;
    int row;  // in a 100-row picture; -1: not in the picture
};

class GraphRowTest : public GraphTest, public testing::WithParamInterface<RowCase> {};

TEST_P(GraphRowTest, MinimumOnTheBottomRowMaximumOnTheTop) {
    const RowCase& c = GetParam();
    Make(100);
    Range(c.minimum, c.maximum);
    for (int i = 0; i < 20; ++i) {
        Store(c.value);
    }
    // On a 0..99 range in 100 rows the minimum is on row 99, so value 49 is on row 99 - 49 = 50.
    // Twenty equal samples make sure column 10 is drawn.
    EXPECT_EQ(LitRow(Draw(100, 100), 10, kRed), c.row);
}

INSTANTIATE_TEST_SUITE_P(
    Table, GraphRowTest,
    testing::Values(RowCase{-5.5f, 120.0f, -5.5f, 99}, RowCase{-5.5f, 120.0f, 120.0f, 0},
                    RowCase{0.0f, 100.0f, 0.0f, 99}, RowCase{0.0f, 100.0f, 100.0f, 0},
                    RowCase{0.0f, 99.0f, 49.0f, 50},
                    // A flat range draws flat on the bottom row instead of dividing by zero.
                    RowCase{7.0f, 7.0f, 7.0f, 99}, RowCase{7.0f, 7.0f, 30.0f, 99},
                    // Far outside the range, or not a number: off the picture.
                    RowCase{0.0f, 100.0f, 1e30f, -1}, RowCase{0.0f, 100.0f, -1e30f, -1},
                    RowCase{0.0f, 100.0f, std::numeric_limits<float>::quiet_NaN(), -1}));

TEST_F(GraphTest, GraticuleLinesAtEverySpacingInsideTheWidthOnly) {
    Make(120);
    SetGraphGraticuleSpacing(50);
    const QImage image = Draw(120, 40);
    std::vector<int> lines;
    for (int x = 0; x < image.width(); ++x) {
        // A column counts as a graticule line only when grey reaches both the top and the bottom
        // row. Every other column must have no grey and black background in its middle.
        const bool full = LitRow(image, x, kGrey) == 0 &&
                          (image.pixel(x, image.height() - 1) & 0xFFFFFF) == kGrey;
        if (full) {
            lines.push_back(x);
        } else {
            EXPECT_EQ(LitRow(image, x, kGrey), -1) << "column " << x;
            EXPECT_EQ(image.pixel(x, 20) & 0xFFFFFF, kBlack) << "column " << x;
        }
    }
    // Spacing 50 in a width of 120 gives lines at 50 and 100, and none at 0.
    EXPECT_EQ(lines, (std::vector<int>{50, 100}));
}

TEST_F(GraphTest, ClosingTellsTheParentAndEndsTheWindow) {
    Make(100);
    widget_->close();
    EXPECT_TRUE(parent_.WaitFor(MSG_GRAPH_CLOSED));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Cleared so TearDown does not delete the widget a second time; graph_ is kept as a stale
    // handle to check it is ignored.
    widget_ = nullptr;
    Store(1.0f);  // a handle of a graph that is gone is ignored
    UpdateGraph(graph_);
}

class GraphCommandTest : public GraphTest {
  protected:
    void SetUp() override {
        GraphTest::SetUp();
        // Fixed geometry, title and screen size give the graph's title and placement known inputs.
        main_.setGeometry(100, 120, 300, 200);
        main_.show();
        std::snprintf(WindowTitle, sizeof WindowTitle, "Controller On COM3");
        ScreenWidth = 900;
        ScreenHeight = 600;
    }
    void TearDown() override {
        // OnGraphCommand toggles, so calling it again here closes a graph the test left open.
        if (GraphWin1 != nullptr) {
            OnGraphCommand(&main_, NoTimer);
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QWidget main_;
};

TEST_F(GraphCommandTest, ControllerGraphOpensBesideTheMainWindowAndStartsTheFlowPoll) {
    ThisIsController = 1;
    OnGraphCommand(&main_, NoTimer);
    ASSERT_NE(GraphWin1, nullptr);
    auto* graph = static_cast<QWidget*>(GraphWin1);
    EXPECT_EQ(graph->windowTitle(), "Controller On COM3 (500 msec/div)");
    // Beside it, where it hides none of the digits.
    EXPECT_EQ(graph->frameGeometry().topLeft(),
              QPoint(main_.frameGeometry().right() + 1, main_.frameGeometry().top()));
    EXPECT_EQ(graph->frameGeometry().width(), 300);
    EXPECT_EQ(AvgFlowGraphLine, 1);
    EXPECT_TRUE(IsTimerRunning(&main_, TIMER_FLOW_POLL));

    // Toggling off stops the flow poll and forgets the saved place, so the next opening is placed
    // beside the main window again.
    OnGraphCommand(&main_, NoTimer);  // toggled off
    EXPECT_EQ(GraphWin1, nullptr);
    EXPECT_FALSE(IsTimerRunning(&main_, TIMER_FLOW_POLL));
    EXPECT_EQ(GraphWinX, kNoSavedPosition);
    EXPECT_EQ(GraphWinHeight, kNoSavedPosition);
}

TEST_F(GraphCommandTest, MeterGraphReopensAtItsSavedPlace) {
    ThisIsController = 0;
    GraphWinX = 210;
    GraphWinY = 220;
    GraphWinWidth = 330;
    GraphWinHeight = 140;
    OnGraphCommand(&main_, NoTimer);
    ASSERT_NE(GraphWin1, nullptr);
    EXPECT_EQ(static_cast<QWidget*>(GraphWin1)->frameGeometry(), QRect(210, 220, 330, 140));
    EXPECT_EQ(AvgFlowGraphLine, 0);

    static_cast<QWidget*>(GraphWin1)->close();  // closed by the user
    QCoreApplication::processEvents();
    // A graph closed by the user is cleared only through OnGraphClosed, which also drops the saved
    // place and the poll timer.
    OnGraphClosed(&main_);
    EXPECT_EQ(GraphWin1, nullptr);
    EXPECT_EQ(GraphWinX, kNoSavedPosition);
    EXPECT_FALSE(IsTimerRunning(&main_, TIMER_FLOW_POLL));
}

TEST_F(GraphCommandTest, ControllerTracesPicture) {
    ThisIsController = 1;
    GraphWinX = 100;
    GraphWinY = 100;
    GraphWinWidth = 600;
    GraphWinHeight = 220;
    OnGraphCommand(&main_, NoTimer);
    ASSERT_NE(GraphWin1, nullptr);
    QCoreApplication::processEvents();
    // A setpoint stepping up a ramp and a noisy flow following it.
    std::mt19937 noise(740);
    std::normal_distribution<float> jitter(0.0f, 1.5f);
    float flow = 0.0f;
    for (int i = 0; i < 800; ++i) {
        // The setpoint rises 12.5 every 80 samples and is capped at 100 from sample 640 on. The
        // flow closes 8% of its gap to the setpoint on each sample.
        const float setPoint = std::min(100.0f, static_cast<float>(i / 80) * 12.5f);
        flow += (setPoint - flow) * 0.08f;
        const float values[2] = {setPoint, flow + jitter(noise)};
        StoreGraphLineVals(GraphWin1, values);
    }
    UpdateGraph(GraphWin1);
    auto* graph = static_cast<QWidget*>(GraphWin1);
    const QImage picture = graph->grab().toImage();
    const int x = picture.width() - 5;
    // Five columns in from the right edge both traces must be present: the setpoint in 0x0096FF
    // and the flow in red.
    EXPECT_NE(LitRow(picture, x, 0x0096FF), -1) << "setpoint trace";
    EXPECT_NE(LitRow(picture, x, kRed), -1) << "flow trace";
    SaveShot(graph, "graph");
}

}  // namespace
