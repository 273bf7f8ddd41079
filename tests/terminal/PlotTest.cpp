// k740ctl plot, run as a program on logs written as the front end and run write them: the
// picture's lines, gaps, legend and span read back from its pixels, and every refusal.

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/SimInstrument.h"
#include "support/CtlProcess.h"
#include "support/FlowLogText.h"
#include "windows/LogChart.h"

namespace {

namespace fs = std::filesystem;

const QSize kPictureSize(1200, 600);

struct Outcome {
    int Status = -1;
    std::string Output;  // standard output and error together
};

Outcome Plot(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "plot");
    CtlProcess ctl(arguments, true);
    Outcome outcome;
    for (const std::string& line : ctl.AllLines()) {
        outcome.Output += line + "\n";
    }
    outcome.Status = ctl.Wait(std::chrono::seconds(60));
    return outcome;
}

// A pixel of the line's colour (its antialiased core, not the blend at its edges).
bool IsLine(const QImage& picture, int x, int y, const QColor& line) {
    const QColor pixel = picture.pixelColor(x, y);
    return std::abs(pixel.red() - line.red()) + std::abs(pixel.green() - line.green()) +
               std::abs(pixel.blue() - line.blue()) <
           60;
}

int LinePixelsIn(const QImage& picture, const QRect& area, const QColor& line) {
    int count = 0;
    for (int y = std::max(0, area.top()); y <= std::min(picture.height() - 1, area.bottom()); ++y) {
        for (int x = std::max(0, area.left()); x <= std::min(picture.width() - 1, area.right());
             ++x) {
            count += IsLine(picture, x, y, line) ? 1 : 0;
        }
    }
    return count;
}

class PlotCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        char folder[] = "/tmp/k740-plot-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string Write(const std::string& name, const std::string& text) const {
        const std::string path = Path(name);
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string Path(const std::string& name) const { return folder_ + "/" + name; }

    // The row's position across a picture of the whole log's rows 0 to `last`.
    static double RowX(size_t row, size_t last) {
        const QRect plot = LogChartPlotArea(kPictureSize);
        return plot.left() + static_cast<double>(row) / static_cast<double>(last) * plot.width();
    }
    static int ValueY(double percent) {
        const QRect plot = LogChartPlotArea(kPictureSize);
        return static_cast<int>(plot.bottom() + 1 - percent / 100.0 * plot.height());
    }

    std::string folder_;
};

// The front end's log: one column, 60 rows at 50 %, rows 20 to 29 without a reading.
TEST_F(PlotCommand, OneColumnWithAGapDrawsNothingForTheMissingRows) {
    std::vector<std::vector<double>> rows;
    for (int row = 0; row < 60; ++row) {
        rows.push_back({row >= 20 && row < 30 ? -1000.0 : 50.0});
    }
    const std::string log = Write("front.csv", FlowLogText({""}, rows));
    const Outcome outcome = Plot({log});
    ASSERT_EQ(outcome.Status, 0) << outcome.Output;
    EXPECT_NE(outcome.Output.find("front.png: 60 rows, 1 flow column"), std::string::npos)
        << outcome.Output;

    const QImage picture(QString::fromStdString(Path("front.png")));
    ASSERT_EQ(picture.size(), kPictureSize);
    const QColor line = LogChartColour(0);
    const QRect plot = LogChartPlotArea(kPictureSize);
    // The readings are there, at 50 %, before and after the gap.
    EXPECT_TRUE(IsLine(picture, static_cast<int>(RowX(10, 59)), ValueY(50), line));
    EXPECT_TRUE(IsLine(picture, static_cast<int>(RowX(45, 59)), ValueY(50), line));
    // No dive to -1000: nothing of the line's colour below 50 % nor outside the plot.
    EXPECT_EQ(LinePixelsIn(picture, QRect(0, ValueY(50) + 4, 1200, 600), line), 0);
    EXPECT_EQ(LinePixelsIn(picture, QRect(0, plot.bottom() + 1, 1200, 600), line), 0);
    // Between the last reading before the gap and the first after it, no line at all.
    const int gapFrom = static_cast<int>(RowX(19, 59)) + 3;
    const int gapTo = static_cast<int>(RowX(30, 59)) - 3;
    EXPECT_EQ(LinePixelsIn(picture,
                           QRect(QPoint(gapFrom, plot.top()), QPoint(gapTo, plot.bottom())), line),
              0);
    // One column needs no legend: its corner is empty.
    EXPECT_EQ(LinePixelsIn(picture, QRect(plot.right() - 200, plot.top(), 200, 80), line), 0);
}

// run's log of three instruments: a line of its own colour each, and a legend naming them.
TEST_F(PlotCommand, SeveralColumnsEachHaveTheirColourAndTheLegendNamesThem) {
    std::vector<std::vector<double>> rows;
    for (int row = 0; row < 50; ++row) {
        rows.push_back({10.0, 20.0, row == 25 ? -1000.0 : 30.0});
    }
    const std::string log =
        Write("run.csv", FlowLogText({"ttyUSB0", "ttyUSB1", "app:/dev/pts/3"}, rows, 200));
    const Outcome outcome = Plot({log, "--png", Path("several.png")});
    ASSERT_EQ(outcome.Status, 0) << outcome.Output;
    const QImage picture(QString::fromStdString(Path("several.png")));
    ASSERT_FALSE(picture.isNull());
    const QRect plot = LogChartPlotArea(kPictureSize);
    const QRect legend(plot.right() - 250, plot.top(), 250, 100);
    const int middle = static_cast<int>(RowX(10, 49));
    for (size_t column = 0; column < 3; ++column) {
        const QColor line = LogChartColour(column);
        const int y = ValueY(10.0 * static_cast<double>(column + 1));
        EXPECT_TRUE(IsLine(picture, middle, y, line)) << "column " << column;
        EXPECT_GT(LinePixelsIn(picture, legend, line), 20) << "legend of column " << column;
    }
    // The third column's one missing row breaks its line, and only its line.
    const int gap = static_cast<int>(RowX(25, 49));
    EXPECT_EQ(LinePixelsIn(picture, QRect(gap - 1, ValueY(30) - 3, 3, 7), LogChartColour(2)), 0);
    EXPECT_EQ(LinePixelsIn(picture, QRect(0, ValueY(30) + 4, 1200, 600), LogChartColour(2)), 0);
    EXPECT_TRUE(IsLine(picture, gap, ValueY(20), LogChartColour(1)));
}

// --from and --to in the log's own forms: the time of day alone or with the date.
TEST_F(PlotCommand, FromAndToShowOnlyTheirRows) {
    std::vector<std::vector<double>> rows;
    for (int row = 0; row < 60; ++row) {
        rows.push_back({row < 30 ? 20.0 : 80.0});
    }
    const std::string log = Write("span.csv", FlowLogText({""}, rows));
    const struct {
        const char* From;
        const char* To;
    } kForms[] = {
        {"10:00:30", "10:00:59"},
        {"10:00:30.000", "10:00:59.000"},
        {"06/14/2026,10:00:30", "06/14/2026,10:00:59"},
    };
    for (size_t i = 0; i < std::size(kForms); ++i) {
        const std::string png = Path("span" + std::to_string(i) + ".png");
        const Outcome outcome =
            Plot({log, "--png", png, "--from", kForms[i].From, "--to", kForms[i].To});
        ASSERT_EQ(outcome.Status, 0) << kForms[i].From << "\n" << outcome.Output;
        EXPECT_NE(outcome.Output.find("30 rows"), std::string::npos) << outcome.Output;
        const QImage picture(QString::fromStdString(png));
        const QRect plot = LogChartPlotArea(kPictureSize);
        const QColor line = LogChartColour(0);
        // 80 % across the whole width, the 20 % before it nowhere.
        EXPECT_TRUE(IsLine(picture, plot.left() + 5, ValueY(80), line)) << kForms[i].From;
        EXPECT_TRUE(IsLine(picture, plot.right() - 5, ValueY(80), line)) << kForms[i].From;
        EXPECT_EQ(LinePixelsIn(picture, QRect(0, ValueY(20) - 5, 1200, 10), line), 0)
            << kForms[i].From;
    }
}

// The flow axis is 0 to 100 %: a zero's noise or a reading a little over leaves it so, one well
// beyond widens it in tens to take the reading in.
TEST_F(PlotCommand, TheFlowAxisTakesInReadingsWellBeyondFullScale) {
    const struct {
        const char* Name;
        std::vector<double> Beyond;  // readings beside the 50 % ones
        double Low;
        double High;
    } kCases[] = {
        {"noise", {-0.01, 100.5}, 0, 100},
        {"below", {-25}, -30, 100},
        {"above", {137}, 0, 140},
    };
    for (const auto& c : kCases) {
        std::vector<std::vector<double>> rows(20, {50.0});
        for (const double value : c.Beyond) {
            rows.push_back({value});
        }
        const std::string png = Path(std::string(c.Name) + ".png");
        const Outcome outcome =
            Plot({Write(std::string(c.Name) + ".csv", FlowLogText({""}, rows)), "--png", png});
        ASSERT_EQ(outcome.Status, 0) << outcome.Output;
        const QRect plot = LogChartPlotArea(kPictureSize);
        const int y50 =
            static_cast<int>(plot.bottom() + 1 - (50 - c.Low) / (c.High - c.Low) * plot.height());
        EXPECT_TRUE(IsLine(QImage(QString::fromStdString(png)),
                           static_cast<int>(RowX(5, rows.size() - 1)), y50, LogChartColour(0)))
            << c.Name;
    }
}

// The real thing: run's own log of a program on the simulated controller, drawn. The flow ends
// settled at the program's last setpoint, so the line ends there at the right edge.
TEST_F(PlotCommand, DrawsRunsOwnLog) {
    sim::SimInstrument instrument;
    ASSERT_TRUE(instrument.Start());
    const std::string program = Write("program.csv", "1,20%\n2,60%\n");
    const std::string log = Path("run.csv");
    CtlProcess run({"run", instrument.PortPath(), program, "--log", log});
    run.AllLines();
    ASSERT_EQ(run.Wait(std::chrono::seconds(120)), 0);

    const Outcome outcome = Plot({log});
    ASSERT_EQ(outcome.Status, 0) << outcome.Output;
    EXPECT_NE(outcome.Output.find("1 flow column"), std::string::npos) << outcome.Output;
    const QImage picture(QString::fromStdString(Path("run.png")));
    const QRect plot = LogChartPlotArea(kPictureSize);
    EXPECT_GT(
        LinePixelsIn(picture, QRect(plot.right() - 10, ValueY(60) - 6, 8, 12), LogChartColour(0)),
        0);
}

// A time of day alone is the first such time from the log's start: past midnight, the next day.
TEST_F(PlotCommand, ATimeOfDayPastMidnightIsTheNextDays) {
    const std::string log = Write("midnight.csv",
                                  "Date, Time, Flow Rate, Log Interval: 1 Second\n"
                                  "06/14/2026,23:59:58,10.000000\n"
                                  "06/14/2026,23:59:59,10.000000\n"
                                  "06/15/2026,00:00:00,90.000000\n"
                                  "06/15/2026,00:00:01,90.000000\n");
    const Outcome outcome = Plot({log, "--from", "00:00:00"});
    ASSERT_EQ(outcome.Status, 0) << outcome.Output;
    EXPECT_NE(outcome.Output.find("2 rows, 1 flow column, 06/15/2026 00:00:00.000 to 06/15/2026 "
                                  "00:00:01.000"),
              std::string::npos)
        << outcome.Output;
}

// A log whose writer stopped in the middle of a row: the whole rows are drawn, with a note.
TEST_F(PlotCommand, ATornLastRowIsLeftOut) {
    const std::string log =
        Write("torn.csv", FlowLogText({"A", "B"}, {{1, 2}, {3, 4}, {5, 6}}) + "06/14/2026,10:00:0");
    const Outcome outcome = Plot({log});
    EXPECT_EQ(outcome.Status, 0) << outcome.Output;
    EXPECT_NE(outcome.Output.find("its last row is cut off"), std::string::npos) << outcome.Output;
    EXPECT_NE(outcome.Output.find("3 rows, 2 flow columns"), std::string::npos) << outcome.Output;
    EXPECT_TRUE(fs::exists(Path("torn.png")));
}

// Each refusal: its exit status, its words, and no picture left behind (unless one was there).
TEST_F(PlotCommand, RefusesWhatItCannotDraw) {
    const std::string good = FlowLogText({""}, {{10}, {20}, {30}});
    Write("good.csv", good);
    Write("taken.png", "not to be replaced");
    Write("good-beside.csv", good);
    Write("good-beside.png", "an earlier picture");
    Write("program.csv", "60,20%\n120,8,ramp\n");
    Write("bad-row.csv", good + "06/14/2026,10:00:03,abc\n" + "06/14/2026,10:00:04,1\n");
    Write("short-row.csv", FlowLogText({"A", "B"}, {{1, 2}}) + "06/14/2026,10:00:01,3\n");
    Write("bad-date.csv", good + "14/06/2026,10:00:03,1\n");
    Write("header-only.csv", FlowLogText({"A"}, {}));
    Write("empty.csv", "");
    fs::create_directory(Path("folder.csv"));
    const struct {
        const char* Name;
        std::vector<std::string> Arguments;  // "@" stands for the test's folder
        int Status;
        const char* Says;
    } kCases[] = {
        {"no such file", {"@/missing.csv"}, 2, "cannot read @/missing.csv: No such file"},
        {"a folder", {"@/folder.csv"}, 2, "not a regular file"},
        {"empty file", {"@/empty.csv"}, 2, "is not a flow log"},
        {"a setpoint program", {"@/program.csv"}, 2, "@/program.csv is not a flow log"},
        {"a row that does not read", {"@/bad-row.csv"}, 2, "line 5 does not read as a row"},
        {"a row short of a column",
         {"@/short-row.csv"},
         2,
         "line 3 does not read as a row of a date, a time and 2 flows"},
        {"a date in another order", {"@/bad-date.csv"}, 2, "line 5 does not read"},
        {"no rows", {"@/header-only.csv"}, 2, "holds no whole row"},
        {"a range after the log",
         {"@/good.csv", "--from", "11:00:00", "--to", "12:00:00"},
         2,
         "no row of"},
        {"a range between rows",
         {"@/good.csv", "--from", "10:00:00.200", "--to", "10:00:00.800"},
         2,
         "no row of"},
        {"--from after --to",
         {"@/good.csv", "--from", "10:00:02", "--to", "10:00:01"},
         2,
         "must come before --to"},
        {"a time not in the log's form",
         {"@/good.csv", "--from", "10h"},
         2,
         "--from takes a time as the log writes it"},
        {"an unknown option", {"@/good.csv", "--size", "2"}, 2, "unknown option --size"},
        {"an option without its value", {"@/good.csv", "--png"}, 2, "--png needs a value"},
        {"no log", {"--png", "@/x.png"}, 2, "the log to draw comes first"},
        {"a picture that exists",
         {"@/good.csv", "--png", "@/taken.png"},
         4,
         "cannot write the picture @/taken.png: it exists already"},
        {"the picture beside the log exists",
         {"@/good-beside.csv"},
         4,
         "good-beside.png: it exists already"},
        {"a picture in no folder",
         {"@/good.csv", "--png", "@/none/x.png"},
         4,
         "cannot write the picture @/none/x.png: No such file"},
    };
    for (const auto& refusal : kCases) {
        std::vector<std::string> arguments;
        for (std::string argument : refusal.Arguments) {
            if (argument.starts_with("@")) {
                argument = folder_ + argument.substr(1);
            }
            arguments.push_back(argument);
        }
        std::string says = refusal.Says;
        if (const size_t at = says.find('@'); at != std::string::npos) {
            says.replace(at, 1, folder_);
        }
        const auto before = std::distance(fs::directory_iterator(folder_), {});
        const Outcome outcome = Plot(arguments);
        EXPECT_EQ(outcome.Status, refusal.Status) << refusal.Name << "\n" << outcome.Output;
        EXPECT_TRUE(outcome.Output.starts_with("k740ctl: plot: ")) << refusal.Name;
        EXPECT_NE(outcome.Output.find(says), std::string::npos) << refusal.Name << "\n"
                                                                << outcome.Output;
        EXPECT_EQ(std::distance(fs::directory_iterator(folder_), {}), before) << refusal.Name;
    }
    std::ifstream taken(Path("taken.png"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(taken), {}), "not to be replaced");
}

}  // namespace
