// The cost of one graph redraw against the window width: two traces (setpoint and a noisy flow)
// drawn into the graph's off-screen picture, as every 50 ms flow batch does.

#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "windows/Graph.h"

namespace {

constexpr int kHeight = 200;
constexpr int kRedraws = 200;
constexpr int kWidths[] = {100, 200, 400, 800, 1600, 3200};

// Makes a graph of the given width, stores one sample pair per pixel column so both traces span
// the picture, then times kRedraws draws into one reused image and returns the mean microseconds
// per draw.
double MicrosecondsPerRedraw(int width) {
    WindowHandle graph = CreateGraph(nullptr, 0, "bench", 0, 0, width, kHeight);
    SetNumGraphLines(graph, 2);
    QCoreApplication::processEvents();  // the graph's own size message
    for (int line = 0; line < 2; ++line) {
        // Both traces share a range from -5.5 to 120, which holds setpoints of 0 to 100 plus the
        // ±3 noise.
        SetGraphLineMin(graph, line, -5.5f);
        SetGraphLineMax(graph, line, 120.0f);
    }
    for (int i = 0; i < width; ++i) {
        // The setpoint steps every 100 columns through 0, 25, 50, 75 and 100; for example, i = 250
        // gives 2 × 25 = 50, and the flow is then 47 to 53.
        const float setPoint = static_cast<float>((i / 100) % 5) * 25.0f;
        const float values[2] = {setPoint, setPoint + 3.0f * std::sin(static_cast<float>(i))};
        StoreGraphLineVals(graph, values);
    }
    QImage canvas(width, kHeight, QImage::Format_RGB32);
    DrawGraph(graph, canvas);  // warm-up
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRedraws; ++i) {
        DrawGraph(graph, canvas);
    }
    const std::chrono::duration<double, std::micro> elapsed =
        std::chrono::steady_clock::now() - start;
    delete graph;
    return elapsed.count() / kRedraws;
}

}  // namespace

int main(int argc, char** argv) {
    // A platform the caller already chose is kept; it must be set before QApplication is built.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    SetGraphGraticuleSpacing(50);
    SetGraphGraticulePen(0x646464);
    SetGraphLinePen(0, 0xFF9600);
    SetGraphLinePen(1, 0x0000FF);
    std::printf("graph redraw, 2 traces, %d pixels high, mean of %d redraws\n", kHeight, kRedraws);
    std::printf("%8s %14s %14s\n", "width", "us/redraw", "ns/column");
    for (int width : kWidths) {
        const double us = MicrosecondsPerRedraw(width);
        // Per-column cost divides the redraw time by the width: 800 us at 1600 pixels gives 500
        // ns.
        std::printf("%8d %14.1f %14.1f\n", width, us, us * 1000.0 / width);
    }
    return 0;
}
