#include "app/ConfigComPort.h"

#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStyle>
#include <algorithm>
#include <string>
#include <vector>

#include "platform/Dialogs.h"
#include "platform/PortList.h"
#include "platform/WindowGeometry.h"

namespace {

// Dialog units of the template in pixels (a dialog unit is a quarter of the average character
// width across and an eighth of the character height down).
constexpr const char* kTitle = "Select Serial Port";
constexpr QSize kDialogDlu(100, 110);  // centred on its parent
constexpr QRect kListDlu(20, 10, 60, 80);
constexpr QRect kOkDlu(5, 90, 40, 14);
constexpr QRect kCancelDlu(55, 90, 40, 14);
// The reason's left and right margin and its gap to the list.
constexpr QRect kReasonDlu(5, 5, 0, 5);

constexpr const char* kDetailsGap = "   ";

// The dialog while it is open; it deletes itself once closed.
QPointer<QDialog> OpenDialog;

// The port name of the entry selected.
std::string SelectedPort(const QListWidget* list) {
    return list->selectedItems().front()->data(Qt::UserRole).toString().toStdString();
}

// The template's list is wide enough for short device names only: a stable name and a
// description widen it (and the dialog) up to most of the screen, never narrower than drawn.
void FitListToEntries(QDialog* dialog, QListWidget* list) {
    QRect area = DialogUnitsToPixels(dialog->font(), kListDlu);
    const int widest = list->sizeHintForColumn(0) + 2 * list->frameWidth() +
                       list->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const QRect screen = ScreenAreaAt(dialog->geometry().center());
    const int limit = screen.width() * 9 / 10 - 2 * area.left();
    area.setWidth(std::clamp(widest, area.width(), std::max(area.width(), limit)));
    list->setGeometry(area);
    const QSize drawn = dialog->size();
    dialog->setFixedSize(std::max(drawn.width(), area.right() + 1 + area.left()), drawn.height());
}

// The reason goes above everything the template places, which moves down to make room for it.
void AddReason(QDialog* dialog, const std::string& reason) {
    const QRect margins = DialogUnitsToPixels(dialog->font(), kReasonDlu);
    auto* label = new QLabel(QString::fromStdString(reason), dialog);
    label->setObjectName(QString::number(kPortReasonId));
    label->setWordWrap(true);
    const int width = dialog->width() - 2 * margins.left();
    const int height = label->heightForWidth(width);
    const int shift = margins.top() + height;
    for (QWidget* child : dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        child->move(child->pos() + QPoint(0, shift));
    }
    label->setGeometry(margins.left(), margins.top(), width, height);
    dialog->setFixedSize(dialog->width(), dialog->height() + shift);
}

QPushButton* AddButton(QDialog* dialog, const char* text, int id, const QRect& dlu) {
    auto* button = new QPushButton(QString::fromLatin1(text), dialog);
    button->setObjectName(QString::number(id));
    button->setGeometry(DialogUnitsToPixels(dialog->font(), dlu));
    return button;
}

}  // namespace

bool GetSerialPortConfig(WindowHandle parent, size_t portNameSize, const PortDialogRequest& request,
                         std::function<void(const PortChoice&)> chosen,
                         std::function<void(const std::string& port)> selected) {
    if (portNameSize == 0 || OpenDialog != nullptr) {
        return false;
    }
    std::vector<PortEntry> ports = ListSerialPortEntries(request.KnownPorts);
    ports.erase(std::remove_if(ports.begin(), ports.end(),
                               [portNameSize](const PortEntry& port) {
                                   // The empty list's entry may have been kept as a last port.
                                   return port.Name.empty() || port.Name.size() >= portNameSize ||
                                          port.Name == kNoPortsFound;
                               }),
                ports.end());
    const int available = ports.empty() ? 0 : 1;
    if (ports.empty()) {
        ports.push_back({kNoPortsFound, {}, {}, {}});
    }

    auto* dialog = new QDialog(qobject_cast<QWidget*>(parent));
    dialog->setWindowTitle(QString::fromLatin1(kTitle));
    dialog->setFixedSize(
        DialogUnitsToPixels(dialog->font(), QRect(QPoint(0, 0), kDialogDlu)).size());

    auto* list = new QListWidget(dialog);
    list->setObjectName(QString::number(kPortListId));
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    for (const PortEntry& port : ports) {
        // The entry shows what the system says of the port; the name alone is what is taken.
        const std::string details = port.Details();
        auto* item = new QListWidgetItem(
            QString::fromStdString(details.empty() ? port.Name : port.Name + kDetailsGap + details),
            list);
        item->setData(Qt::UserRole, QString::fromStdString(port.Name));
    }
    const auto chosenBefore =
        std::find_if(ports.begin(), ports.end(),
                     [&request](const PortEntry& port) { return port.Name == request.Preselect; });
    list->setCurrentRow(chosenBefore != ports.end() ? static_cast<int>(chosenBefore - ports.begin())
                                                    : 0);
    FitListToEntries(dialog, list);

    QPushButton* ok = AddButton(dialog, "OK", IDOK, kOkDlu);
    ok->setDefault(true);
    QPushButton* cancel = AddButton(dialog, "Cancel", IDCANCEL, kCancelDlu);
    if (!request.Reason.empty()) {
        AddReason(dialog, request.Reason);
    }
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // OK needs a chosen entry.
    QObject::connect(list, &QListWidget::itemSelectionChanged, ok,
                     [list, ok] { ok->setEnabled(!list->selectedItems().isEmpty()); });
    if (selected) {
        QObject::connect(list, &QListWidget::itemSelectionChanged, dialog,
                         [list, selected = std::move(selected)] {
                             if (!list->selectedItems().isEmpty()) {
                                 selected(SelectedPort(list));
                             }
                         });
    }

    OpenDialog = dialog;
    ShowModalDialog(dialog, [dialog, list, available, chosen = std::move(chosen)](int result) {
        if (OpenDialog != dialog) {
            return;  // closed by ClosePortDialog: nobody chose anything
        }
        OpenDialog = nullptr;
        PortChoice choice;
        if (result == QDialog::Accepted && !list->selectedItems().isEmpty()) {
            choice.Result = 1;
            choice.PortsAvailable = available;
            if (available) {
                choice.PortName = SelectedPort(list);
            }
        }
        chosen(choice);
    });
    return true;
}

bool PortDialogOpen() {
    return OpenDialog != nullptr;
}

void ClosePortDialog() {
    QDialog* dialog = OpenDialog;
    OpenDialog = nullptr;
    if (dialog != nullptr) {
        dialog->reject();
    }
}
