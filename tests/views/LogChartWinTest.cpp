// The flow log's chart window on real widgets (offscreen): opened through the Open dialog's seam,
// zoomed by the wheel about the mouse, moved by dragging, and read out under the mouse.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QWheelEvent>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/Dialogs.h"
#include "support/FlowLogText.h"
#include "windows/LogChartWin.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kRows = 101;  // 100 s, a row a second

class LogChartWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char folder[] = "/tmp/k740-chart-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
        std::vector<std::vector<double>> rows;
        for (size_t row = 0; row < kRows; ++row) {
            rows.push_back({static_cast<double>(row) / 2.0, row == 60 ? -1000.0 : 75.0});
        }
        logPath_ = folder_ + "/two.csv";
        std::ofstream(logPath_) << FlowLogText({"ttyUSB0", "ttyUSB1"}, rows);
        owner_ = std::make_unique<QWidget>();
        owner_->show();
    }
    void TearDown() override {
        SetOpenFileHandler({});
        SetMessageBoxHandler({});
        owner_.reset();
        fs::remove_all(folder_);
    }

    // The chart window opened as File > Open Flow Log... opens it, the dialog answered with the
    // path.
    LogChartWindow* OpenThroughTheMenu(const std::string& path) {
        SetOpenFileHandler([path](const OpenFileRequest&, std::string& chosen) {
            chosen = path;
            return true;
        });
        OpenLogChart(owner_.get());
        const auto windows = owner_->findChildren<LogChartWindow*>();
        return windows.isEmpty() ? nullptr : windows.back();
    }

    static double XOf(const LogChartView& chart, double moment) {
        const QRect plot = LogChartPlotArea(chart.size());
        const ChartSpan span = chart.Span();
        return plot.left() + (moment - span.From) / (span.To - span.From) * plot.width();
    }

    static void Wheel(LogChartView* chart, QPointF at, int delta) {
        QWheelEvent wheel(at, chart->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(chart, &wheel);
    }
    static void Mouse(LogChartView* chart, QEvent::Type type, QPointF at, Qt::MouseButton button,
                      Qt::MouseButtons held) {
        QMouseEvent event(type, at, chart->mapToGlobal(at), button, held, Qt::NoModifier);
        QApplication::sendEvent(chart, &event);
    }

    std::string folder_;
    std::string logPath_;
    std::unique_ptr<QWidget> owner_;
};

TEST_F(LogChartWindowTest, OpensTheChosenLogOverItsWholeSpan) {
    LogChartWindow* window = OpenThroughTheMenu(logPath_);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Flow Log - two.csv");
    EXPECT_DOUBLE_EQ(window->Chart()->Span().From, FlowLogRowMoment(0));
    EXPECT_DOUBLE_EQ(window->Chart()->Span().To, FlowLogRowMoment(kRows - 1));
}

TEST_F(LogChartWindowTest, AFileThatIsNotAFlowLogIsToldAndOpensNothing) {
    const std::string program = folder_ + "/program.csv";
    std::ofstream(program) << "60,20%\n";
    std::string told;
    SetMessageBoxHandler([&](const MessageBoxRequest& request) {
        told = request.Text;
        return IDOK;
    });
    EXPECT_EQ(OpenThroughTheMenu(program), nullptr);
    EXPECT_NE(told.find(program + " is not a flow log"), std::string::npos) << told;
}

// A notch in narrows the span about the moment under the mouse, which stays under it; zooming
// out never goes past the log.
TEST_F(LogChartWindowTest, TheWheelZoomsAboutTheMouse) {
    LogChartWindow* window = OpenThroughTheMenu(logPath_);
    ASSERT_NE(window, nullptr);
    LogChartView* chart = window->Chart();
    const ChartSpan whole = chart->Span();
    const QPointF at(XOf(*chart, FlowLogRowMoment(25)), chart->height() / 2.0);

    Wheel(chart, at, 120);
    const ChartSpan zoomed = chart->Span();
    EXPECT_LT(zoomed.To - zoomed.From, (whole.To - whole.From) * 0.9);
    EXPECT_NEAR(XOf(*chart, FlowLogRowMoment(25)), at.x(), 1.0);

    for (int notch = 0; notch < 10; ++notch) {
        Wheel(chart, at, -120);
    }
    EXPECT_DOUBLE_EQ(chart->Span().From, whole.From);
    EXPECT_DOUBLE_EQ(chart->Span().To, whole.To);
}

// Dragging moves the span with the mouse: right shows earlier rows, and never before the first.
TEST_F(LogChartWindowTest, DraggingMovesTheSpan) {
    LogChartWindow* window = OpenThroughTheMenu(logPath_);
    ASSERT_NE(window, nullptr);
    LogChartView* chart = window->Chart();
    const QRect plot = LogChartPlotArea(chart->size());
    const QPointF middle = plot.center();
    for (int notch = 0; notch < 4; ++notch) {
        Wheel(chart, middle, 120);
    }
    const ChartSpan zoomed = chart->Span();
    const double width = zoomed.To - zoomed.From;

    Mouse(chart, QEvent::MouseButtonPress, middle, Qt::LeftButton, Qt::LeftButton);
    Mouse(chart, QEvent::MouseMove, middle + QPointF(plot.width() / 10.0, 0), Qt::NoButton,
          Qt::LeftButton);
    EXPECT_NEAR(chart->Span().From, zoomed.From - width / 10.0, 1e-6);
    EXPECT_NEAR(chart->Span().To - chart->Span().From, width, 1e-6);

    Mouse(chart, QEvent::MouseMove, middle + QPointF(plot.width() * 5.0, 0), Qt::NoButton,
          Qt::LeftButton);
    EXPECT_DOUBLE_EQ(chart->Span().From, FlowLogRowMoment(0));
    Mouse(chart, QEvent::MouseButtonRelease, middle, Qt::LeftButton, Qt::NoButton);

    // Without the button held, moving the mouse moves nothing.
    const ChartSpan dropped = chart->Span();
    Mouse(chart, QEvent::MouseMove, middle - QPointF(plot.width() / 4.0, 0), Qt::NoButton,
          Qt::NoButton);
    EXPECT_DOUBLE_EQ(chart->Span().From, dropped.From);
}

// The readout gives the row under the mouse: its time and each column's value, or that it had
// none.
TEST_F(LogChartWindowTest, TheReadoutShowsTheRowUnderTheMouse) {
    LogChartWindow* window = OpenThroughTheMenu(logPath_);
    ASSERT_NE(window, nullptr);
    LogChartView* chart = window->Chart();
    const double y = chart->height() / 2.0;

    Mouse(chart, QEvent::MouseMove, QPointF(XOf(*chart, FlowLogRowMoment(40)) + 1, y), Qt::NoButton,
          Qt::NoButton);
    EXPECT_EQ(window->Readout(), "06/14/2026 10:00:40.000    ttyUSB0: 20.000    ttyUSB1: 75.000");

    Mouse(chart, QEvent::MouseMove, QPointF(XOf(*chart, FlowLogRowMoment(60)) - 1, y), Qt::NoButton,
          Qt::NoButton);
    EXPECT_EQ(window->Readout(),
              "06/14/2026 10:01:00.000    ttyUSB0: 30.000    ttyUSB1: no reading");

    // Zoomed in, the readout follows the narrower span: row 70 where it is drawn now.
    Wheel(chart, QPointF(XOf(*chart, FlowLogRowMoment(80)), y), 120);
    Wheel(chart, QPointF(XOf(*chart, FlowLogRowMoment(80)), y), 120);
    Mouse(chart, QEvent::MouseMove, QPointF(XOf(*chart, FlowLogRowMoment(70)), y), Qt::NoButton,
          Qt::NoButton);
    EXPECT_EQ(window->Readout(), "06/14/2026 10:01:10.000    ttyUSB0: 35.000    ttyUSB1: 75.000");
}

}  // namespace
