#include "app/MainWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QWidget>

#include "app/AppState.h"
#include "app/LegacyAppDisplay.h"
#include "platform/Messages.h"

namespace {

constexpr int kSizeShift = 16;
constexpr intptr_t kSizeMask = 0xFFFF;

// Win32 menus never mark an item by themselves: a click on a markable item keeps its mark, and
// the application sets marks when a pop-up opens.
void KeepMark(QAction* action) {
    if (action->isCheckable()) {
        const QSignalBlocker blocker(action);
        action->setChecked(!action->isChecked());
    }
}

void ConnectMenu(MainWindow* window, QMenu* popup) {
    QObject::connect(popup, &QMenu::aboutToShow, window, [window, popup] {
        WindowProc(window, WM_INITMENUPOPUP, MenuHandle(popup), MenuPopupPosition(popup));
    });
    for (QAction* action : popup->actions()) {
        if (QMenu* subMenu = action->menu()) {
            ConnectMenu(window, subMenu);
        } else if (!action->isSeparator()) {
            QObject::connect(action, &QAction::triggered, window, [window, action] {
                KeepMark(action);
                PostMessage(window, WM_COMMAND, MenuItemId(action), 0);
            });
        }
    }
}

}  // namespace

// The client area: shows the canvas and reports its size and paints to the main window.
class MainWindowClient : public QWidget {
  public:
    explicit MainWindowClient(MainWindow* owner) : QWidget(owner), owner_(owner) {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

  protected:
    void resizeEvent(QResizeEvent* event) override { owner_->ClientResized(event->size()); }

    void paintEvent(QPaintEvent* event) override {
        owner_->ClientPainting();
        QPainter painter(this);
        painter.drawPixmap(event->rect(), owner_->canvas_, event->rect());
    }

  private:
    MainWindow* owner_;
};

intptr_t PackClientSize(int width, int height) {
    return (static_cast<intptr_t>(height) & kSizeMask) << kSizeShift |
           (static_cast<intptr_t>(width) & kSizeMask);
}

MainWindow::MainWindow() : client_(new MainWindowClient(this)) {
    setCentralWidget(client_);
}

MainWindow::~MainWindow() {
    // Nothing may reach a main window that no longer exists.
    if (MainWindowHandle == this) {
        MainWindowHandle = nullptr;
    }
}

DeviceContext MainWindow::Context() {
    return DeviceContext{client_, &canvas_, QFont()};
}

QSize MainWindow::ClientSize() const {
    return client_->size();
}

void MainWindow::SetClientSize(int width, int height) {
    if (QLayout* frameLayout = layout()) {
        frameLayout->activate();
    }
    const QSize extra = size() - client_->size();
    resize(width + extra.width(), height + extra.height());
}

void MainWindow::Invalidate() {
    paintPending_ = true;
    client_->update();
}

void MainWindow::Destroy() {
    if (destroyed_) {
        return;
    }
    WindowProc(this, WM_DESTROY, 0, 0);
    destroyed_ = true;
    hide();
    deleteLater();
}

void MainWindow::SetMenu(MenuResource menu) {
    QMenuBar* bar = LoadMenu(menu);
    for (QAction* action : bar->actions()) {
        if (QMenu* popup = action->menu()) {
            ConnectMenu(this, popup);
        }
    }
    setMenuBar(bar);  // deletes the previous bar from the event loop
}

bool MainWindow::event(QEvent* event) {
    if (const PostedMessageEvent* posted = AsPostedMessage(event)) {
        if (!destroyed_) {
            WindowProc(this, posted->Message, posted->WParam, posted->LParam);
        }
        return true;
    }
    return QMainWindow::event(event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    if (!destroyed_) {
        WindowProc(this, WM_CLOSE, 0, 0);
    }
}

void MainWindow::ClientResized(QSize size) {
    // A new canvas starts in the background colour; WM_PAINT and the next refreshes fill it.
    canvas_ = QPixmap(size);
    canvas_.fill(QColor(kMainWinBackgroundColour));
    paintPending_ = true;
    // WM_SIZE waits for the event loop: WindowProc resizes the window in answer, which Qt does
    // not take from inside its own resize handling. A burst of resizes gives one WM_SIZE.
    if (!sizePending_) {
        sizePending_ = true;
        QMetaObject::invokeMethod(this, &MainWindow::SendSize, Qt::QueuedConnection);
    }
}

void MainWindow::SendSize() {
    sizePending_ = false;
    if (!destroyed_) {
        const QSize size = client_->size();
        WindowProc(this, WM_SIZE, 0, PackClientSize(size.width(), size.height()));
        Invalidate();
    }
}

void MainWindow::ClientPainting() {
    if (paintPending_ && !sizePending_ && !destroyed_) {
        paintPending_ = false;
        WindowProc(this, WM_PAINT, 0, 0);
    }
}

QSize GetClientSize(WindowHandle window) {
    if (auto* mainWindow = qobject_cast<MainWindow*>(window)) {
        return mainWindow->ClientSize();
    }
    const auto* widget = qobject_cast<QWidget*>(window);
    return widget != nullptr ? widget->size() : QSize();
}

void InvalidateWindow(WindowHandle window) {
    if (auto* mainWindow = qobject_cast<MainWindow*>(window)) {
        mainWindow->Invalidate();
    }
}

void DestroyMainWindow(WindowHandle window) {
    if (auto* mainWindow = qobject_cast<MainWindow*>(window)) {
        mainWindow->Destroy();
    }
}

void SetMainMenu(WindowHandle window, MenuResource menu) {
    if (auto* mainWindow = qobject_cast<MainWindow*>(window)) {
        mainWindow->SetMenu(menu);
    }
}
