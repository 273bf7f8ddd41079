#pragma once
// A recorded flow log drawn as a chart: each flow column a line of its own colour over a
// time-of-day axis, a grid, the flow axis in % of full scale and a legend when there are several
// columns. Rows without a reading (-1000.0) leave a gap in their line. One drawing for both
// k740ctl plot's picture and the chart window.

#include <QColor>
#include <QRect>
#include <QSize>
#include <QString>
#include <cstddef>
#include <optional>

#include "app/LogReader.h"

class QPainter;

// The moments shown, from the left edge of the plot to its right.
struct ChartSpan {
    double From = 0;
    double To = 0;
};

// The first row's moment to the last's (a second wide around a log of one moment).
ChartSpan WholeLogSpan(const FlowLogRecord& log);
// The colour of a column's line.
QColor LogChartColour(size_t column);
// The name a column goes by in the legend and the readout ("ttyUSB0", or "Flow" for the front
// end's one column).
QString LogColumnLabel(const FlowLogRecord& log, size_t column);
// Where the lines go in a chart of the size.
QRect LogChartPlotArea(const QSize& size);
// The moment at a horizontal position of that plot area.
double LogChartMomentAt(const QRect& plot, const ChartSpan& span, double x);
// The row nearest the moment among the rows within the span, if any.
std::optional<size_t> NearestLogRow(const FlowLogRecord& log, const ChartSpan& span, double moment);

// Draws the chart of the log over the span, filling the painter's device of the size.
void DrawLogChart(QPainter& painter, const QSize& size, const FlowLogRecord& log,
                  const ChartSpan& span, const QString& title);
