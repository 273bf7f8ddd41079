#include "app/WindowPlacement.h"

#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <algorithm>
#include <vector>

#include "platform/FrontEndWindows.h"
#include "platform/Window.h"
#include "platform/WindowGeometry.h"

namespace {

// The digits' place in the client area when the main window's windows were last kept clear of
// them: only a change of it moves them.
constexpr const char* kDigitLayoutSeen = "k740DigitLayoutSeen";

QWidget* AsWidget(WindowHandle window) {
    return qobject_cast<QWidget*>(window);
}

QWidget* ClientOf(QWidget* window) {
    auto* main = qobject_cast<QMainWindow*>(window);
    return main != nullptr && main->centralWidget() != nullptr ? main->centralWidget() : window;
}

// Where the main window's labels and digits lie in its client area, as its display last laid
// them out.
QRect DigitLayout;

// The frame a window has or, not shown yet, will have: the main window's frame margins around
// its size.
QRect FrameOf(const QWidget* window, const QWidget* mainWindow) {
    if (window->isVisible()) {
        return window->frameGeometry();
    }
    const QSize margins = mainWindow->frameGeometry().size() - mainWindow->geometry().size();
    return QRect(window->pos(), window->size() + margins);
}

// Every other shown window (menus and tips aside, which go by themselves).
std::vector<QRect> OtherWindows(const QWidget* window, const QWidget* mainWindow) {
    std::vector<QRect> frames;
    for (const QWidget* other : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = other->windowType();
        if (other != window && other != mainWindow && other->isVisible() && type != Qt::Popup &&
            type != Qt::ToolTip) {
            frames.push_back(other->frameGeometry());
        }
    }
    return frames;
}

bool CoversAny(const QRect& frame, const std::vector<QRect>& others) {
    return std::any_of(others.begin(), others.end(),
                       [&frame](const QRect& other) { return frame.intersects(other); });
}

// Keeps the other front ends told where the main window stands, from its first showing until it
// is hidden or gone.
class FrontEndAnnouncer : public QObject {
  public:
    explicit FrontEndAnnouncer(QWidget* mainWindow) : QObject(mainWindow), main_(mainWindow) {
        mainWindow->installEventFilter(this);
        Announce();
    }
    ~FrontEndAnnouncer() override { WithdrawFrontEndWindow(); }
    FrontEndAnnouncer(const FrontEndAnnouncer&) = delete;
    FrontEndAnnouncer& operator=(const FrontEndAnnouncer&) = delete;

    void Announce() {
        if (main_->isVisible()) {
            AnnounceFrontEndWindow(main_->frameGeometry(), DigitArea(main_));
        }
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == main_) {
            // The worker posts to the main window.
            const QEvent::Type type = ArrivedEventType(event);
            if (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show) {
                Announce();
            } else if (type == QEvent::Hide) {
                WithdrawFrontEndWindow();
            }
        }
        return false;
    }

  private:
    QWidget* main_;
};

QPointer<FrontEndAnnouncer> Announcer;

}  // namespace

QRect DigitArea(WindowHandle mainWindow) {
    QWidget* widget = AsWidget(mainWindow);
    if (widget == nullptr || DigitLayout.isEmpty()) {
        return QRect();
    }
    return DigitLayout.translated(ClientOf(widget)->mapToGlobal(QPoint(0, 0)));
}

void PlaceNewWindow(WindowHandle window, WindowHandle mainWindow, std::optional<QPoint> preferred) {
    QWidget* widget = AsWidget(window);
    const QWidget* mainWidget = AsWidget(mainWindow);
    if (widget == nullptr || mainWidget == nullptr) {
        return;
    }
    const QRect mainFrame = mainWidget->frameGeometry();
    const QSize size = FrameOf(widget, mainWidget).size();
    const QRect area = ScreenAreaAt(mainFrame.center());
    const QRect digits = DigitArea(mainWindow);
    const std::vector<QRect> others = OtherWindows(widget, mainWidget);
    if (preferred) {
        const QRect place(*preferred, size);
        if (area.contains(place) && !place.intersects(digits) && !CoversAny(place, others)) {
            widget->move(place.topLeft());
            return;
        }
    }
    widget->move(PlaceBeside(mainFrame, size, area, others, digits).topLeft());
}

void KeepClearOfDigits(WindowHandle window, WindowHandle mainWindow) {
    const QWidget* widget = AsWidget(window);
    const QWidget* mainWidget = AsWidget(mainWindow);
    if (widget != nullptr && mainWidget != nullptr &&
        FrameOf(widget, mainWidget).intersects(DigitArea(mainWindow))) {
        PlaceNewWindow(window, mainWindow);
    }
}

void KeepWindowsClearOfDigits(WindowHandle mainWindow, const QRect& digitLayout) {
    DigitLayout = digitLayout;
    QWidget* mainWidget = AsWidget(mainWindow);
    if (mainWidget == nullptr || !mainWidget->isVisible()) {
        return;
    }
    if (Announcer != nullptr && Announcer->parent() == mainWidget) {
        Announcer->Announce();  // the digits may stand elsewhere in the window now
    }
    if (mainWidget->property(kDigitLayoutSeen).toRect() == digitLayout) {
        return;
    }
    mainWidget->setProperty(kDigitLayoutSeen, digitLayout);
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window != mainWidget && window->parentWidget() == mainWidget && window->isVisible() &&
            !window->isModal()) {
            KeepClearOfDigits(window, mainWindow);
        }
    }
}

void PlaceAmongFrontEnds(WindowHandle mainWindow) {
    QWidget* mainWidget = AsWidget(mainWindow);
    if (mainWidget == nullptr || !mainWidget->isVisible()) {
        return;  // a front end without a window hides nothing
    }
    const std::vector<FrontEndWindow> others = OtherFrontEndWindows();
    const QRect frame = mainWidget->frameGeometry();
    const auto keepClear = [](const FrontEndWindow& other) {
        return other.Digits.isEmpty() ? other.Frame : other.Digits;
    };
    const auto hidden = std::find_if(
        others.begin(), others.end(),
        [&](const FrontEndWindow& other) { return frame.intersects(keepClear(other)); });
    if (hidden != others.end()) {
        std::vector<QRect> frames;
        for (const FrontEndWindow& other : others) {
            frames.push_back(other.Frame);
        }
        // Placed for the other's size: this window grows to much the same once it connects.
        const QSize size = frame.size().expandedTo(hidden->Frame.size());
        mainWidget->move(PlaceBeside(hidden->Frame, size, ScreenAreaAt(hidden->Frame.center()),
                                     frames, keepClear(*hidden))
                             .topLeft());
    }
    if (Announcer == nullptr) {
        Announcer = new FrontEndAnnouncer(mainWidget);
    }
}

void StepAsideFromHolder(WindowHandle mainWindow) {
    QWidget* mainWidget = AsWidget(mainWindow);
    // Beside every front end that says where it stands it opened clear already.
    if (mainWidget == nullptr || !OtherFrontEndWindows().empty()) {
        return;
    }
    const QRect frame = mainWidget->frameGeometry();
    mainWidget->move(PlaceBeside(frame, frame.size(), ScreenAreaAt(frame.center())).topLeft());
}
