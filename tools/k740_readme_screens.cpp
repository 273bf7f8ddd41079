// The README's pictures: the front end on a simulated controller, drawn on Qt's offscreen
// platform. The main window with the graph open beside it, and the setpoint window, each saved
// as a PNG in the folder given. Run by scripts/screens.sh.
//   k740-readme-screens FOLDER

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QWidget>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <string>

#include "app/AppState.h"
#include "app/LegacyApp.h"
#include "platform/Messages.h"
#include "resources/Menus.h"
#include "sim/SimInstrument.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr float kSetpointPercent = 40.0f;
constexpr int kGraphFillMs = 3000;  // a trace across the whole graph
constexpr int kStepShownMs = 1300;  // the flow's rise to the setpoint, mid-graph
constexpr int kMargin = 12;

template <typename Condition>
bool WaitFor(Condition condition, std::chrono::seconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() > deadline) {
            return false;
        }
        QTest::qWait(20);
    }
    return true;
}

// The windows as the user sees them, side by side as placed, on a plain background.
bool SaveWindows(std::initializer_list<QWidget*> windows, const std::string& path) {
    QRect area;
    for (QWidget* window : windows) {
        area = area.united(window->frameGeometry());
    }
    area.adjust(-kMargin, -kMargin, kMargin, kMargin);
    QImage picture(area.size(), QImage::Format_RGB32);
    picture.fill(QColor(236, 236, 236));
    QPainter painter(&picture);
    for (QWidget* window : windows) {
        painter.drawPixmap(window->geometry().topLeft() - area.topLeft(), window->grab());
    }
    painter.end();
    return picture.save(QString::fromStdString(path));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: k740-readme-screens FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    QApplication application(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    sim::SimInstrument instrument;
    if (!instrument.Start()) {
        std::fprintf(stderr, "k740-readme-screens: cannot start the simulated instrument\n");
        return 1;
    }
    QWidget* main = qobject_cast<QWidget*>(
        StartFrontEnd({"k740", QString::fromStdString(instrument.PortPath())}));
    if (!WaitFor([] { return ThisIsController == 1 && LastFullScaleFlow > 0.0f; },
                 std::chrono::seconds(30))) {
        std::fprintf(stderr, "k740-readme-screens: the front end did not connect\n");
        return 1;
    }
    PostMessage(main, WM_COMMAND, IDM_GRAPH, 0);
    QTest::qWait(kGraphFillMs);
    PostMessage(main, MSG_SETPOINT_CHANGED, 0, FloatToLParam(kSetpointPercent));
    QTest::qWait(kStepShownMs);
    auto* graph = qobject_cast<QWidget*>(GraphWin1);
    if (graph != nullptr) {
        // Beside the main window rather than cascaded over it, so both show whole.
        graph->move(main->frameGeometry().right() + kMargin, main->y());
        QTest::qWait(200);
    }
    const bool mainSaved =
        graph != nullptr && SaveWindows({main, graph}, folder + "/main-window-with-graph.png");

    PostMessage(main, WM_COMMAND, IDM_SETPOINT, 0);
    const bool setpointSaved =
        WaitFor([] { return SetPointWin != nullptr; }, std::chrono::seconds(10)) &&
        (QTest::qWait(500), true) &&
        SaveWindows({qobject_cast<QWidget*>(SetPointWin)}, folder + "/setpoint-window.png");

    PostMessage(main, WM_CLOSE, 0, 0);
    QTest::qWait(500);
    if (!mainSaved || !setpointSaved) {
        std::fprintf(stderr, "k740-readme-screens: a window could not be saved in %s\n",
                     folder.c_str());
        return 1;
    }
    return 0;
}
