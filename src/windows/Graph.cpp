/*
 * Draws scrolling line graphs: each window keeps one ring buffer of float samples per line, sized
 * to its width, and paints the newest samples left to right over a graticule. Every widget event
 * is turned into a message for GraphWndProc, which creates and frees the window's GraphRecord,
 * resizes its buffers and repaints into an off-screen image. Callers configure a graph through
 * SetNumGraphLines (which must come first), the line ranges and the shared pens. They then call
 * StoreGraphLineVals and UpdateGraph for each sample. OnGraphCommand opens or closes the main
 * window's graph and starts or stops the timer that feeds it.
 */
#include "windows/Graph.h"

#include <QCloseEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPolygon>
#include <QResizeEvent>
#include <QWidget>
#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <set>
#include <vector>

#include "app/AppState.h"
#include "app/LegacyApp.h"
#include "app/MainWindow.h"
#include "app/WindowPlacement.h"
#include "platform/Messages.h"
#include "platform/WindowGeometry.h"

namespace {

constexpr int kInitialBufferSamples = 10;
constexpr int kInitialGraticuleSpacing = 10;
constexpr int kGraphNameSize = 128;
constexpr int kGraphTitleSize = kWindowTitleSize + 32;  // a window title and a suffix
// lParam & kSizeMask keeps only those 16 bits, so a width of 640 packed with any height still
// reads back as 640.
constexpr intptr_t kSizeMask = 0xFFFF;  // WM_SIZE: the width in the low 16 bits of lParam

// Until a caller sets them: white traces and a grey graticule on black.
constexpr ColourRef kDefaultLinePen = 0xFFFFFF;
constexpr ColourRef kDefaultGraticulePen = 0x646464;
constexpr ColourRef kDefaultBackground = 0x000000;

// How the main window configures its graph: percent of full scale, a line every 50 pixels.
constexpr int kMainGraticuleSpacing = 50;
constexpr ColourRef kMainBackground = 0x000000;
constexpr ColourRef kMainGraticulePen = 0x646464;
constexpr ColourRef kSetPointPen = 0xFF9600;
constexpr ColourRef kFlowPen = 0x0000FF;
constexpr float kGraphMinimum = -5.5f;
constexpr float kGraphMaximum = 120.0f;
constexpr int kSetPointLine = 0;
constexpr int kControllerLines = 2;
constexpr int kMeterLines = 1;
constexpr int kControllerFlowLine = 1;
constexpr int kMeterFlowLine = 0;
constexpr int kDefaultWidthDivisor = 3;   // ... ScreenWidth / 3 wide
constexpr int kDefaultHeightDivisor = 4;  // ... ScreenHeight / 4 high

// One graph window's data: its trace buffers, ranges and pause flag.
struct GraphRecord {
    // The number of lines stored and drawn. SetNumGraphLines keeps it between 0 and
    // MAX_GRAPH_LINES.
    int NumLines = 0;
    int WriteIndex = 0;  // where the next sample goes
    int Stored = 0;      // valid samples, at most Capacity
    int Capacity = 0;    // samples per line; follows the window width
    // Set by the first SetNumGraphLines. Until then, resizing and storing do nothing.
    int BuffersReady = 0;
    int WindowNumber = 0;
    std::array<std::vector<float>, MAX_GRAPH_LINES> Buffers;
    // Both limits start at zero, and a line whose limits are equal draws along the bottom row.
    std::array<float, MAX_GRAPH_LINES> Minimum{};
    std::array<float, MAX_GRAPH_LINES> Maximum{};
    // While set, samples are dropped and UpdateGraph does not repaint.
    int Paused = 0;
};

// Shared by all graph windows.
std::array<QColor, MAX_GRAPH_LINES> GraphPen;
QColor GraticulePen;
QColor GraphBackgroundBrush;
int GraticuleSpacing = kInitialGraticuleSpacing;
int NumGraphWindows = 0;
WindowHandle ParentWindow = nullptr;
char GraphName[kGraphNameSize];

QColor FromColourRef(ColourRef colour) {
    // The low byte is red, the next is green and the third is blue, so 0x0000FF gives QColor(255,
    // 0, 0).
    return QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                  static_cast<int>((colour >> 16) & 0xFF));
}

// The line pens are not reset here, so colours set for each line outlast the last window.
void ResetSharedDrawingObjects() {
    GraticulePen = FromColourRef(kDefaultGraticulePen);
    GraphBackgroundBrush = FromColourRef(kDefaultBackground);
}

// The static instance runs this before any window exists, so the first graph has its default
// colours.
struct InitialDrawingObjects {
    InitialDrawingObjects() {
        GraphPen.fill(FromColourRef(kDefaultLinePen));
        ResetSharedDrawingObjects();
    }
} initialDrawingObjects;

// The graph widget: it holds the window's record and its off-screen picture and hands every
// event to GraphWndProc.
std::set<const QObject*> LiveGraphs;  // a handle is used only while its window exists

class GraphWindow : public QWidget {
  public:
    GraphWindow(QWidget* owner, bool child) : QWidget(owner, child ? Qt::Widget : Qt::Window) {
        setAttribute(Qt::WA_OpaquePaintEvent);  // a redraw covers everything: no erase, no flicker
        setCursor(Qt::ArrowCursor);
        // The handle must be in LiveGraphs before WM_CREATE, because GraphWndProc ignores windows
        // that FindGraph does not know.
        LiveGraphs.insert(this);
        GraphWndProc(this, WM_CREATE, 0, 0);
    }
    ~GraphWindow() override {
        // WM_DESTROY runs while the handle is still known, so the record is freed before the
        // handle disappears.
        GraphWndProc(this, WM_DESTROY, 0, 0);
        LiveGraphs.erase(this);
    }

    GraphRecord* Record = nullptr;  // the window's extra data
    QImage Canvas;                  // the off-screen picture

  protected:
    bool event(QEvent* event) override {
        if (const PostedMessageEvent* posted = AsPostedMessage(event)) {
            GraphWndProc(this, posted->Message, posted->WParam, posted->LParam);
            return true;
        }
        return QWidget::event(event);
    }
    void paintEvent(QPaintEvent*) override {
        GraphWndProc(this, WM_PAINT, 0, 0);
        QPainter painter(this);
        painter.drawImage(0, 0, Canvas);  // one transfer of the whole picture
    }
    void resizeEvent(QResizeEvent* event) override {
        GraphWndProc(this, WM_SIZE, 0,
                     PackClientSize(event->size().width(), event->size().height()));
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) {
            GraphWndProc(this, WM_LBUTTONDOWN, 0, 0);
        }
    }
    void closeEvent(QCloseEvent* event) override {
        // The window stays alive here. WM_CLOSE posts MSG_GRAPH_CLOSED and then destroys it.
        event->ignore();  // GraphWndProc destroys the window itself
        GraphWndProc(this, WM_CLOSE, 0, 0);
    }
};

GraphWindow* FindGraph(WindowHandle graph) {
    // A handle is cast only after it is found among the live windows, so a handle to a destroyed
    // graph yields null.
    return LiveGraphs.count(graph) != 0 ? static_cast<GraphWindow*>(graph) : nullptr;
}

GraphRecord* FindRecord(WindowHandle graph) {
    GraphWindow* window = FindGraph(graph);
    return window != nullptr ? window->Record : nullptr;
}

bool IsLine(int line) {
    return line >= 0 && line < MAX_GRAPH_LINES;
}

// Resizes the buffers to w samples, keeping the newest samples in age order.
void ResizeGraphBuffers(GraphRecord& record, int w) {
    // A width equal to the current capacity leaves the samples where they are.
    if (!record.BuffersReady || w <= 0 || w == record.Capacity) {
        return;
    }
    int first = 0;
    if (w <= record.Stored) {
        // This keeps the newest w samples. With 10 stored, WriteIndex 3 and w = 4, first = (10 - 4
        // + 3) % 10 = 9, so samples 9, 0, 1 and 2 are copied. If the buffer has not wrapped,
        // WriteIndex equals Stored and first = Stored - w.
        first = (record.Stored - w + record.WriteIndex) % record.Stored;
    } else if (record.Capacity <= record.Stored) {
        first = record.WriteIndex;  // full: the write index holds the oldest sample
    }
    const int count = std::min(w, record.Stored);
    for (std::vector<float>& buffer : record.Buffers) {
        // All MAX_GRAPH_LINES buffers are resized, not only the lines in use, so a later larger
        // NumLines finds them the same length.
        std::vector<float> resized(static_cast<size_t>(w), 0.0f);
        int source = first;
        for (int i = 0; i < count; ++i) {
            resized[static_cast<size_t>(i)] = buffer[static_cast<size_t>(source)];
            if (++source >= record.Stored) {
                source = 0;
            }
        }
        buffer.swap(resized);
    }
    record.Stored = count;
    record.Capacity = w;
    // A buffer that is full at the new size writes next over its oldest sample, at index 0.
    record.WriteIndex = count % w;
}

// Pixel rows above the bottom row for a value: the minimum on the bottom row, the maximum on the
// top row. Computed exactly in double so both ends land on their rows; a flat range draws on the
// bottom row, and values far outside the range (or not numbers) stay just off the picture.
int RowsAboveBottom(float value, float minimum, float maximum, int height) {
    if (maximum == minimum) {
        return 0;
    }
    // For example, with a range of -5.5 to 120 and a height of 101, the value 120 gives 100 rows
    // (the top row), -5.5 gives 0, and 57.25 gives 50.
    double rows = (static_cast<double>(value) - minimum) * (height - 1) /
                  (static_cast<double>(maximum) - minimum);
    if (std::isnan(rows)) {
        rows = -1.0;
    }
    // Clamping to -1 and height places out-of-range values at y = height or y = -1, one row
    // outside the picture. The cast truncates toward zero, so -0.5 rows still lands on the bottom
    // row.
    return static_cast<int>(std::clamp(rows, -1.0, static_cast<double>(height)));
}

void DrawGraticule(QPainter& painter, int width, int height) {
    // A spacing below 1 draws nothing; the loop would never advance on 0.
    if (GraticuleSpacing < 1) {
        return;
    }
    painter.setPen(QPen(GraticulePen, 1));
    for (int x = GraticuleSpacing; x < width; x += GraticuleSpacing) {
        painter.drawLine(x, 0, x, height - 1);
    }
}

void DrawTraces(QPainter& painter, const GraphRecord& record, int width, int height) {
    // When the buffer holds at least a window width of samples, the newest width samples are drawn
    // oldest first. Otherwise drawing starts at index 0 and fills only the left part. Stored 0
    // never reaches the modulo, because width is at least 1.
    const int first =
        width <= record.Stored ? (record.Stored - width + record.WriteIndex) % record.Stored : 0;
    const int points = std::min(width, record.Stored);
    // The polygon is reused for every line; each line overwrites all of its points.
    QPolygon trace(points);
    for (int line = 0; line < record.NumLines; ++line) {
        const std::vector<float>& buffer = record.Buffers[static_cast<size_t>(line)];
        const float minimum = record.Minimum[static_cast<size_t>(line)];
        const float maximum = record.Maximum[static_cast<size_t>(line)];
        int index = first;
        for (int x = 0; x < points; ++x) {
            const int rows =
                RowsAboveBottom(buffer[static_cast<size_t>(index)], minimum, maximum, height);
            trace.setPoint(x, x, height - 1 - rows);
            if (++index >= record.Capacity) {
                index = 0;
            }
        }
        painter.setPen(QPen(GraphPen[static_cast<size_t>(line)], 1));
        painter.drawPolyline(trace);
    }
}

void TogglePause(WindowHandle window, GraphRecord& record) {
    record.Paused = record.Paused ? 0 : 1;
    char title[kGraphTitleSize];
    // GraphName is shared, so the title shows the name given to the most recently created graph.
    std::snprintf(title, sizeof title, record.Paused ? "%s PAUSED" : "%s", GraphName);
    SetWindowText(window, title);
}

void ForgetGraph(WindowHandle mainWindow) {
    KillTimer(mainWindow, TIMER_FLOW_POLL);
    GraphWin1 = nullptr;
    // Resetting the saved position makes the next open fall back to the default place and size.
    GraphWinX = GraphWinY = GraphWinWidth = GraphWinHeight = kNoSavedPosition;
}

}  // namespace

WindowHandle CreateGraph(WindowHandle parent, int child, const char* title, int x, int y, int width,
                         int height) {
    // A null title becomes empty; longer titles are cut to fit GraphName.
    std::snprintf(GraphName, sizeof GraphName, "%s", title != nullptr ? title : "");
    ParentWindow = parent;
    auto* window = new GraphWindow(qobject_cast<QWidget*>(parent), child != 0);
    SetWindowText(window, GraphName);
    window->show();
    MoveWindow(window, x, y, width, height);
    KeepOnScreen(window);
    return window;
}

void SetNumGraphLines(WindowHandle graph, int numLines) {
    assert(numLines <= MAX_GRAPH_LINES);
    GraphWindow* window = FindGraph(graph);
    if (window == nullptr || numLines < 0 || numLines > MAX_GRAPH_LINES) {
        return;
    }
    GraphRecord& record = *window->Record;
    record.NumLines = numLines;
    // Each call empties the samples, but buffers and capacity set by an earlier call are kept.
    record.WriteIndex = 0;
    record.Stored = 0;
    if (!record.BuffersReady) {
        for (std::vector<float>& buffer : record.Buffers) {
            buffer.assign(kInitialBufferSamples, 0.0f);
        }
        // With a capacity of 0, each sample stored before the posted WM_SIZE arrives lands at
        // index 0, and Stored stays 0.
        record.Capacity = 0;
        record.BuffersReady = 1;
        record.Paused = 0;
        WindowRect outer;
        GetWindowRect(window, &outer);
        // The width is taken from the outer rectangle. It is posted, so the buffers are sized when
        // the event loop delivers it.
        PostMessage(window, WM_SIZE, 0, PackClientSize(outer.Width(), outer.Height()));
    }
}

void SetGraphLineMin(WindowHandle graph, int line, float value) {
    if (GraphRecord* record = FindRecord(graph); record != nullptr && IsLine(line)) {
        record->Minimum[static_cast<size_t>(line)] = value;
    }
}

void SetGraphLineMax(WindowHandle graph, int line, float value) {
    if (GraphRecord* record = FindRecord(graph); record != nullptr && IsLine(line)) {
        record->Maximum[static_cast<size_t>(line)] = value;
    }
}

void SetGraphLinePen(int line, ColourRef colour) {
    assert(line < MAX_GRAPH_LINES);
    if (IsLine(line)) {
        // Pens belong to line numbers and are shared by every graph window.
        GraphPen[static_cast<size_t>(line)] = FromColourRef(colour);  // replaces the old pen
    }
}

void SetGraphGraticuleSpacing(int pixels) {
    GraticuleSpacing = pixels;
}

void SetGraphGraticulePen(ColourRef colour) {
    GraticulePen = FromColourRef(colour);
}

void SetGraphBackgroundBrush(ColourRef colour) {
    GraphBackgroundBrush = FromColourRef(colour);
}

void StoreGraphLineVals(WindowHandle graph, const float* values) {
    GraphRecord* record = FindRecord(graph);
    if (record == nullptr || !record->BuffersReady || record->Paused) {
        return;
    }
    for (int line = 0; line < record->NumLines; ++line) {
        // values must hold at least NumLines entries, one per line in line order.
        record->Buffers[static_cast<size_t>(line)][static_cast<size_t>(record->WriteIndex)] =
            values[line];
    }
    if (++record->WriteIndex >= record->Capacity) {
        record->WriteIndex = 0;
    }
    // Stored stops growing at Capacity, where each new sample overwrites the oldest.
    if (record->Stored < record->Capacity) {
        ++record->Stored;
    }
}

void UpdateGraph(WindowHandle graph) {
    GraphWindow* window = FindGraph(graph);
    if (window != nullptr && !window->Record->Paused) {
        window->update();
    }
}

void ResetGraph(WindowHandle graph) {
    if (GraphRecord* record = FindRecord(graph)) {
        // The samples are emptied without clearing their memory; the next draw shows only the
        // background and graticule.
        record->WriteIndex = 0;
        record->Stored = 0;
    }
}

void DrawGraph(WindowHandle graph, QImage& canvas) {
    const GraphRecord* record = FindRecord(graph);
    if (record == nullptr || canvas.isNull()) {
        return;
    }
    const int width = canvas.width();
    const int height = canvas.height();
    canvas.fill(GraphBackgroundBrush);
    QPainter painter(&canvas);
    painter.setClipRect(0, 0, width, height);
    DrawGraticule(painter, width, height);
    DrawTraces(painter, *record, width, height);
}

intptr_t GraphWndProc(WindowHandle window, uint32_t message, uintptr_t, intptr_t lParam) {
    GraphWindow* graph = FindGraph(window);
    if (graph == nullptr) {
        return 0;
    }
    switch (message) {
        case WM_CREATE:
            graph->Record = new GraphRecord;
            graph->Record->WindowNumber = ++NumGraphWindows;
            break;
        case WM_PAINT:
            // The image is rebuilt only when the widget's size changes; otherwise the same memory
            // is redrawn.
            if (graph->Canvas.size() != graph->size()) {
                graph->Canvas = QImage(graph->size(), QImage::Format_RGB32);
            }
            DrawGraph(graph, graph->Canvas);
            break;
        case WM_LBUTTONDOWN:
            TogglePause(graph, *graph->Record);
            break;
        case WM_CLOSE:
            PostMessage(ParentWindow, MSG_GRAPH_CLOSED, 0, 0);
            DestroyWindow(graph);
            break;
        case WM_DESTROY:
            delete graph->Record;
            graph->Record = nullptr;
            // Shared colours go back to their defaults only when the last graph window is
            // destroyed.
            if (--NumGraphWindows == 0) {
                ResetSharedDrawingObjects();
            }
            break;
        case WM_SIZE:
            // Only the width is used: the capacity is one sample per pixel column.
            ResizeGraphBuffers(*graph->Record, static_cast<int>(lParam & kSizeMask));
            break;
        default:
            break;
    }
    return 0;
}

void OnGraphCommand(WindowHandle mainWindow, TimerCallback timerProc) {
    // The command toggles the graph: when it is open, it is closed and the flow timer is stopped.
    if (GraphWin1 != nullptr) {
        DestroyWindow(GraphWin1);
        ForgetGraph(mainWindow);
        return;
    }
    char title[kGraphTitleSize];
    std::snprintf(title, sizeof title, "%s (500 msec/div)", WindowTitle);
    const bool remembered = GraphWinX != kNoSavedPosition;
    int x = GraphWinX;
    int y = GraphWinY;
    int width = GraphWinWidth;
    int height = GraphWinHeight;
    // Without a saved position, the graph opens at the main window's top-left, a third of the
    // screen wide and a quarter high.
    if (!remembered) {
        WindowRect main;
        GetWindowRect(mainWindow, &main);
        x = main.Left;
        y = main.Top;
        width = ScreenWidth / kDefaultWidthDivisor;
        height = ScreenHeight / kDefaultHeightDivisor;
    }
    GraphWin1 = CreateGraph(mainWindow, 0, title, x, y, width, height);
    if (remembered) {
        // A saved position is kept and only moved clear of the digits. A new window is placed by
        // PlaceNewWindow.
        KeepClearOfDigits(GraphWin1, mainWindow);
    } else {
        PlaceNewWindow(GraphWin1, mainWindow);
    }
    // These settings are shared by all graph windows, so they are applied again on each open.
    SetGraphGraticuleSpacing(kMainGraticuleSpacing);
    SetGraphBackgroundBrush(kMainBackground);
    SetGraphGraticulePen(kMainGraticulePen);
    if (ThisIsController) {
        SetNumGraphLines(GraphWin1, kControllerLines);
        SetGraphLinePen(kSetPointLine, kSetPointPen);
        SetGraphLineMin(GraphWin1, kSetPointLine, kGraphMinimum);
        SetGraphLineMax(GraphWin1, kSetPointLine, kGraphMaximum);
        AvgFlowGraphLine = kControllerFlowLine;
    } else {
        SetNumGraphLines(GraphWin1, kMeterLines);
        AvgFlowGraphLine = kMeterFlowLine;
    }
    SetGraphLinePen(AvgFlowGraphLine, kFlowPen);
    SetGraphLineMin(GraphWin1, AvgFlowGraphLine, kGraphMinimum);
    SetGraphLineMax(GraphWin1, AvgFlowGraphLine, kGraphMaximum);
    // The timer starts only after the lines exist, so its first sample finds the buffers ready.
    SetTimer(mainWindow, TIMER_FLOW_POLL, kFlowPollMs, timerProc);
}

void OnGraphClosed(WindowHandle mainWindow) {
    // Only the main window's records are reset here; the window has already destroyed itself in
    // WM_CLOSE.
    ForgetGraph(mainWindow);
}
