#include "platform/WindowGeometry.h"

#include <algorithm>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace {

QWidget* AsWidget(WindowHandle window) {
    return qobject_cast<QWidget*>(window);
}

// What a sizing frame adds to a client area when the window system does not tell us.
constexpr int kFallbackFrame = 4;

// Dialog units for the display font's average character cell of 6 by 13 pixels.
constexpr int kDluXNum = 3, kDluXDen = 2;
constexpr int kDluYNum = 13, kDluYDen = 8;

QSize PrimaryScreenSize() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->size() : QSize(1024, 768);
}

}  // namespace

bool GetWindowRect(WindowHandle window, WindowRect* rect) {
    const QWidget* widget = AsWidget(window);
    if (widget == nullptr) {
        return false;
    }
    const QRect frame = widget->frameGeometry();
    *rect = WindowRect{frame.left(), frame.top(), frame.left() + frame.width(),
                       frame.top() + frame.height()};
    return true;
}

void MoveWindow(WindowHandle window, int x, int y, int width, int height) {
    QWidget* widget = AsWidget(window);
    if (widget == nullptr) {
        return;
    }
    // Qt sizes the client area and places the frame; translate the outer rectangle into both.
    const QRect frame = widget->frameGeometry();
    const QRect client = widget->geometry();
    const int extraWidth = frame.width() - client.width();
    const int extraHeight = frame.height() - client.height();
    widget->move(x, y);
    widget->resize(std::max(1, width - extraWidth), std::max(1, height - extraHeight));
}

void SetWindowText(WindowHandle window, const char* text) {
    if (QWidget* widget = AsWidget(window)) {
        widget->setWindowTitle(QString::fromLocal8Bit(text));
    }
}

bool IsWindowMinimized(WindowHandle window) {
    const QWidget* widget = AsWidget(window);
    return widget != nullptr && widget->isMinimized();
}

void DestroyWindow(WindowHandle window) {
    if (QWidget* widget = AsWidget(window)) {
        widget->hide();
        widget->deleteLater();
    }
}

QRect DialogUnitsToPixels(const QRect& dialogUnits) {
    return QRect(dialogUnits.x() * kDluXNum / kDluXDen, dialogUnits.y() * kDluYNum / kDluYDen,
                 dialogUnits.width() * kDluXNum / kDluXDen,
                 dialogUnits.height() * kDluYNum / kDluYDen);
}

int ScreenWidthPixels() {
    return PrimaryScreenSize().width();
}

int ScreenHeightPixels() {
    return PrimaryScreenSize().height();
}

int FrameBorderWidth() {
    return kFallbackFrame;
}

int FrameBorderHeight() {
    return kFallbackFrame;
}
