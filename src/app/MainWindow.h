#pragma once
// The main window's widget shell. It owns the off-screen canvas that the display routines draw
// into and hands every event to WindowProc as a window message; it holds no logic of its own.
// The main window's handle (MainWindowHandle) is the MainWindow object itself.
//
// Messages: posted messages as they come; WM_SIZE once the event loop runs after a resize (a
// burst gives one, with the client size then); WM_PAINT before the next repaint after a resize
// or Invalidate(); WM_CLOSE for a close request (the window stays open); WM_DESTROY from
// Destroy(); menu commands and pop-ups as SetMenu() says.

#include <QMainWindow>
#include <QPixmap>
#include <QSize>
#include <cstdint>

#include "app/WindowUtils.h"
#include "platform/Window.h"
#include "resources/Menus.h"

class MainWindowClient;

// The main window procedure (the application's, not the shell's).
intptr_t WindowProc(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// WM_SIZE carries the new client size as width | height << 16 in lParam.
intptr_t PackClientSize(int width, int height);

class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    MainWindow();
    ~MainWindow() override;

    // The client area's canvas and the widget that shows it, with no font selected.
    DeviceContext Context();
    QSize ClientSize() const;  // the central area below the menu bar
    void SetClientSize(int width, int height);

    // WM_PAINT is sent on the next paint, as for an invalidated window. Drawing through
    // Context() does not ask for it: the canvas keeps what was drawn.
    void Invalidate();
    // Sends WM_DESTROY, then hides the window and deletes it from the event loop. From then
    // on no event reaches WindowProc.
    void Destroy();

    // Replaces the menu bar (the old one is deleted): its commands reach WindowProc as posted
    // WM_COMMAND (id in wParam), and each pop-up about to open as WM_INITMENUPOPUP (the pop-up
    // in wParam, its position in its parent in lParam), sent before it shows.
    void SetMenu(MenuResource menu);

  protected:
    bool event(QEvent* event) override;            // posted messages → WindowProc
    void closeEvent(QCloseEvent* event) override;  // → WM_CLOSE; WindowProc decides

  private:
    friend class MainWindowClient;
    void ClientResized(QSize size);  // → WM_SIZE from the event loop
    void SendSize();
    void ClientPainting();  // → WM_PAINT when invalidated and laid out

    MainWindowClient* client_ = nullptr;
    QPixmap canvas_;
    bool paintPending_ = true;
    bool sizePending_ = false;
    bool destroyed_ = false;
};

// Handle-based forms of the above for the application code. A handle that names no MainWindow
// is ignored (GetClientSize then gives the widget's own size, or an empty size).
QSize GetClientSize(WindowHandle window);
void InvalidateWindow(WindowHandle window);
void DestroyMainWindow(WindowHandle window);
void SetMainMenu(WindowHandle window, MenuResource menu);
