#include "windows/LinkHealthWin.h"

#include <algorithm>

#include <QClipboard>
#include <QContextMenuEvent>
#include <QFormLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <string>
#include <vector>

#include "app/WindowPlacement.h"
#include "worker/LinkHealthRecord.h"

namespace {

constexpr int kRefreshMs = 500;
// The window never grows wider than this: a long last error wraps onto more lines instead.
constexpr int kMaxWidth = 420;
// A run of characters without a space (a device path, say) longer than this may break anywhere,
// every so many characters: a line breaks only where a space or a break opportunity is.
constexpr int kLongestUnbrokenRun = 32;
constexpr int kBreakEvery = 16;
constexpr char16_t kZeroWidthSpace = 0x200B;

// The text as shown: long runs without a space get invisible break opportunities.
QString Wrappable(const std::string& text) {
    const QString plain = QString::fromStdString(text);
    QString shown;
    qsizetype start = 0;
    while (start < plain.size()) {
        qsizetype end = start;
        while (end < plain.size() && !plain[end].isSpace()) {
            ++end;
        }
        const QString run = plain.mid(start, end - start);
        if (run.size() > kLongestUnbrokenRun) {
            for (qsizetype i = 0; i < run.size(); i += kBreakEvery) {
                shown +=
                    (i > 0 ? QString(QChar(kZeroWidthSpace)) : QString()) + run.mid(i, kBreakEvery);
            }
        } else {
            shown += run;
        }
        if (end < plain.size()) {
            shown += plain[end];  // the space itself
        }
        start = end + 1;
    }
    return shown;
}

// A value as Wrappable shows it, whose break opportunities are never copied: a device path
// copied from here is the path itself.
class WrappedValue : public QLabel {
  public:
    WrappedValue(const QString& text, QWidget* parent) : QLabel(text, parent) {
        setWordWrap(true);
        setTextInteractionFlags(Qt::TextSelectableByMouse);
    }

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->matches(QKeySequence::Copy) && hasSelectedText()) {
            CopySelection(QClipboard::Clipboard);
            return;
        }
        QLabel::keyPressEvent(event);
    }
    // A selection made with the mouse is also the X11 primary selection.
    void mouseReleaseEvent(QMouseEvent* event) override {
        QLabel::mouseReleaseEvent(event);
        if (hasSelectedText() && QGuiApplication::clipboard()->supportsSelection()) {
            CopySelection(QClipboard::Selection);
        }
    }
    void contextMenuEvent(QContextMenuEvent* event) override {
        QMenu menu(this);
        QAction* copy =
            menu.addAction("&Copy", this, [this] { CopySelection(QClipboard::Clipboard); });
        copy->setEnabled(hasSelectedText());
        menu.addAction("Select &All", this,
                       [this] { setSelection(0, static_cast<int>(text().size())); });
        menu.exec(event->globalPos());
    }

  private:
    void CopySelection(QClipboard::Mode mode) const {
        QGuiApplication::clipboard()->setText(selectedText().remove(QChar(kZeroWidthSpace)), mode);
    }
};

class LinkHealthWindow : public QWidget {
  public:
    explicit LinkHealthWindow(QWidget* owner) : QWidget(owner, Qt::Tool) {
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowTitle("Link Health");
        setMaximumWidth(kMaxWidth);
        auto* layout = new QFormLayout(this);
        for (const auto& [label, value] : LinkHealthRows(CurrentLinkHealth())) {
            auto* shown = new WrappedValue(Wrappable(value), this);
            layout->addRow(QString::fromStdString(label) + ":", shown);
            values_.push_back(shown);
        }
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, &LinkHealthWindow::Refresh);
        timer->start(kRefreshMs);
    }

    void Refresh() {
        const auto rows = LinkHealthRows(CurrentLinkHealth());
        for (size_t i = 0; i < rows.size() && i < values_.size(); ++i) {
            values_[i]->setText(Wrappable(rows[i].second));
        }
        FitTexts();
    }

  private:
    // A window that no longer holds its texts grows to (up to its widest); one that does keeps
    // the size the user gave it. Grown, it must not come to lie over the digits.
    void FitTexts() {
        const bool cut = std::any_of(values_.begin(), values_.end(), [](const QLabel* value) {
            return value->height() < value->heightForWidth(value->width()) ||
                   value->width() < value->minimumSizeHint().width();
        });
        if (cut) {
            // The height for the width it gets, which its widest may cut short of the hint.
            const int width =
                std::min(std::max(sizeHint().width(), minimumSizeHint().width()), maximumWidth());
            resize(width, layout()->totalHeightForWidth(width));
            KeepClearOfDigits(this, parentWidget());
        }
    }

    std::vector<QLabel*> values_;
};

QPointer<LinkHealthWindow> Open;

}  // namespace

void ToggleLinkHealthWindow(WindowHandle mainWindow) {
    if (Open != nullptr) {
        Open->close();
        return;
    }
    Open = new LinkHealthWindow(qobject_cast<QWidget*>(mainWindow));
    Open->show();
    Open->Refresh();  // laid out now: grown to its texts where they need it
    PlaceNewWindow(Open, mainWindow);
}

bool LinkHealthWindowIsOpen() {
    return Open != nullptr;
}
