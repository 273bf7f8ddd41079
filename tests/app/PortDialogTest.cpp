// The port list (system ports plus announced simulated ones, sorted as text) and the modal
// "Select Serial Port" dialog, driven by pressing its buttons once it shows; the test goes on
// while it is open, as the program does.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/ConfigComPort.h"
#include "platform/Dialogs.h"
#include "platform/PortAnnouncements.h"
#include "platform/PortList.h"
#include "support/ScreenPicture.h"

namespace {

constexpr int kMaxPolls = 500;
constexpr int kPollMs = 10;

// Runs `drive` on the modal dialog once it is shown; rejects nothing itself, so a failing
// check still lets the dialog end through the buttons the driver presses.
void WhenDialogShows(std::function<void(QDialog*)> drive, int polls = 0) {
    QTimer::singleShot(kPollMs, [drive, polls] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog != nullptr && dialog->isVisible()) {
            drive(dialog);
        } else if (polls < kMaxPolls) {
            WhenDialogShows(drive, polls + 1);
        }
    });
}

QListWidget* PortListOf(QDialog* dialog) {
    return dialog->findChild<QListWidget*>(QString::number(kPortListId));
}

void Press(QDialog* dialog, int id) {
    dialog->findChild<QPushButton*>(QString::number(id))->click();
}

std::vector<std::string> Entries(QListWidget* list) {
    std::vector<std::string> entries;
    for (int i = 0; i < list->count(); ++i) {
        entries.push_back(list->item(i)->text().toStdString());
    }
    return entries;
}

class PortDialog : public ::testing::Test {
  protected:
    void UsePorts(const std::vector<std::string>& names) {
        std::vector<PortEntry> ports;
        for (const std::string& name : names) {
            ports.push_back({name, {}, {}, {}});
        }
        UsePortEntries(ports);
    }
    void UsePortEntries(std::vector<PortEntry> ports) {
        SetPortSource([ports] { return ports; });
    }
    void TearDown() override { SetPortSource({}); }

    // Opens the dialog as Operation > Connect does and waits until it is closed; then stores
    // the choice as the window does (on OK the flag, and the name when there are ports) and
    // returns its result, or -1 when it never closed.
    template <size_t N>
    int Choose(char (&name)[N], const PortDialogRequest& request = {}) {
        std::optional<PortChoice> choice;
        EXPECT_TRUE(GetSerialPortConfig(nullptr, N, request,
                                        [&choice](const PortChoice& made) { choice = made; }));
        for (int polls = 0; !choice && polls < kMaxPolls; ++polls) {
            QTest::qWait(kPollMs);
        }
        if (!choice) {
            ClosePortDialog();
            return -1;
        }
        if (choice->Result == 1) {
            portsAvailable = choice->PortsAvailable;
            if (choice->PortsAvailable == 1) {
                std::snprintf(name, N, "%s", choice->PortName.c_str());
            }
        }
        return choice->Result;
    }

    char portName[100] = "unchanged";
    int portsAvailable = -1;
};

TEST_F(PortDialog, ListIsSortedAsTextWithEachNameOnce) {
    UsePorts({"COM3", "COM10", "COM1", "COM3"});
    EXPECT_EQ(ListSerialPorts(), (std::vector<std::string>{"COM1", "COM10", "COM3"}));
}

TEST_F(PortDialog, OkTakesTheFirstEntrySelected) {
    UsePorts({"COM1", "COM3", "COM10"});
    std::vector<std::string> shown;
    int selectedRow = -1;
    QString title;
    WhenDialogShows([&](QDialog* dialog) {
        title = dialog->windowTitle();
        shown = Entries(PortListOf(dialog));
        selectedRow = PortListOf(dialog)->currentRow();
        EXPECT_TRUE(dialog->findChild<QPushButton*>(QString::number(IDOK))->isDefault());
        Press(dialog, IDOK);
    });
    EXPECT_EQ(Choose(portName), 1);
    EXPECT_EQ(title, "Select Serial Port");
    EXPECT_EQ(shown, (std::vector<std::string>{"COM1", "COM10", "COM3"}));
    EXPECT_EQ(selectedRow, 0);
    EXPECT_STREQ(portName, "COM1");
    EXPECT_EQ(portsAvailable, 1);
}

// Adapters as the system describes them, each by its stable name where it has one; the entry
// shows the description, the name alone is taken.
TEST_F(PortDialog, EntriesShowWhatTheSystemSaysAndGiveTheStableName) {
    const std::string stable = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    UsePortEntries({
        {stable, "FT232R USB UART", "FTDI", "A50285BI"},
        {"/dev/ttyS0", {}, {}, {}},
        {"/dev/ttyACM0", "K740 bridge", {}, {}},
        {"/dev/ttyUSB1", {}, "Prolific", {}},
    });
    std::vector<std::string> shown;
    int dialogWidth = 0;
    int listRight = 0;
    WhenDialogShows([&](QDialog* dialog) {
        QListWidget* list = PortListOf(dialog);
        shown = Entries(list);
        dialogWidth = dialog->width();
        listRight = list->geometry().right();
        SaveScreenPicture("port-dialog-details");
        list->setCurrentRow(1);
        Press(dialog, IDOK);
    });
    EXPECT_EQ(Choose(portName), 1);
    EXPECT_EQ(shown, (std::vector<std::string>{
                         stable + "   FT232R USB UART (FTDI, serial A50285BI)",
                         "/dev/ttyACM0   K740 bridge",
                         "/dev/ttyS0",
                         "/dev/ttyUSB1   Prolific",
                     }));
    EXPECT_STREQ(portName, "/dev/ttyACM0");
    EXPECT_LT(listRight, dialogWidth);  // widened with its list
}

// The entry chosen before is preselected when the list holds it; otherwise the first.
TEST_F(PortDialog, PreselectsTheGivenPortWhenListed) {
    struct Case {
        const char* Preselect;
        int Row;
    } cases[] = {{"ttyS9", 2}, {"COM3", 1}, {"/dev/gone", 0}, {"", 0}};
    for (const Case& c : cases) {
        UsePorts({"COM1", "COM3"});
        int row = -1;
        WhenDialogShows([&](QDialog* dialog) {
            row = PortListOf(dialog)->currentRow();
            Press(dialog, IDOK);
        });
        EXPECT_EQ(Choose(portName, {{"ttyS9"}, c.Preselect, {}}), 1);
        EXPECT_EQ(row, c.Row) << c.Preselect;
    }
}

// Why the last connection failed stands above the list, clear of it; without a reason there is
// no such line and the template's layout is kept.
TEST_F(PortDialog, TheReasonStandsAboveTheList) {
    UsePorts({"COM1"});
    const std::string reason = "port COM1 is in use by k740 (process 4242)";
    for (const std::string& given : {reason, std::string()}) {
        QLabel* label = nullptr;
        QString labelText;
        QRect labelArea;
        QRect listArea;
        QRect okArea;
        QSize dialogSize;
        WhenDialogShows([&](QDialog* dialog) {
            label = dialog->findChild<QLabel*>(QString::number(kPortReasonId));
            if (label != nullptr) {
                labelText = label->text();
                labelArea = label->geometry();
            }
            listArea = PortListOf(dialog)->geometry();
            okArea = dialog->findChild<QPushButton*>(QString::number(IDOK))->geometry();
            dialogSize = dialog->size();
            if (!given.empty()) {
                SaveScreenPicture("port-dialog-reason");
            }
            Press(dialog, IDCANCEL);
        });
        EXPECT_EQ(Choose(portName, {{}, {}, given}), 0);
        if (given.empty()) {
            EXPECT_EQ(label, nullptr);
            continue;
        }
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(labelText.toStdString(), reason);
        EXPECT_LT(labelArea.bottom(), listArea.top());
        EXPECT_LT(listArea.bottom(), okArea.top());
        EXPECT_LE(okArea.bottom(), dialogSize.height());
    }
}

TEST(StableName, TheByIdLinkThatLeadsToTheDevice) {
    const auto root =
        std::filesystem::temp_directory_path() / ("k740-by-id-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "by-id");
    std::ofstream(root / "ttyUSB0").put('\n');
    std::ofstream(root / "ttyUSB1").put('\n');
    std::filesystem::create_symlink("../ttyUSB0", root / "by-id" / "usb-FTDI_A-if00-port0");
    std::filesystem::create_symlink("../ttyUSB0", root / "by-id" / "usb-FTDI_A-if00-port0-alias");
    const std::string byId = (root / "by-id").string();
    EXPECT_EQ(StableNameFor((root / "ttyUSB0").string(), byId), byId + "/usb-FTDI_A-if00-port0");
    EXPECT_EQ(StableNameFor((root / "ttyUSB1").string(), byId), "");
    EXPECT_EQ(StableNameFor((root / "ttyUSB0").string(), (root / "none").string()), "");
    std::filesystem::remove_all(root);
}

TEST_F(PortDialog, OkTakesTheChosenEntry) {
    UsePorts({"/dev/ttyUSB0", "/dev/ttyS0"});
    WhenDialogShows([](QDialog* dialog) {
        PortListOf(dialog)->setCurrentRow(1);
        Press(dialog, IDOK);
    });
    EXPECT_EQ(Choose(portName), 1);
    EXPECT_STREQ(portName, "/dev/ttyUSB0");
}

TEST_F(PortDialog, NoPortsGivesOneEntryAndTheFlagZero) {
    UsePorts({});
    std::vector<std::string> shown;
    WhenDialogShows([&](QDialog* dialog) {
        shown = Entries(PortListOf(dialog));
        Press(dialog, IDOK);
    });
    EXPECT_EQ(Choose(portName), 1);
    EXPECT_EQ(shown, (std::vector<std::string>{"<No Ports Found>"}));
    EXPECT_EQ(portsAvailable, 0);
}

// The empty list's entry is never a port: OK on it keeps the name, and a name that holds it
// (from an older run) is not offered back.
TEST_F(PortDialog, NoPortsFoundIsNeverTakenNorOfferedAsAPort) {
    struct Case {
        std::vector<std::string> Ports;
        std::vector<std::string> Shown;
        int Available;
        const char* Name;
    };
    const Case cases[] = {
        {{}, {"<No Ports Found>"}, 0, "unchanged"},
        {{"COM1"}, {"COM1"}, 1, "COM1"},
    };
    for (const Case& c : cases) {
        UsePorts(c.Ports);
        std::snprintf(portName, sizeof portName, "unchanged");
        std::vector<std::string> shown;
        WhenDialogShows([&](QDialog* dialog) {
            shown = Entries(PortListOf(dialog));
            Press(dialog, IDOK);
        });
        EXPECT_EQ(Choose(portName, {{kNoPortsFound}, {}, {}}), 1);
        EXPECT_EQ(shown, c.Shown);
        EXPECT_EQ(portsAvailable, c.Available);
        EXPECT_STREQ(portName, c.Name);
    }
}

TEST_F(PortDialog, CancelTouchesNothing) {
    UsePorts({"COM1"});
    WhenDialogShows([](QDialog* dialog) { Press(dialog, IDCANCEL); });
    EXPECT_EQ(Choose(portName), 0);
    EXPECT_STREQ(portName, "unchanged");
    EXPECT_EQ(portsAvailable, -1);
}

TEST_F(PortDialog, ClosingTheWindowIsCancel) {
    UsePorts({"COM1"});
    WhenDialogShows([](QDialog* dialog) { dialog->close(); });
    EXPECT_EQ(Choose(portName), 0);
    EXPECT_STREQ(portName, "unchanged");
}

TEST_F(PortDialog, NamesTooLongForTheBufferAreNotOffered) {
    UsePorts({"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "COM2"});
    char shortName[12] = "unchanged";
    std::vector<std::string> shown;
    WhenDialogShows([&](QDialog* dialog) {
        shown = Entries(PortListOf(dialog));
        Press(dialog, IDOK);
    });
    EXPECT_EQ(Choose(shortName), 1);
    EXPECT_EQ(shown, (std::vector<std::string>{"COM2"}));
    EXPECT_STREQ(shortName, "COM2");
}

TEST_F(PortDialog, DeselectedListDisablesOk) {
    UsePorts({"COM1"});
    bool okEnabled = true;
    WhenDialogShows([&](QDialog* dialog) {
        PortListOf(dialog)->clearSelection();
        okEnabled = dialog->findChild<QPushButton*>(QString::number(IDOK))->isEnabled();
        Press(dialog, IDCANCEL);
    });
    EXPECT_EQ(Choose(portName), 0);
    EXPECT_FALSE(okEnabled);
}

// While the dialog is open the program goes on: it is told of each port the user selects, opens
// no second dialog, and may close this one itself (the instrument came back), in which case
// nobody chose anything.
TEST_F(PortDialog, StaysOpenWhileTheProgramGoesOnAndCanBeClosedByIt) {
    UsePorts({"COM1", "COM3"});
    bool chosen = false;
    std::vector<std::string> selections;
    ASSERT_TRUE(GetSerialPortConfig(
        nullptr, sizeof portName, {{}, "COM1", {}}, [&](const PortChoice&) { chosen = true; },
        [&](const std::string& port) { selections.push_back(port); }));
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(PortDialogOpen());
    EXPECT_FALSE(GetSerialPortConfig(nullptr, sizeof portName, {}, [](const PortChoice&) {}));

    PortListOf(dialog)->setCurrentRow(1);
    PortListOf(dialog)->setCurrentRow(0);
    EXPECT_EQ(selections, (std::vector<std::string>{"COM3", "COM1"}));

    const QPointer<QDialog> open(dialog);
    ClosePortDialog();
    EXPECT_FALSE(PortDialogOpen());
    for (int polls = 0; open && polls < kMaxPolls; ++polls) {
        QTest::qWait(kPollMs);
    }
    EXPECT_TRUE(open.isNull()) << "not deleted once closed";
    EXPECT_FALSE(chosen);
}

// Ports the program knows to have worked join the system's, each once; with them the list is
// never empty. Empty names and names too long for the buffer are not offered.
TEST_F(PortDialog, KnownPortsJoinTheListEachOnce) {
    UsePorts({"/dev/ttyS0", "/dev/pts/3"});
    const std::string tooLong(120, 'x');
    std::vector<std::string> shown;
    WhenDialogShows([&](QDialog* dialog) {
        shown = Entries(PortListOf(dialog));
        PortListOf(dialog)->setCurrentRow(1);
        Press(dialog, IDOK);
    });
    EXPECT_EQ(
        Choose(portName, {{"/dev/pts/3", "", "/dev/serial/by-id/usb-X-port0", tooLong}, {}, {}}),
        1);
    EXPECT_EQ(shown, (std::vector<std::string>{"/dev/pts/3", "/dev/serial/by-id/usb-X-port0",
                                               "/dev/ttyS0"}));
    EXPECT_STREQ(portName, "/dev/serial/by-id/usb-X-port0");
    EXPECT_EQ(portsAvailable, 1);

    UsePorts({});
    WhenDialogShows([&](QDialog* dialog) {
        shown = Entries(PortListOf(dialog));
        Press(dialog, IDOK);
    });
    EXPECT_EQ(Choose(portName, {{"/dev/pts/3"}, {}, {}}), 1);
    EXPECT_EQ(shown, std::vector<std::string>{"/dev/pts/3"});
    EXPECT_EQ(portsAvailable, 1);
}

// Without a replacement source the list holds what running simulated instruments announce.
TEST(PortList, IncludesAnnouncedPorts) {
    const std::string port = "/tmp/k740-port-dialog-test-port";
    const std::string file = AnnouncePort(port);
    ASSERT_FALSE(file.empty());
    const std::vector<std::string> ports = ListSerialPorts();
    RemovePortAnnouncement(file);
    EXPECT_NE(std::find(ports.begin(), ports.end(), port), ports.end());
    EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end()));
}

}  // namespace
