// A failed connection says why, in the information strip and in the port dialog that follows,
// with the same texts k740ctl gives. A front end that finds its port held steps aside from the
// place it opened at, where the holder most likely is.

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "FrontEndFixture.h"
#include "app/ConfigComPort.h"
#include "link/PtyPair.h"
#include "link/SerialPort.h"
#include "platform/WindowGeometry.h"

namespace {

constexpr uid_t kNobody = 65534;

std::string OwnCommandName() {
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// The superuser opens any device: while this lives the process (every thread of it) acts as
// another user, who may not open a port only its owner may.
class ActingAsNobody {
  public:
    ActingAsNobody() { acting_ = geteuid() == 0 && setegid(kNobody) == 0 && seteuid(kNobody) == 0; }
    ~ActingAsNobody() {
        if (acting_) {
            seteuid(0);
            setegid(0);
        }
    }
    ActingAsNobody(const ActingAsNobody&) = delete;
    ActingAsNobody& operator=(const ActingAsNobody&) = delete;

  private:
    bool acting_ = false;
};

// What the port dialog showed when it opened: its reason line and the entry chosen.
struct DialogSeen {
    bool Opened = false;
    std::string Reason;
    std::string Selected;
};

class ConnectFailureTest : public FrontEndTest {
  protected:
    void StartOn(const std::string& port) {
        window_ =
            qobject_cast<MainWindow*>(::StartFrontEnd({"k740", QString::fromStdString(port)}));
        ASSERT_NE(window_, nullptr);
    }
    bool WaitForFailure() {
        return PumpUntil(
            [] { return ThreadParams.ConnectFailed != 0 && ThreadParams.Running == 0; }, 20000);
    }
    // Opens the port dialog as Operation > Connect does and cancels it.
    DialogSeen OpenPortDialog() {
        DialogSeen seen;
        QTimer watcher;
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr || seen.Opened) {
                return;
            }
            seen.Opened = true;
            if (auto* reason = dialog->findChild<QLabel*>(QString::number(kPortReasonId))) {
                seen.Reason = reason->text().toStdString();
            }
            auto* list = dialog->findChild<QListWidget*>(QString::number(kPortListId));
            if (list->currentItem() != nullptr) {
                seen.Selected = list->currentItem()->data(Qt::UserRole).toString().toStdString();
            }
            dialog->reject();
        });
        watcher.start(20);
        PostMessage(window_, WM_COMMAND, IDM_CONNECT, 0);
        PumpUntil([&] { return seen.Opened && QApplication::activeModalWidget() == nullptr; },
                  10000);
        return seen;
    }
};

TEST_F(ConnectFailureTest, EachReasonIsShownInTheStripAndThePortDialog) {
    enum class Setup { Missing, NotPermitted, Held, Silent, Foreign };
    struct Case {
        const char* Name;
        Setup How;
        std::function<std::string(const std::string& port)> Expected;
    } cases[] = {
        {"no such port", Setup::Missing,
         [](const std::string& port) { return "no such port: " + port; }},
        {"not permitted", Setup::NotPermitted,
         [](const std::string& port) {
             return "not permitted to open " + port + " (add your user to the 'dialout' group)";
         }},
        {"in use", Setup::Held,
         [](const std::string& port) {
             return "port " + port + " is in use by " + OwnCommandName() + " (process " +
                    std::to_string(getpid()) + ")";
         }},
        {"no instrument", Setup::Silent,
         [](const std::string& port) {
             return "no instrument answered on " + port +
                    " at any of the six rates (19200 to 230400 baud)";
         }},
        {"another device", Setup::Foreign,
         [](const std::string& port) {
             return "something answered on " + port + ", but not as a Korvane 740";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ResetAppState();
        ThreadParams.ConnectFailed = 0;
        sim::SimInstrument instrument;
        ASSERT_TRUE(instrument.Start());
        PtyPair silentLine;
        ASSERT_TRUE(silentLine.Ok());
        std::string port = instrument.SlavePath();
        LinkContext holder;
        struct stat before {};
        std::optional<ActingAsNobody> nobody;
        switch (c.How) {
            case Setup::Missing:
                port = "/dev/k740-no-such-port";
                break;
            case Setup::NotPermitted:
                ASSERT_EQ(stat(port.c_str(), &before), 0);
                ASSERT_EQ(chmod(port.c_str(), 0), 0);
                break;
            case Setup::Held: {
                ASSERT_TRUE(OpenComPort(holder, port.c_str(), 19200, 'N', 8, 1.0f));
                break;
            }
            case Setup::Silent:
                port = silentLine.SlavePath();
                break;
            case Setup::Foreign:
                instrument.InjectGarbage("READY ");  // ahead of its answer to the probe
                break;
        }
        StartOn(port);
        if (c.How == Setup::NotPermitted) {
            nobody.emplace();  // before the worker starts, which the event loop does
        }
        WindowRect opened;
        ASSERT_TRUE(GetWindowRect(window_, &opened));
        const bool failed = WaitForFailure();
        nobody.reset();
        if (c.How == Setup::NotPermitted) {
            chmod(port.c_str(), before.st_mode & 07777);
        }
        CloseComPort(holder);
        ASSERT_TRUE(failed);
        const std::string expected = c.Expected(port);
        EXPECT_TRUE(
            PumpUntil([&] { return InfoText() == "ERROR -- Not Connected: " + expected; }, 5000))
            << InfoText();
        const DialogSeen seen = OpenPortDialog();
        EXPECT_TRUE(seen.Opened);
        EXPECT_EQ(seen.Reason, expected);
        EXPECT_EQ(seen.Selected, port);  // never connected: the port it was started on

        // Only a port held by another opens the window elsewhere than it would be.
        WindowRect now;
        ASSERT_TRUE(GetWindowRect(window_, &now));
        EXPECT_EQ(now.Left != opened.Left || now.Top != opened.Top, c.How == Setup::Held)
            << now.Left << "," << now.Top << " opened at " << opened.Left << "," << opened.Top;
        WindowProc(window_, WM_CLOSE, 0, 0);
        ASSERT_TRUE(PumpUntil([] { return ThreadParams.Running == 0; }, 10000));
        QTest::qWait(20);
    }
}

}  // namespace
