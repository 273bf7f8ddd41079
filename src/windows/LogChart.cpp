/*
 * Draws a flow log as a chart. A ChartPainter is built once per drawing from the painter, the
 * size, the log and the span shown; it fixes the plot area and the flow axis range up front. Draw
 * then paints the background, time grid, flow grid, frame, title, lines and, for several columns,
 * a legend, in that order, so later items lie over earlier ones. X and Y map moments and values
 * into the same rectangle that LogChartPlotArea returns and LogChartMomentAt inverts, so the chart
 * window's mouse positions agree with the drawing.
 */
#include "windows/LogChart.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace {

// The left margin holds the flow labels and the rotated axis title; the bottom margin is split in
// two halves, the upper for the time labels and the lower for the date line that DrawTimeGrid
// centres there.
constexpr int kLeftMargin = 72;
constexpr int kRightMargin = 40;  // room for half of the last time label
constexpr int kTopMargin = 36;
constexpr int kBottomMargin = 56;
// StepFor divides the plot width by this to find how many time labels fit.
constexpr int kMinTimeLabelSpacing = 96;  // pixels between time labels at least
constexpr int kMinValueLabelSpacing = 28;
constexpr double kLineWidth = 2.0;
// The flow axis always spans at least 0 to this value.
constexpr double kPercentScale = 100.0;

// Distinct hues, none of them grey (the grid) or near white (the background).
constexpr std::array<QRgb, 8> kColumnColours = {
    0x1f5fbf,  // blue
    0xd62728,  // red
    0x2ca02c,  // green
    0xff7f0e,  // orange
    0x9467bd,  // purple
    0x8c564b,  // brown
    0xe377c2,  // pink
    0x17becf,  // cyan
};

const QColor kBackground(Qt::white);
const QColor kGrid(0xdd, 0xdd, 0xdd);
const QColor kAxisText(0x30, 0x30, 0x30);

// Rows without a reading hold exactly kNoReading, so an exact comparison is enough.
bool HasReading(double value) {
    return value != kNoReading;
}

// The flow axis: 0 to 100 % widened, in tens, to take in every reading of the log beyond it by
// more than kAxisSlack: a zero's noise (-0.01 %) is drawn on the axis rather than widening it.
constexpr double kAxisSlack = 1.0;

struct ValueSpan {
    double Low = 0;
    double High = kPercentScale;
};

// Every row of every column counts, not only those in the span, so the flow axis stays put while
// zooming or panning. Example: a reading of 123.4 exceeds 101 and widens High to ceil(12.34) * 10
// = 130; -3.2 widens Low to -10; -0.5 and 100.8 lie within the slack and change nothing.
ValueSpan ValueSpanOf(const FlowLogRecord& log) {
    ValueSpan span;
    for (const auto& column : log.Values) {
        for (const double value : column) {
            if (HasReading(value) && value < -kAxisSlack) {
                span.Low = std::min(span.Low, std::floor(value / 10.0) * 10.0);
            }
            if (HasReading(value) && value > kPercentScale + kAxisSlack) {
                span.High = std::max(span.High, std::ceil(value / 10.0) * 10.0);
            }
        }
    }
    return span;
}

// The smallest step from the list that keeps labels `minSpacing` pixels apart.
template <size_t N>
double StepFor(double range, int pixels, int minSpacing, const std::array<double, N>& steps) {
    // The number of labels that fit, never below one. Example: 600 s over 480 px at 96 px apart
    // gives 5; 600 / 60 = 10 is too many, 600 / 120 = 5 fits, so the step is 120.
    const double most = std::max(1.0, static_cast<double>(pixels) / minSpacing);
    for (const double step : steps) {
        if (range / step <= most) {
            return step;
        }
    }
    // Past the end of the list the largest step is doubled until the labels fit; a zero range
    // takes the first step.
    double step = steps.back();
    while (range / step > most) {
        step *= 2;
    }
    return step;
}

// Time steps in seconds, from a tenth of a second up to a week.
constexpr std::array<double, 23> kTimeSteps = {
    0.1, 0.2, 0.5,  1,    2,    5,     10,    15,    30,    60,     120,   300,
    600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400, 172800, 604800};
// Flow steps, in % of full scale.
constexpr std::array<double, 9> kValueSteps = {5, 10, 20, 25, 50, 100, 200, 500, 1000};

class ChartPainter {
  public:
    ChartPainter(QPainter& painter, const QSize& size, const FlowLogRecord& log,
                 const ChartSpan& span)
        : painter_(painter),
          size_(size),
          plot_(LogChartPlotArea(size)),
          log_(log),
          span_(span),
          values_(ValueSpanOf(log)) {}

    // The frame is drawn after both grids so grid lines never cover it, and the lines after the
    // frame so a trace at 0 or 100 % shows over it.
    void Draw(const QString& title) {
        painter_.fillRect(QRect(QPoint(0, 0), size_), kBackground);
        DrawTimeGrid();
        DrawValueGrid();
        painter_.setPen(kAxisText);
        // Shrunk by one so the one-pixel outline covers just the pixels of plot_.
        painter_.drawRect(plot_.adjusted(0, 0, -1, -1));
        painter_.drawText(QRect(0, 0, size_.width(), kTopMargin), Qt::AlignCenter, title);
        DrawLines();
        if (log_.Columns.size() > 1) {
            DrawLegend();
        }
    }

  private:
    // From maps to plot_.left() and To to one past plot_.right(); a span of zero width would
    // divide by zero.
    double X(double moment) const {
        return plot_.left() + (moment - span_.From) / (span_.To - span_.From) * plot_.width();
    }
    // Low maps to one past plot_.bottom() and High to plot_.top(), since y grows downwards.
    double Y(double value) const {
        return plot_.bottom() + 1 -
               (value - values_.Low) / (values_.High - values_.Low) * plot_.height();
    }

    void DrawTimeGrid() {
        const double step =
            StepFor(span_.To - span_.From, plot_.width(), kMinTimeLabelSpacing, kTimeSteps);
        const QFontMetrics metrics(painter_.font());
        // The first tick is the first multiple of the step at or after From. Example: From = 3725
        // and a step of 120 give 32 * 120 = 3840.
        for (double tick = std::ceil(span_.From / step) * step; tick <= span_.To; tick += step) {
            const double x = X(tick);
            painter_.setPen(kGrid);
            painter_.drawLine(QPointF(x, plot_.top()), QPointF(x, plot_.bottom()));
            painter_.setPen(kAxisText);
            // Only a step under a second sets FormatTimeOfDay's second argument.
            const QString label = QString::fromStdString(FormatTimeOfDay(tick, step < 1.0));
            const int width = metrics.horizontalAdvance(label);
            // The label is centred on its grid line, 4 px below the plot.
            painter_.drawText(QPointF(x - width / 2.0, plot_.bottom() + 4 + metrics.ascent()),
                              label);
        }
        // The date of the left edge: the time labels alone would not tell which day it was.
        const std::string moment = FormatLogMoment(span_.From);
        painter_.drawText(QRect(plot_.left(), size_.height() - kBottomMargin / 2, plot_.width(),
                                kBottomMargin / 2),
                          Qt::AlignCenter,
                          QString("Time of day (from %1)").arg(QString::fromStdString(moment)));
    }

    void DrawValueGrid() {
        const double step =
            StepFor(values_.High - values_.Low, plot_.height(), kMinValueLabelSpacing, kValueSteps);
        const QFontMetrics metrics(painter_.font());
        // Example: a 0 to 130 axis over 300 px fits 10 labels; 130 / 10 = 13 is too many, 130 / 20
        // = 6.5 fits, giving ticks 0, 20, ... 120.
        for (double tick = std::ceil(values_.Low / step) * step; tick <= values_.High;
             tick += step) {
            const double y = Y(tick);
            painter_.setPen(kGrid);
            painter_.drawLine(QPointF(plot_.left(), y), QPointF(plot_.right(), y));
            painter_.setPen(kAxisText);
            // The 'g' format drops trailing zeros, so ticks read "20" rather than "20.000000".
            const QString label = QString::number(tick, 'g', 6);
            const int width = metrics.horizontalAdvance(label);
            // Placed 6 px left of the plot and roughly centred on the grid line's height.
            painter_.drawText(QPointF(plot_.left() - 6 - width, y + metrics.ascent() / 2.0 - 1),
                              label);
        }
        painter_.save();
        // After the rotation the title reads bottom to top, centred on the plot's height, one font
        // height in from the left edge.
        painter_.translate(metrics.height(), plot_.center().y());
        painter_.rotate(-90);
        painter_.drawText(
            QRect(-plot_.height() / 2, -metrics.height(), plot_.height(), metrics.height() + 2),
            Qt::AlignCenter, "Flow (% of full scale)");
        painter_.restore();
    }

    // Each column's readings as runs of joined points; a row without a reading ends a run.
    void DrawLines() {
        painter_.save();
        // A line at 0 or 100 % (a closed valve, a full one) shows whole, over the frame.
        const int overFrame = static_cast<int>(std::ceil(kLineWidth)) + 1;
        // Left and right, the clip stops at the plot, cutting the points kept beyond the span at
        // its edges.
        painter_.setClipRect(plot_.adjusted(0, -overFrame, 0, overFrame));
        painter_.setRenderHint(QPainter::Antialiasing);
        for (size_t column = 0; column < log_.Values.size(); ++column) {
            QPen pen(LogChartColour(column), kLineWidth);
            pen.setCapStyle(Qt::RoundCap);
            pen.setJoinStyle(Qt::RoundJoin);
            painter_.setPen(pen);
            DrawColumn(log_.Values[column]);
        }
        painter_.restore();
    }

    // Runs are broken at rows without a reading and at rows dropped for lying outside the span. A
    // row before From is kept only when the next row is not also before it, and a row after To
    // only when the previous row is not also after it; so each edge keeps just the neighbour a
    // crossing segment needs. Whether a row is dropped depends on its neighbours' times, not on
    // whether they hold readings.
    void DrawColumn(const std::vector<double>& values) {
        QPolygonF run;
        const auto flush = [&] {
            if (run.size() == 1) {
                painter_.drawPoint(run.front());  // a lone reading between gaps still shows
            } else if (run.size() > 1) {
                painter_.drawPolyline(run);
            }
            run.clear();
        };
        for (size_t row = 0; row < values.size(); ++row) {
            if (!HasReading(values[row])) {
                flush();
                continue;
            }
            const bool before = log_.Times[row] < span_.From;
            const bool after = log_.Times[row] > span_.To;
            // Points beyond the span matter only as the ends of lines that cross its edges.
            const bool nextBefore = row + 1 < values.size() && log_.Times[row + 1] < span_.From;
            const bool previousAfter = row > 0 && log_.Times[row - 1] > span_.To;
            if ((before && nextBefore) || (after && previousAfter)) {
                flush();
                continue;
            }
            run.append(QPointF(X(log_.Times[row]), Y(values[row])));
        }
        flush();
    }

    void DrawLegend() {
        const QFontMetrics metrics(painter_.font());
        // The legend sits in the plot's top right corner, 4 px in from its right and top edges;
        // its width is the widest label, the swatch and three paddings.
        constexpr int kSwatch = 24;
        constexpr int kPadding = 6;
        int widest = 0;
        for (size_t column = 0; column < log_.Columns.size(); ++column) {
            widest = std::max(widest, metrics.horizontalAdvance(LogColumnLabel(log_, column)));
        }
        const int rowHeight = metrics.height();
        const QRect box(plot_.right() - widest - kSwatch - 3 * kPadding - 4, plot_.top() + 4,
                        widest + kSwatch + 3 * kPadding,
                        rowHeight * static_cast<int>(log_.Columns.size()) + 2 * kPadding);
        painter_.setPen(kAxisText);
        painter_.setBrush(kBackground);
        painter_.drawRect(box);
        for (size_t column = 0; column < log_.Columns.size(); ++column) {
            // Each column takes one text row, its swatch drawn across the row's middle.
            const int y = box.top() + kPadding + rowHeight * static_cast<int>(column);
            painter_.setPen(QPen(LogChartColour(column), kLineWidth + 1));
            painter_.drawLine(box.left() + kPadding, y + rowHeight / 2,
                              box.left() + kPadding + kSwatch, y + rowHeight / 2);
            painter_.setPen(kAxisText);
            painter_.drawText(QPointF(box.left() + 2 * kPadding + kSwatch, y + metrics.ascent()),
                              LogColumnLabel(log_, column));
        }
    }

    QPainter& painter_;
    const QSize size_;
    const QRect plot_;
    const FlowLogRecord& log_;
    const ChartSpan span_;
    const ValueSpan values_;
};

}  // namespace

// An empty log gives -0.5 to 0.5 and a log of one moment t gives t - 0.5 to t + 0.5, so the span
// always has a positive width for X and LogChartMomentAt to divide by.
ChartSpan WholeLogSpan(const FlowLogRecord& log) {
    const auto [first, last] = std::minmax_element(log.Times.begin(), log.Times.end());
    if (first == log.Times.end() || *last - *first <= 0) {
        const double middle = first == log.Times.end() ? 0 : *first;
        return {middle - 0.5, middle + 0.5};
    }
    return {*first, *last};
}

QColor LogChartColour(size_t column) {
    // After eight columns the colours repeat.
    return QColor(kColumnColours[column % kColumnColours.size()]);
}

QString LogColumnLabel(const FlowLogRecord& log, size_t column) {
    // As many leading characters as "Flow Rate" has are dropped and the rest trimmed: "Flow Rate
    // ttyUSB0" gives "ttyUSB0", and a bare "Flow Rate" leaves nothing, shown as "Flow".
    const QString name = QString::fromStdString(log.Columns[column]);
    const QString named = name.mid(QStringLiteral("Flow Rate").size()).trimmed();
    return named.isEmpty() ? QStringLiteral("Flow") : named;
}

QRect LogChartPlotArea(const QSize& size) {
    // At least one pixel each way, so a window smaller than its margins still gives a nonzero plot
    // to divide by. Example: 800 x 400 gives a 688 x 308 plot at (72, 36).
    return QRect(kLeftMargin, kTopMargin, std::max(1, size.width() - kLeftMargin - kRightMargin),
                 std::max(1, size.height() - kTopMargin - kBottomMargin));
}

double LogChartMomentAt(const QRect& plot, const ChartSpan& span, double x) {
    // The inverse of ChartPainter::X: plot.left() gives From and plot.left() + plot.width() gives
    // To.
    return span.From + (x - plot.left()) / plot.width() * (span.To - span.From);
}

std::optional<size_t> NearestLogRow(const FlowLogRecord& log, const ChartSpan& span,
                                    double moment) {
    std::optional<size_t> nearest;
    // Rows outside the span are skipped; on a tie the earlier row stays, as only a strictly nearer
    // row replaces it. With no row in the span the result is empty.
    for (size_t row = 0; row < log.Times.size(); ++row) {
        const double time = log.Times[row];
        if (time >= span.From && time <= span.To &&
            (!nearest || std::abs(time - moment) < std::abs(log.Times[*nearest] - moment))) {
            nearest = row;
        }
    }
    return nearest;
}

void DrawLogChart(QPainter& painter, const QSize& size, const FlowLogRecord& log,
                  const ChartSpan& span, const QString& title) {
    // The painter lives only for this one drawing.
    ChartPainter(painter, size, log, span).Draw(title);
}
