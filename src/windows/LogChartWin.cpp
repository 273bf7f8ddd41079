/*
 * Shows one flow log in a window of its own. LogChartView holds the log, the span shown and the
 * row under the mouse. It paints with DrawLogChart and marks that row with a dashed line. The
 * wheel zooms about the mouse, a left drag pans, and each move refills the readout label the
 * window owns and hands in. Every span change passes through ShowSpan, which clamps it with
 * WithinLog.
 */
#include "windows/LogChartWin.h"

#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/Dialogs.h"

namespace {

constexpr int kWindowWidth = 900;
constexpr int kWindowHeight = 520;
// One notch in keeps 0.8 of the span; one notch out widens it by 1 / 0.8 = 1.25.
constexpr double kZoomPerNotch = 0.8;   // the span shown after one notch in
constexpr double kNotch = 120.0;        // a wheel's angle per notch, in eighths of a degree
constexpr double kNarrowestSpan = 1.0;  // seconds: finer than any log's rows
const QColor kCursorLine(0x80, 0x80, 0x80);

constexpr const char* kOpenTitle = "Open Flow Log";
constexpr const char* kOpenFilter = "Flow Logs (*.csv);;All Files (*)";

QString ValueText(double value) {
    return value == kNoReading ? QStringLiteral("no reading") : QString::number(value, 'f', 3);
}

}  // namespace

LogChartView::LogChartView(FlowLogRecord log, QString title, QLabel* readout, QWidget* parent)
    : QWidget(parent),
      log_(std::move(log)),
      title_(std::move(title)),
      readout_(readout),
      span_(WholeLogSpan(log_)) {
    // Tracking makes moves arrive without a button held, so the readout follows the hovering
    // mouse.
    setMouseTracking(true);
    setMinimumSize(320, 200);
}

// The span kept inside the log and no narrower than a second (nor wider than the log).
ChartSpan LogChartView::WithinLog(ChartSpan span) const {
    const ChartSpan whole = WholeLogSpan(log_);
    const double wholeWidth = whole.To - whole.From;
    // The narrowest allowed is a second, or the whole log when it is shorter. Example: over a 3600
    // s log a request 0.3 s wide becomes 1 s, and one 5000 s wide becomes 3600 s.
    const double width =
        std::clamp(span.To - span.From, std::min(kNarrowestSpan, wholeWidth), wholeWidth);
    // The span is moved, not cut, to stay inside: a 1 s span asked to start at 3599.5 of a log
    // ending at 3600 starts at 3599.
    const double from = std::clamp(span.From, whole.From, whole.To - width);
    return {from, from + width};
}

void LogChartView::ShowSpan(const ChartSpan& span) {
    span_ = WithinLog(span);
    update();
}

void LogChartView::ShowReadout(double x) {
    const double moment = LogChartMomentAt(LogChartPlotArea(size()), span_, x);
    // The row nearest the moment, among rows within the span; outside any such row the readout is
    // cleared.
    cursorRow_ = NearestLogRow(log_, span_, moment);
    if (!cursorRow_) {
        readout_->clear();
    } else {
        QString text = QString::fromStdString(FormatLogMoment(log_.Times[*cursorRow_]));
        for (size_t column = 0; column < log_.Columns.size(); ++column) {
            text +=
                QStringLiteral("    %1: %2")
                    .arg(LogColumnLabel(log_, column), ValueText(log_.Values[column][*cursorRow_]));
        }
        readout_->setText(text);
    }
    // Repaints so the dashed cursor line follows the row.
    update();
}

void LogChartView::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    DrawLogChart(painter, size(), log_, span_, title_);
    // The span may have changed since the row was found, so the line is drawn only while its row
    // still lies within it; x is worked out as ChartPainter::X does.
    if (cursorRow_ && log_.Times[*cursorRow_] >= span_.From &&
        log_.Times[*cursorRow_] <= span_.To) {
        // The row the readout shows, marked across the plot.
        const QRect plot = LogChartPlotArea(size());
        const double x = plot.left() + (log_.Times[*cursorRow_] - span_.From) /
                                           (span_.To - span_.From) * plot.width();
        painter.setPen(QPen(kCursorLine, 1, Qt::DashLine));
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    }
}

void LogChartView::wheelEvent(QWheelEvent* event) {
    // Forward turns give positive notches and so a factor below one; a high-resolution wheel sends
    // fractions of a notch. Two notches in give 0.8 squared = 0.64.
    const double notches = event->angleDelta().y() / kNotch;
    if (notches == 0) {
        return;
    }
    // About the moment under the mouse, which stays where it is.
    const double moment = LogChartMomentAt(LogChartPlotArea(size()), span_, event->position().x());
    const double factor = std::pow(kZoomPerNotch, notches);
    // Both edges scale towards the moment, so it keeps its place, unless WithinLog shifts the span
    // near the log's ends.
    ShowSpan({moment - (moment - span_.From) * factor, moment + (span_.To - moment) * factor});
    // The row under the mouse changes with the span.
    ShowReadout(event->position().x());
    event->accept();
}

void LogChartView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // The drag is measured from these, not from the previous move, so rounding and clamping do
        // not build up over a long drag.
        dragStartX_ = event->position().x();
        dragStartSpan_ = span_;
    }
}

void LogChartView::mouseMoveEvent(QMouseEvent* event) {
    if ((event->buttons() & Qt::LeftButton) != 0) {
        // The log follows the mouse: dragging right shows earlier rows.
        const double shift = (dragStartX_ - event->position().x()) /
                             LogChartPlotArea(size()).width() *
                             (dragStartSpan_.To - dragStartSpan_.From);
        // Example: a 788 px plot showing 600 s, dragged 78.8 px right, shifts the span 60 s
        // earlier.
        ShowSpan({dragStartSpan_.From + shift, dragStartSpan_.To + shift});
    }
    ShowReadout(event->position().x());
}

void LogChartView::leaveEvent(QEvent* /*event*/) {
    cursorRow_.reset();
    readout_->clear();
    update();
}

LogChartWindow::LogChartWindow(FlowLogRecord log, const QString& name, QWidget* owner)
    : QWidget(owner, Qt::Window), readout_(new QLabel(this)) {
    setAttribute(Qt::WA_DeleteOnClose);
    // The window title shows only the file name; the chart's own title is the full path.
    setWindowTitle(QStringLiteral("Flow Log - %1").arg(QFileInfo(name).fileName()));
    readout_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    chart_ = new LogChartView(std::move(log), name, readout_, this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(chart_, 1);
    layout->addWidget(readout_);
    resize(kWindowWidth, kWindowHeight);
}

LogChartWindow* ShowLogChart(WindowHandle owner, const std::string& path) {
    FlowLogRecord log;
    std::string error;
    // A log that cannot be read is reported and no window is made, so callers get null.
    if (!ReadFlowLog(path, &log, &error)) {
        MessageBox(owner, error.c_str(), "Open Flow Log", MB_OK | MB_ICONEXCLAMATION);
        return nullptr;
    }
    auto* window = new LogChartWindow(std::move(log), QString::fromStdString(path),
                                      qobject_cast<QWidget*>(owner));
    window->show();
    return window;
}

void OpenLogChart(WindowHandle owner) {
    std::string path;
    // Nothing opens unless a file was chosen.
    if (GetOpenFileName({owner, kOpenTitle, kOpenFilter}, path)) {
        ShowLogChart(owner, path);
    }
}
