#pragma once
// File > Open Flow Log...: a recorded flow log in a chart window. The wheel zooms about the
// mouse, dragging moves the span, and a readout gives the time and each column's value of the
// row under the mouse.

#include <QLabel>
#include <QString>
#include <QWidget>
#include <optional>
#include <string>

#include "app/LogReader.h"
#include "platform/Window.h"
#include "windows/LogChart.h"

class LogChartView : public QWidget {
    Q_OBJECT

  public:
    LogChartView(FlowLogRecord log, QString title, QLabel* readout, QWidget* parent);

    ChartSpan Span() const { return span_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    ChartSpan WithinLog(ChartSpan span) const;
    void ShowSpan(const ChartSpan& span);
    void ShowReadout(double x);

    const FlowLogRecord log_;
    const QString title_;
    QLabel* readout_;
    ChartSpan span_;
    double dragStartX_ = 0;
    ChartSpan dragStartSpan_;
    std::optional<size_t> cursorRow_;
};

class LogChartWindow : public QWidget {
    Q_OBJECT

  public:
    LogChartWindow(FlowLogRecord log, const QString& name, QWidget* owner);

    LogChartView* Chart() const { return chart_; }
    QString Readout() const { return readout_->text(); }

  private:
    QLabel* readout_;
    LogChartView* chart_;
};

// Asks for a log (the Open dialog) and shows it; a file that does not read as a flow log is
// told in a box.
void OpenLogChart(WindowHandle owner);
// Shows the log at the path in a new chart window; nullptr (told in a box) when it does not read.
LogChartWindow* ShowLogChart(WindowHandle owner, const std::string& path);
