#pragma once
// The main window's widget shell. It owns the off-screen canvas that the display routines draw
// into and hands every event to WindowProc as a window message; it holds no logic of its own.

#include <QMainWindow>
#include <QPixmap>
#include <cstdint>

#include "platform/Window.h"

class QMenuBar;

// Where the display routines draw: the main window's canvas (client-area sized), shown by the
// widget's paint handler. Drawing marks the touched area for repaint.
struct DeviceContext {
    QWidget* Widget = nullptr;
    QPixmap* Canvas = nullptr;
};

// The main window procedure (the application's, not the shell's).
intptr_t WindowProc(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow();
    DeviceContext Context();
    QSize ClientSize() const;                // the central area below the menu bar
    void SetClientSize(int width, int height);

protected:
    bool event(QEvent* event) override;      // posted messages → WindowProc
    void resizeEvent(QResizeEvent* event) override;   // → WM_SIZE
    void paintEvent(QPaintEvent* event) override;     // → WM_PAINT, then blits the canvas
    void closeEvent(QCloseEvent* event) override;     // → WM_CLOSE (ignored by Qt: WindowProc decides)

private:
    QPixmap canvas_;
};
