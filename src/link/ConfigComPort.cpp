/*
 * Shows a modal list of serial ports and copies the chosen name into the caller's buffer. The
 * names from ListSerialPorts are first cut down to those that fit the buffer with its terminator.
 * When none remain, the list holds only the kNoPortsFound entry and the availability flag becomes
 * 0. The function returns 1, and writes the name and *portsAvailable, only when OK ends the dialog
 * with a row selected.
 */
#include "link/ConfigComPort.h"

#include <QDialog>
#include <QListWidget>
#include <QPushButton>
#include <QRect>
#include <QSize>
#include <QString>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "link/PortList.h"
#include "platform/Dialogs.h"
#include "platform/WindowGeometry.h"

namespace {

// Dialog units of the template in pixels (a dialog unit is a quarter of the average character
// width across and an eighth of the character height down).
constexpr const char* kTitle = "Select Serial Port";
constexpr QSize kDialogDlu(100, 110);  // centred on its parent
constexpr QRect kListDlu(20, 10, 60, 80);
constexpr QRect kOkDlu(5, 90, 40, 14);
constexpr QRect kCancelDlu(55, 90, 40, 14);

// The id is kept as the button's object name in decimal text, as the list's id is below.
QPushButton* AddButton(QDialog* dialog, const char* text, int id, const QRect& dlu) {
    auto* button = new QPushButton(QString::fromLatin1(text), dialog);
    button->setObjectName(QString::number(id));
    button->setGeometry(DialogUnitsToPixels(dialog->font(), dlu));
    return button;
}

}  // namespace

int GetSerialPortConfig(WindowHandle parent, int* portsAvailable, char* portName,
                        size_t portNameSize, const std::vector<std::string>& knownPorts) {
    // Bad arguments return 0 with nothing written.
    if (portName == nullptr || portNameSize == 0 || portsAvailable == nullptr) {
        return 0;
    }
    std::vector<std::string> ports = ListSerialPorts(knownPorts);
    // A name needs one byte more than its length for the terminator: with portNameSize 8,
    // "ttyUSB10" (8 characters) is dropped and "ttyUSB1" is kept.
    ports.erase(std::remove_if(ports.begin(), ports.end(),
                               [portNameSize](const std::string& name) {
                                   return name.empty() || name.size() >= portNameSize;
                               }),
                ports.end());
    const int available = ports.empty() ? 0 : 1;
    if (ports.empty()) {
        // The placeholder can still be chosen with OK: the call then returns 1 with the
        // placeholder text and *portsAvailable 0, so callers must check the flag.
        ports.emplace_back(kNoPortsFound);
    }

    QDialog dialog(qobject_cast<QWidget*>(parent));
    dialog.setWindowTitle(QString::fromLatin1(kTitle));
    dialog.setModal(true);
    dialog.setFixedSize(DialogUnitsToPixels(dialog.font(), QRect(QPoint(0, 0), kDialogDlu)).size());

    auto* list = new QListWidget(&dialog);
    list->setObjectName(QString::number(kPortListId));
    list->setGeometry(DialogUnitsToPixels(dialog.font(), kListDlu));
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    for (const std::string& port : ports) {
        list->addItem(QString::fromStdString(port));
    }
    // Selecting row 0 at the start keeps OK enabled until the selection is cleared.
    list->setCurrentRow(0);

    QPushButton* ok = AddButton(&dialog, "OK", IDOK, kOkDlu);
    ok->setDefault(true);
    QPushButton* cancel = AddButton(&dialog, "Cancel", IDCANCEL, kCancelDlu);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    // OK needs a chosen entry.
    QObject::connect(list, &QListWidget::itemSelectionChanged, ok,
                     [list, ok] { ok->setEnabled(!list->selectedItems().isEmpty()); });

    // Cancel, closing the window or an empty selection return 0 and leave portName and
    // *portsAvailable as they were.
    if (dialog.exec() != QDialog::Accepted || list->selectedItems().isEmpty()) {
        return 0;
    }
    const std::string chosen = list->selectedItems().front()->text().toStdString();
    // Real names already fit after the filter; the cap matters for the placeholder.
    const size_t length = std::min(chosen.size(), portNameSize - 1);
    std::memcpy(portName, chosen.data(), length);
    portName[length] = '\0';
    *portsAvailable = available;
    return 1;
}
