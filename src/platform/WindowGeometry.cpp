#include "platform/WindowGeometry.h"

#include <algorithm>
#include <optional>
#include <tuple>
#include <vector>

#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "platform/TextMetrics.h"

namespace {

QWidget* AsWidget(WindowHandle window) {
    return qobject_cast<QWidget*>(window);
}

// What a sizing frame adds to a client area when the window system does not tell us.
constexpr int kFallbackFrame = 4;

// A dialog unit is a quarter of the average width of the 52 letters, and an eighth of the
// character height.
constexpr const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr int kAlphabetLetters = 52;
constexpr int kDluPerCharWidth = 4;
constexpr int kDluPerCharHeight = 8;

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
        // A title carries the instrument's display name, one byte a character as the name
        // field reads and writes it (Latin-1), so that what is shown is what was sent.
        widget->setWindowTitle(QString::fromLatin1(text));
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

QRect DialogUnitsToPixels(const QFont& font, const QRect& dialogUnits) {
    // Rounded to the nearest pixel, as the average is.
    const int alphabetWidth = MeasureTextWidth(font, QString::fromLatin1(kAlphabet));
    const int baseX = (alphabetWidth + kAlphabetLetters / 2) / kAlphabetLetters;
    const int baseY = QFontMetrics(font).height();
    const auto across = [baseX](int units) { return units * baseX / kDluPerCharWidth; };
    const auto down = [baseY](int units) { return units * baseY / kDluPerCharHeight; };
    return QRect(across(dialogUnits.x()), down(dialogUnits.y()), across(dialogUnits.width()),
                 down(dialogUnits.height()));
}

QRect FitInside(const QRect& frame, const QRect& area) {
    const int x = std::max(area.left(), std::min(frame.left(), area.right() + 1 - frame.width()));
    const int y = std::max(area.top(), std::min(frame.top(), area.bottom() + 1 - frame.height()));
    return QRect(QPoint(x, y), frame.size());
}

QRect PlaceBeside(const QRect& anchor, QSize size, const QRect& area,
                  const std::vector<QRect>& taken, const QRect& keepClear) {
    // Where a column beside the anchor, or the row below it, may start: level with the anchor's
    // edge, or just past a window already there.
    std::vector<int> tops{anchor.top()};
    std::vector<int> lefts{anchor.left()};
    for (const QRect& window : taken) {
        tops.push_back(window.bottom() + 1);
        lefts.push_back(window.right() + 1);
    }
    std::sort(tops.begin() + 1, tops.end());
    std::sort(lefts.begin() + 1, lefts.end());
    std::vector<QRect> candidates;
    for (const int x : {anchor.right() + 1, anchor.left() - size.width()}) {
        for (const int y : tops) {
            candidates.emplace_back(QPoint(x, y), size);
        }
    }
    for (const int x : lefts) {
        candidates.emplace_back(QPoint(x, anchor.bottom() + 1), size);
    }

    const auto overlap = [](const QRect& a, const QRect& b) {
        const QRect both = a.intersected(b);
        return static_cast<long long>(both.width()) * both.height();
    };
    const auto covered = [&taken, &overlap](const QRect& place) {
        long long pixels = 0;
        for (const QRect& window : taken) {
            pixels += overlap(place, window);
        }
        return pixels;
    };
    // The first place on the area that hides nothing; else, moved onto the area, the one that
    // hides least of the digits, then of the anchor and then of the other windows.
    using Cover = std::tuple<long long, long long, long long>;
    QRect best;
    std::optional<Cover> bestCover;
    for (const QRect& candidate : candidates) {
        if (area.contains(candidate) && !candidate.intersects(anchor) && covered(candidate) == 0) {
            return candidate;
        }
        const QRect fitted = FitInside(candidate, area);
        const Cover cover{overlap(fitted, keepClear), overlap(fitted, anchor), covered(fitted)};
        if (!bestCover || cover < *bestCover) {
            best = fitted;
            bestCover = cover;
        }
    }
    return best;
}

QRect ScreenAreaAt(QPoint point) {
    const QScreen* screen = QGuiApplication::screenAt(point);
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    return screen != nullptr ? screen->availableGeometry() : QRect(QPoint(0, 0), QSize(1024, 768));
}

void KeepOnScreen(WindowHandle window) {
    QWidget* widget = AsWidget(window);
    if (widget == nullptr || !widget->isWindow()) {
        return;
    }
    const QRect frame = widget->frameGeometry();
    const QRect fitted = FitInside(frame, ScreenAreaAt(frame.center()));
    if (fitted.topLeft() != frame.topLeft()) {
        widget->move(fitted.topLeft());  // move() places the frame's corner
    }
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
