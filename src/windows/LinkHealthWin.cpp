#include "windows/LinkHealthWin.h"

#include <QFormLayout>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <vector>

#include "platform/WindowGeometry.h"
#include "worker/LinkHealthRecord.h"

namespace {

constexpr int kRefreshMs = 500;

class LinkHealthWindow : public QWidget {
  public:
    explicit LinkHealthWindow(QWidget* owner) : QWidget(owner, Qt::Tool) {
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowTitle("Link Health");
        auto* layout = new QFormLayout(this);
        for (const auto& [label, value] : LinkHealthRows(CurrentLinkHealth())) {
            auto* shown = new QLabel(QString::fromStdString(value), this);
            shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
            layout->addRow(QString::fromStdString(label) + ":", shown);
            values_.push_back(shown);
        }
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, &LinkHealthWindow::Refresh);
        timer->start(kRefreshMs);
    }

  private:
    void Refresh() {
        const auto rows = LinkHealthRows(CurrentLinkHealth());
        for (size_t i = 0; i < rows.size() && i < values_.size(); ++i) {
            values_[i]->setText(QString::fromStdString(rows[i].second));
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
    PlaceBesideWindow(Open, mainWindow);  // clear of the digits and the other windows
}

bool LinkHealthWindowIsOpen() {
    return Open != nullptr;
}
