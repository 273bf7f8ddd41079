#pragma once
// The strip-chart graph: up to four traces, one sample per pixel column, the newest sample at the
// right edge. The module knows nothing of flow, only of numbered lines with a range and a pen.

#include <cstdint>

#include "platform/Window.h"

class QImage;

constexpr int MAX_GRAPH_LINES = 4;

// Colours are 0x00BBGGRR values.
using ColourRef = uint32_t;

// Creates a graph window: a child with a dialog frame when child is non-zero, otherwise a
// top-level window owned by parent. The parent is told (WM_APP+0x06) when a graph closes.
WindowHandle CreateGraph(WindowHandle parent, int child, const char* title, int x, int y, int width,
                         int height);

// Number of lines (at most MAX_GRAPH_LINES); empties the trace. The first call allocates the
// buffers and sizes them to the window.
void SetNumGraphLines(WindowHandle graph, int numLines);
void SetGraphLineMin(WindowHandle graph, int line, float value);
void SetGraphLineMax(WindowHandle graph, int line, float value);
// Pens, graticule and background are shared by all graph windows.
void SetGraphLinePen(int line, ColourRef colour);
void SetGraphGraticuleSpacing(int pixels);
void SetGraphGraticulePen(ColourRef colour);
void SetGraphBackgroundBrush(ColourRef colour);

// Appends one sample per line (values[i] for line i); dropped while the graph is paused.
void StoreGraphLineVals(WindowHandle graph, const float* values);
// Asks for a redraw of the whole window without erasing, unless paused.
void UpdateGraph(WindowHandle graph);
// Empties the trace: drawing starts again from the left.
void ResetGraph(WindowHandle graph);

// The window procedure the graph widget hands its events to.
intptr_t GraphWndProc(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Paints the graph into an off-screen picture; its size is taken as the client area.
void DrawGraph(WindowHandle graph, QImage& canvas);

// The main window's side: View > Graph (WM_COMMAND 40510) opens or closes GraphWin1; opening
// starts the flow-reading poll (timer 0x108) with timerProc.
void OnGraphCommand(WindowHandle mainWindow, TimerCallback timerProc);
// WM_APP+0x06: the graph window was closed by the user.
void OnGraphClosed(WindowHandle mainWindow);
