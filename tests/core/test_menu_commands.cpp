/*
 * Drives menu commands the way the main window receives them, then checks the text commands they
 * queue for the worker, the message boxes they raise and the menu marks they leave. Most tests
 * call HandleInstrumentCommand or WindowProc on a plain owner or a real MainWindow, and dialogs
 * are answered from WhenOpen, WhenModalShows or SetModalDialogShownHandler callbacks that must be
 * installed before the command that opens them. Message boxes go to a handler set by
 * SetMessageBoxHandler; each fixture clears it and the message queue so nothing leaks between
 * tests. Application state lives in globals, reset in SetUp and set directly by each test before
 * the command under test.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QCheckBox>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "app/AppState.h"
#include "app/ChangeName.h"
#include "app/ConfigComPort.h"
#include "app/FlowAlarms.h"
#include "app/LegacyApp.h"
#include "app/LegacyAppCommands.h"
#include "app/MainWindow.h"
#include "controls/ControlsTestSupport.h"
#include "platform/Dialogs.h"
#include "platform/Messages.h"
#include "platform/PortList.h"
#include "platform/WindowGeometry.h"
#include "resources/Menus.h"
#include "support/FlowLogText.h"
#include "windows/LogChartWin.h"
#include "worker/SerialCmdQ.h"

namespace {

// The text commands queued; the polls an open graph's timers queue on their own, at whatever
// moment a busy machine lets them run, are not the commands under test.
std::vector<std::string> QueuedCommands() {
    std::vector<std::string> commands;
    ThreadMsg taken;
    // Drains the whole queue, so a call also discards everything queued so far; tests use that to
    // start from an empty queue.
    while (DequeueThreadMsg(&taken)) {
        // Any other message kind, such as a timer poll, is dropped without being returned.
        if (taken.Kind == REQ_TEXT_COMMAND) {
            commands.emplace_back(taken.Command);
        }
    }
    return commands;
}

using Commands = std::vector<std::string>;

class MenuCommandTest : public testing::Test {
  protected:
    void SetUp() override {
        // Globals carry the previous test's configuration words, modes and window handles, so they
        // are reset before each test.
        ResetAppState();
        ClearMsgQueue();
        // Set so that controller-only commands are handled; a test that needs a meter sets it back
        // to zero.
        ThisIsController = 1;
    }
    void TearDown() override {
        // An empty handler leaves boxes to the default handling, so a capturing lambda that refers
        // to this fixture cannot outlive it.
        SetMessageBoxHandler({});
        ClearMsgQueue();
    }
    // Answers every message box with `answer` and counts them.
    void AnswerBoxesWith(int answer) {
        // Records only the caption; tests then check both how many boxes were shown and which
        // ones.
        SetMessageBoxHandler([this, answer](const MessageBoxRequest& request) {
            captions_.push_back(request.Caption);
            return answer;
        });
    }
    // A bare owner object passed as the window to commands that need no real window.
    QObject window_;
    std::vector<std::string> captions_;
};

// One edit of the valve configuration word: the word before, the menu command, and the exact text
// expected on the wire.
struct ValveConfigCase {
    uint32_t before;
    uint32_t id;
    const char* sent;
};

class ValveConfigTest : public MenuCommandTest,
                        public testing::WithParamInterface<ValveConfigCase> {};

// The table fixes each command's bits: analog sets 0x80 and clears 0x40, digital the reverse;
// valve open sets 0x02; override on sets 0x04 and clears 0x08, off clears both; external sets 0x10
// and clears 0x20, flow clears both; shut-down sets 0x100.
TEST_P(ValveConfigTest, EditsTheWordAndSendsItInLowerCaseHex) {
    MFC_Config = GetParam().before;
    ASSERT_TRUE(HandleInstrumentCommand(&window_, GetParam().id));
    EXPECT_EQ(QueuedCommands(), Commands{GetParam().sent});
}

// Hex has no leading zeros: 0x0000 with valve open gives "V2=2", and 0x00CE with valve closed
// gives "V2=cc".
INSTANTIATE_TEST_SUITE_P(
    Table, ValveConfigTest,
    testing::Values(ValveConfigCase{0x0046, IDM_SETPOINT_ANALOG, "V2=86\r"},
                    ValveConfigCase{0x0086, IDM_SETPOINT_DIGITAL, "V2=46\r"},
                    ValveConfigCase{0x0000, IDM_DEFAULT_VALVE_OPEN, "V2=2\r"},
                    ValveConfigCase{0x00CE, IDM_DEFAULT_VALVE_CLOSED, "V2=cc\r"},
                    ValveConfigCase{0x0008, IDM_OVERRIDE_ENABLED, "V2=4\r"},
                    ValveConfigCase{0x000C, IDM_OVERRIDE_DISABLED, "V2=0\r"},
                    ValveConfigCase{0x0030, IDM_CONTROL_FLOW, "V2=0\r"},
                    ValveConfigCase{0x0020, IDM_CONTROL_EXTERNAL, "V2=10\r"},
                    ValveConfigCase{0x0046, IDM_SHUTDOWN_ENABLED, "V2=146\r"},
                    ValveConfigCase{0x0146, IDM_SHUTDOWN_DISABLED, "V2=46\r"}));

// Each mode sends V1 with its number from 0 to 5; the stored mode stays 0 because only the
// instrument's reply may change it.
TEST_F(MenuCommandTest, ValveModesSendTheirCommandAndLeaveTheModeToThePoll) {
    const std::pair<uint32_t, const char*> modes[] = {
        {IDM_VALVE_DEFAULT, "V1=0\r"}, {IDM_VALVE_AUTO, "V1=1\r"},  {IDM_VALVE_HOLD, "V1=2\r"},
        {IDM_VALVE_CLOSE, "V1=3\r"},   {IDM_VALVE_PURGE, "V1=4\r"}, {IDM_VALVE_MANUAL, "V1=5\r"}};
    for (const auto& [id, command] : modes) {
        HandleInstrumentCommand(&window_, id);
        EXPECT_EQ(QueuedCommands(), Commands{command});
    }
    EXPECT_EQ(MFC_Mode, 0);
}

// Bit 0x2000 carries auto-zero: 0x0001 becomes 0x2001 when enabled and 0x0001 again when disabled,
// always padded to four digits.
TEST_F(MenuCommandTest, AutoZeroWritesTheStatusWordWithFourHexDigits) {
    MFM_Config = 0x0001;
    HandleInstrumentCommand(&window_, IDM_AUTO_ZERO_ENABLED);
    EXPECT_EQ(QueuedCommands(), Commands{"S2=2001\r"});
    EXPECT_EQ(AutoZeroEnabled, 1);
    HandleInstrumentCommand(&window_, IDM_AUTO_ZERO_DISABLED);
    EXPECT_EQ(QueuedCommands(), Commands{"S2=0001\r"});
    EXPECT_EQ(AutoZeroEnabled, 0);
}

// The flow shown, the answer the box would give, whether a box is expected, and the commands
// expected.
struct ZeroCase {
    float flow;
    int answer;
    bool asks;
    Commands sent;
};

class SetFlowZeroTest : public MenuCommandTest, public testing::WithParamInterface<ZeroCase> {};

// A flow of exactly 15 or -15 zeroes at once with a bare ZERO; 15.01 asks first, and Yes wraps
// ZERO in UNLOCK and LOCK while No sends nothing.
TEST_P(SetFlowZeroTest, AsksOnlyOutsideFifteenPercent) {
    AnswerBoxesWith(GetParam().answer);
    SystemState.Flow = GetParam().flow;
    HandleInstrumentCommand(&window_, IDM_SET_FLOW_ZERO);
    EXPECT_EQ(QueuedCommands(), GetParam().sent);
    EXPECT_EQ(captions_.size(), GetParam().asks ? 1u : 0u);
    if (GetParam().asks) {
        EXPECT_EQ(captions_[0], "HIGH FLOW WARNING");
    }
}

// NaN fails the magnitude comparison, so it takes the no-question path.
INSTANTIATE_TEST_SUITE_P(
    Table, SetFlowZeroTest,
    testing::Values(ZeroCase{15.0f, IDYES, false, {"ZERO\r"}},
                    ZeroCase{-15.0f, IDNO, false, {"ZERO\r"}},
                    ZeroCase{15.01f, IDYES, true, {"UNLOCK\r", "ZERO\r", "LOCK\r"}},
                    ZeroCase{15.01f, IDNO, true, {}},
                    ZeroCase{-40.0f, IDYES, true, {"UNLOCK\r", "ZERO\r", "LOCK\r"}},
                    // No flow to judge by: zeroed without asking.
                    ZeroCase{std::nanf(""), IDNO, false, {"ZERO\r"}}));

// These commands only queue reads; their dialogs open later, when the replies arrive, so the six
// queries must appear in the order the commands were given.
TEST_F(MenuCommandTest, QueriesThatOpenDialogsAskForTheirValuesInOrder) {
    HandleInstrumentCommand(&window_, IDM_SOFT_START);
    HandleInstrumentCommand(&window_, IDM_FLOW_ALARMS);
    HandleInstrumentCommand(&window_, IDM_TRACKING_ALARM);
    HandleInstrumentCommand(&window_, IDM_FLOW_AVERAGING);
    EXPECT_EQ(QueuedCommands(), (Commands{"V12\r", "V13\r", "G10\r", "G12\r", "V17\r", "S30\r"}));
}

// No dialog is installed here, so the test also shows that after No the rename dialog is never
// reached.
TEST_F(MenuCommandTest, DisplayNameRefusedAtTheWarningSendsNothing) {
    AnswerBoxesWith(IDNO);
    HandleInstrumentCommand(&window_, IDM_DISPLAY_NAME);
    EXPECT_TRUE(QueuedCommands().empty());
    ASSERT_EQ(captions_.size(), 1u);
    EXPECT_EQ(captions_[0], "POSSIBLE SYSTEM STALL");
}

// Commands given to a real main window.
class MainWindowCommandTest : public MenuCommandTest {
  protected:
    // The handle is set before WM_CREATE so that code run during creation can find the main
    // window.
    void SetUp() override {
        MenuCommandTest::SetUp();
        main_ = std::make_unique<MainWindow>();
        MainWindowHandle = main_.get();
        WindowProc(main_.get(), WM_CREATE, 0, 0);
        // Gives the windows a title different from every name the tests accept, so a title that
        // was not changed would fail the check.
        std::snprintf(WindowTitle, sizeof WindowTitle, "Controller On ttyUSB0");
    }
    void TearDown() override {
        // Closes the child windows and stops the worker while the main window still exists.
        CloseWindowsAndStopThread(main_.get());
        // Runs pending deferred deletes now, so windows scheduled for deletion are destroyed
        // before the main window they refer to.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ClearMsgQueue();
        // Cleared before the window is freed so no global points at a destroyed object.
        MainWindowHandle = nullptr;
        main_.reset();
        MenuCommandTest::TearDown();
    }
    // Sends the command through the window procedure, as a menu click would, instead of calling
    // the handler directly.
    void Command(uint32_t id) { WindowProc(main_.get(), WM_COMMAND, id, 0); }
    static QString TitleOf(WindowHandle window) {
        return qobject_cast<QWidget*>(window)->windowTitle();
    }

    std::unique_ptr<MainWindow> main_;
};

// A name accepted in the dialog goes to the instrument and titles every open window that
// carries it, the empty name included. The name is one byte a character both ways: what the
// field and the titles show is what the instrument gets, and a character it cannot be sent as
// never stays in the field.
struct AcceptedNameCase {
    const char* Name;
    QString Typed;
    std::string Sent;  // the name's bytes on the wire
};

// Prints only the case name, so failure messages show a readable label instead of the raw bytes.
void PrintTo(const AcceptedNameCase& c, std::ostream* out) {
    *out << c.Name;
}

class DisplayNameAcceptedTest : public MainWindowCommandTest,
                                public testing::WithParamInterface<AcceptedNameCase> {};

// Opens every window that carries the name before renaming, so each retitle path is exercised.
TEST_P(DisplayNameAcceptedTest, IsSentAndRetitlesEveryWindow) {
    const AcceptedNameCase& c = GetParam();
    Command(IDM_SETPOINT);
    Command(IDM_GRAPH);
    Command(IDM_COMMAND_WINDOW);
    Command(IDM_TOTALIZER);
    // The averaging window is opened by the averaging reply, with the address of FlowAvg passed as
    // the message's last argument.
    WindowProc(main_.get(), MSG_FLOW_AVG_REPLY, 0, reinterpret_cast<intptr_t>(&FlowAvg));
    for (WindowHandle window : {SetPointWin, GraphWin1, CmdWin, TotalizerWin, FlowAvgWin}) {
        ASSERT_NE(window, nullptr);
    }
    // Discards the queries queued by opening the windows, leaving only the rename command to be
    // checked.
    QueuedCommands();

    AnswerBoxesWith(IDYES);
    QString shown;
    // Clears the field with a key press before inserting, so the typed text replaces the
    // instrument's name.
    WhenOpen(&ChangeNameDlg, [&](QDialog* dialog) {
        QPlainTextEdit* field = Edit(dialog, IDC_DISPLAY_NAME);
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        field->insertPlainText(c.Typed);  // as pasted: Qt Test types ASCII only
        shown = field->toPlainText();
        Press(dialog, IDOK);
    });
    Command(IDM_DISPLAY_NAME);

    // Sent holds one byte per character, so Latin-1 decoding turns it back into the text the field
    // and titles must show.
    const QString name = QString::fromLatin1(c.Sent);
    EXPECT_EQ(captions_, std::vector<std::string>{"POSSIBLE SYSTEM STALL"});
    EXPECT_EQ(QueuedCommands(), Commands{"S54=" + c.Sent + "\r"});
    EXPECT_EQ(shown, name);
    EXPECT_EQ(std::string(WindowTitle), c.Sent);
    EXPECT_EQ(main_->windowTitle(), name);
    EXPECT_EQ(TitleOf(SetPointWin), name);
    // The graph and totalizer titles add their own suffixes after the name; the other windows show
    // the name alone.
    EXPECT_EQ(TitleOf(GraphWin1), name + " (500 msec/div)");
    EXPECT_EQ(TitleOf(CmdWin), name);
    EXPECT_EQ(TitleOf(TotalizerWin), name + " Total Flow");
    EXPECT_EQ(TitleOf(FlowAvgWin), name);
}

// In the last case the euro sign has no one-byte form and is dropped, leaving "N2" followed by the
// single byte for e-acute.
INSTANTIATE_TEST_SUITE_P(
    Names, DisplayNameAcceptedTest,
    testing::Values(AcceptedNameCase{"Named", "Line 3 N2", "Line 3 N2"},
                    AcceptedNameCase{"Empty", "", ""},
                    AcceptedNameCase{"Accented", QString::fromUtf8("Caf\u00e9 \u00b0C"),
                                     "Caf\xe9 \xb0"
                                     "C"},
                    AcceptedNameCase{"BeyondOneByte", QString::fromUtf8("N\u20ac2\u00e9"),
                                     "N2\xe9"}),
    [](const testing::TestParamInfo<AcceptedNameCase>& info) { return info.param.Name; });

// Windows with no remembered place open where they hide neither the main window's digits nor
// each other, fully on the screen: beside the main window, then below it.
// File > Open Flow Log... asks for a log and charts it; cancelling the dialog opens nothing.
TEST_F(MainWindowCommandTest, OpenFlowLogChartsTheChosenLog) {
    // mkstemp replaces the trailing X characters in place, so the array then holds the file's real
    // path.
    char log[] = "/tmp/k740-menu-log-XXXXXX";
    const int fd = mkstemp(log);
    ASSERT_GE(fd, 0);
    const std::string text = FlowLogText({""}, {{10}, {20}});
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    std::string chosen;
    // Returning false reports a cancelled dialog; the first command runs while chosen is still
    // empty.
    SetOpenFileHandler([&](const OpenFileRequest&, std::string& path) {
        path = chosen;
        return !chosen.empty();
    });
    Command(IDM_OPEN_LOG);
    // A cancelled pick must leave no chart window behind.
    EXPECT_TRUE(main_->findChildren<LogChartWindow*>().isEmpty());
    chosen = log;
    Command(IDM_OPEN_LOG);
    const auto charts = main_->findChildren<LogChartWindow*>();
    ASSERT_EQ(charts.size(), 1);
    EXPECT_TRUE(charts.front()->isVisible());
    SetOpenFileHandler({});
    // The handler is removed before the file is deleted, so no later open can pick up this path.
    std::remove(log);
}

TEST_F(MainWindowCommandTest, WindowsOpenClearOfTheDigitsAndOfEachOther) {
    // Frame geometry is only reliable once the window has been shown and exposed.
    main_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main_.get()));
    const QRect area = ScreenAreaAt(main_->frameGeometry().center());
    // The main window is shrunk to a third of the screen near its top-left corner, leaving room to
    // its right and below for the new windows.
    MoveWindow(main_.get(), area.left() + 10, area.top() + 10, area.width() / 3, area.height() / 3);
    QCoreApplication::processEvents();

    Command(IDM_SETPOINT);
    WindowProc(main_.get(), MSG_FLOW_AVG_REPLY, 0, reinterpret_cast<intptr_t>(&FlowAvg));
    Command(IDM_GRAPH);
    Command(IDM_COMMAND_WINDOW);
    Command(IDM_TOTALIZER);
    // Processes pending events so each window's placement has been applied before the geometry is
    // read.
    QCoreApplication::processEvents();

    const std::pair<const char*, WindowHandle> opened[] = {{"setpoint", SetPointWin},
                                                           {"flow averaging", FlowAvgWin},
                                                           {"graph", GraphWin1},
                                                           {"command", CmdWin},
                                                           {"totalizer", TotalizerWin}};
    const QRect main = main_->frameGeometry();
    // Each window is checked against the screen area, the main window, and every window opened
    // before it, so any overlap is reported with both names.
    for (size_t i = 0; i < std::size(opened); ++i) {
        ASSERT_NE(opened[i].second, nullptr) << opened[i].first;
        const QRect frame = qobject_cast<QWidget*>(opened[i].second)->frameGeometry();
        EXPECT_TRUE(area.contains(frame)) << opened[i].first << " is partly off the screen";
        EXPECT_FALSE(frame.intersects(main)) << opened[i].first << " hides the digits";
        for (size_t j = 0; j < i; ++j) {
            const QRect earlier = qobject_cast<QWidget*>(opened[j].second)->frameGeometry();
            EXPECT_FALSE(frame.intersects(earlier))
                << opened[i].first << " hides the " << opened[j].first << " window";
        }
    }
}

// The dialog edits the instrument's own name (its answer to "S54" up to the line end), empty
// when it has none: never the window's title, which OK would otherwise write into it.
struct OwnNameCase {
    const char* Name;
    const char* Answer;  // what the instrument answered to "S54"
    const char* Shown;
};

void PrintTo(const OwnNameCase& c, std::ostream* out) {
    *out << c.Name;
}

class DisplayNameOpensTest : public MainWindowCommandTest,
                             public testing::WithParamInterface<OwnNameCase> {};

TEST_P(DisplayNameOpensTest, WithTheInstrumentsOwnName) {
    // CommentField holds the instrument's reply to S54, the source the dialog reads its name from.
    std::snprintf(CommentField, sizeof CommentField, "%s", GetParam().Answer);
    AnswerBoxesWith(IDYES);
    std::string shown = "(not opened)";
    WhenOpen(&ChangeNameDlg, [&](QDialog* dialog) {
        shown = TextOf(Edit(dialog, IDC_DISPLAY_NAME));
        Press(dialog, IDOK);
    });
    Command(IDM_DISPLAY_NAME);
    EXPECT_EQ(shown, GetParam().Shown);
    // OK sends the name unchanged, even when empty, and the same text becomes the window title.
    EXPECT_EQ(QueuedCommands(), Commands{std::string("S54=") + GetParam().Shown + "\r"});
    EXPECT_STREQ(WindowTitle, GetParam().Shown);

    // The name now in the instrument is the one the dialog opens with next.
    WhenOpen(&ChangeNameDlg, [&](QDialog* dialog) {
        shown = TextOf(Edit(dialog, IDC_DISPLAY_NAME));
        Press(dialog, IDCANCEL);
    });
    Command(IDM_DISPLAY_NAME);
    EXPECT_EQ(shown, GetParam().Shown);
    EXPECT_TRUE(QueuedCommands().empty());
}

// An empty reply and a bare line ending both give an empty name; "Line A" loses its line ending.
INSTANTIATE_TEST_SUITE_P(Answers, DisplayNameOpensTest,
                         testing::Values(OwnNameCase{"NoAnswerYet", "", ""},
                                         OwnNameCase{"NoName", "\r\n", ""},
                                         OwnNameCase{"Named", "Line A\r\n", "Line A"}),
                         [](const testing::TestParamInfo<OwnNameCase>& info) {
                             return std::string(info.param.Name);
                         });

// The questions whose Yes takes a risk (zeroing with gas flowing, renaming that may stall the
// instrument), answered on the real box: Enter and Escape send nothing, Yes goes on.
struct RiskyQuestionCase {
    const char* Name;
    uint32_t Command;
    const char* Caption;
    Qt::Key Key;  // Qt::Key_unknown: the Yes button is clicked
    Commands Sent;
};

void PrintTo(const RiskyQuestionCase& c, std::ostream* out) {
    *out << c.Name;
}

class RiskyQuestionTest : public MainWindowCommandTest,
                          public testing::WithParamInterface<RiskyQuestionCase> {};

TEST_P(RiskyQuestionTest, DefaultsToNo) {
    const RiskyQuestionCase& c = GetParam();
    // A flow of 50 is above the 15 limit, so the zero command must ask before sending.
    SystemState.Flow = 50.0f;
    // Gives the rename dialog a name to send, so that "Yes" in the name case produces "S54=Lab 1".
    std::snprintf(CommentField, sizeof CommentField, "Lab 1\r\n");
    QString caption;
    WhenModalShows([&](QDialog* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        ASSERT_NE(box, nullptr);
        caption = box->windowTitle();
        // Key_unknown in the table means the Yes button is clicked; any other key is pressed on
        // the box.
        if (c.Key == Qt::Key_unknown) {
            box->button(QMessageBox::Yes)->click();
        } else {
            QTest::keyClick(box, c.Key);
        }
    });
    // Only reached after Yes on the stall question; OK then sends the name unchanged.
    WhenOpen(&ChangeNameDlg, [](QDialog* dialog) { Press(dialog, IDOK); });
    Command(c.Command);
    // Checks the caption even when nothing is sent, so the right question must have been shown.
    EXPECT_EQ(caption.toStdString(), c.Caption);
    EXPECT_EQ(QueuedCommands(), c.Sent);
}

// Return sends nothing, which shows that No is the box's default button.
INSTANTIATE_TEST_SUITE_P(
    Questions, RiskyQuestionTest,
    testing::Values(
        RiskyQuestionCase{"ZeroEnter", IDM_SET_FLOW_ZERO, "HIGH FLOW WARNING", Qt::Key_Return, {}},
        RiskyQuestionCase{"ZeroEscape", IDM_SET_FLOW_ZERO, "HIGH FLOW WARNING", Qt::Key_Escape, {}},
        RiskyQuestionCase{"ZeroYes",
                          IDM_SET_FLOW_ZERO,
                          "HIGH FLOW WARNING",
                          Qt::Key_unknown,
                          {"UNLOCK\r", "ZERO\r", "LOCK\r"}},
        RiskyQuestionCase{
            "NameEnter", IDM_DISPLAY_NAME, "POSSIBLE SYSTEM STALL", Qt::Key_Return, {}},
        RiskyQuestionCase{
            "NameEscape", IDM_DISPLAY_NAME, "POSSIBLE SYSTEM STALL", Qt::Key_Escape, {}},
        RiskyQuestionCase{"NameYes",
                          IDM_DISPLAY_NAME,
                          "POSSIBLE SYSTEM STALL",
                          Qt::Key_unknown,
                          {"S54=Lab 1\r"}}),
    [](const testing::TestParamInfo<RiskyQuestionCase>& info) {
        return std::string(info.param.Name);
    });

TEST_F(MenuCommandTest, HelpAndAboutShowTheirTextsUnderTheAppName) {
    std::vector<MessageBoxRequest> shown;
    // Keeps the whole request so the owner and text can be checked, not just the caption.
    SetMessageBoxHandler([&](const MessageBoxRequest& request) {
        shown.push_back(request);
        return IDOK;
    });
    HandleInstrumentCommand(&window_, IDM_HELP);
    HandleInstrumentCommand(&window_, IDM_ABOUT);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].Caption, "Korvane 740");
    EXPECT_EQ(shown[0].Owner, &window_);
    // A start position of 0 in rfind only matches at the beginning, so this checks that the help
    // text starts with this sentence.
    EXPECT_EQ(shown[0].Text.rfind("To change the size of the main window", 0), 0u);
    // Only this desktop's way to tie the file type to the program.
    EXPECT_NE(shown[0].Text.find("procedure:\r\rOn a Linux desktop\r"), std::string::npos);
    EXPECT_EQ(shown[0].Text.find("Windows"), std::string::npos);
    EXPECT_NE(shown[1].Text.find("Korvane 740 Interface\rVersion 1.03"), std::string::npos);
}

TEST_F(MenuCommandTest, FlowAlarmsTurnedOffSendBothLimitsThenTheStatusWord) {
    // Bit 0x8000 of this word marks the flow alarms as enabled; unchecking the box should clear
    // only that bit, giving 0x0801.
    MFM_Config = 0x8801;
    FlowAlarmsEnabled = 1;
    HighFlowAlarm = 110.0f;
    LowFlowAlarm = -10.0f;
    WhenOpen(&FlowAlarmDlg, [](QDialog* dialog) {
        Item<QCheckBox>(dialog, IDC_FLOW_ALARM_ENABLE)->click();
        Press(dialog, IDOK);
    });
    // Replaying the low-limit reply is the step that opens the alarm dialog, so the dialog runs
    // inside this call.
    OnLowFlowAlarmRead(&window_);
    // Both limits are sent with six decimals before the status word, even though only the enable
    // box changed.
    EXPECT_EQ(QueuedCommands(), (Commands{"G10=110.000000\r", "G12=-10.000000\r", "S2=0801\r"}));
    EXPECT_EQ(FlowAlarmsEnabled, 0);
}

TEST_F(MenuCommandTest, SoftStartCancelledSendsNothing) {
    WhenOpen(&SoftStartDlg, [](QDialog* dialog) { Press(dialog, IDCANCEL); });
    // Replaying the soft-start rate reply opens the dialog; Cancel must send nothing.
    OnSoftStartRateRead(&window_);
    EXPECT_TRUE(QueuedCommands().empty());
}

// After a Disconnect the port dialog offers the port of the last connection and the one the
// program was started on (by path, as a USB adapter's name or a pseudo-terminal is), each once,
// with the ports the system lists.
TEST_F(MenuCommandTest, ConnectOffersTheLastPortAndTheStartPort) {
    // The previous source is saved so it can be put back at the end of the test.
    const PortSource previous = SetPortSource([] {
        return std::vector<PortEntry>{{"/dev/ttyS0", {}, {}, {}}, {"/dev/pts/7", {}, {}, {}}};
    });
    // pts/7 is both this port and in the system list, yet the expected list has it only once.
    std::snprintf(ThreadParams.PortName, sizeof ThreadParams.PortName, "/dev/pts/7");
    std::snprintf(ComPortName, sizeof ComPortName, "/dev/serial/by-id/usb-FTDI_A50285BI-port0");
    std::vector<std::string> offered;
    // Read and answered as it shows: the dialog does not hold up the window.
    SetModalDialogShownHandler([&](QDialog* dialog) {
        // The list is found by its object name, the port list id written as a number.
        auto* list = dialog->findChild<QListWidget*>(QString::number(kPortListId));
        for (int row = 0; row < list->count(); ++row) {
            offered.push_back(list->item(row)->text().toStdString());
        }
        Press(dialog, IDCANCEL);
    });
    // Sent through WindowProc because Connect is handled by the window procedure, not as an
    // instrument command.
    WindowProc(&window_, WM_COMMAND, IDM_CONNECT, 0);
    SetModalDialogShownHandler({});
    SetPortSource(previous);
    // The remembered ports come first, ahead of the system's remaining ports.
    EXPECT_EQ(offered,
              (std::vector<std::string>{"/dev/pts/7", "/dev/serial/by-id/usb-FTDI_A50285BI-port0",
                                        "/dev/ttyS0"}));
}

// The port dialog preselects the port of the last connection made (the one just lost), not the
// last one tried; else the port the program was started on; else the first.
TEST_F(MenuCommandTest, ConnectPreselectsTheLastConnectionsPortThenTheStartPort) {
    // Per case, the last connected port, the start port, and the port that must be preselected.
    struct Case {
        const char* Connected;
        const char* Start;
        const char* Selected;
    } cases[] = {
        {"/dev/pts/7", "/dev/ttyS1", "/dev/pts/7"},
        {"", "/dev/ttyS1", "/dev/ttyS1"},
        {"", "", "/dev/ttyS0"},
    };
    const PortSource previous = SetPortSource([] {
        return std::vector<PortEntry>{{"/dev/ttyS0", {}, {}, {}}, {"/dev/ttyS1", {}, {}, {}}};
    });
    for (const Case& c : cases) {
        // The last port tried is always a port that is not listed, so it must never be the one
        // chosen.
        std::snprintf(ThreadParams.PortName, sizeof ThreadParams.PortName, "/dev/ttyUSB3");
        std::snprintf(LastConnectedPort, sizeof LastConnectedPort, "%s", c.Connected);
        std::snprintf(ComPortName, sizeof ComPortName, "%s", c.Start);
        std::string selected;
        SetModalDialogShownHandler([&](QDialog* dialog) {
            auto* list = dialog->findChild<QListWidget*>(QString::number(kPortListId));
            // The port is read from the item's user data, since the list text may not be the bare
            // path.
            selected = list->currentItem()->data(Qt::UserRole).toString().toStdString();
            Press(dialog, IDCANCEL);
        });
        WindowProc(&window_, WM_COMMAND, IDM_CONNECT, 0);
        SetModalDialogShownHandler({});
        EXPECT_EQ(selected, c.Selected) << c.Connected << " " << c.Start;
    }
    SetPortSource(previous);
}

// Enabling and marking, applied to a real menu bar.
class MenuRulesTest : public MenuCommandTest {
  protected:
    // Takes ownership of the bar LoadMenu returns, freeing any bar loaded before.
    void Load(MenuResource resource) { bar_.reset(LoadMenu(resource)); }
    QMenu* Popup(int position) { return bar_->actions().at(position)->menu(); }
    // Applies the enabling and marking rules to one popup, as is done before that popup opens.
    void Open(int position) { ApplyMenuPopupRules(MenuHandle(Popup(position)), position); }
    bool Enabled(uint32_t id) { return FindMenuItem(bar_.get(), id)->isEnabled(); }
    bool Checked(uint32_t id) { return FindMenuItem(bar_.get(), id)->isChecked(); }
    std::unique_ptr<QMenuBar> bar_;
};

TEST_F(MenuRulesTest, ConnectAndDisconnectFollowTheConnection) {
    Load(MenuResource::KRV740CONTROLLER);
    // Connect and Disconnect swap states with the connection; start logging is enabled and stop
    // logging disabled while connected.
    ThreadParams.Connected = 0;
    Open(kOperationPopupPosition);
    EXPECT_TRUE(Enabled(IDM_CONNECT));
    EXPECT_FALSE(Enabled(IDM_DISCONNECT));
    ThreadParams.Connected = 1;
    Open(kOperationPopupPosition);
    EXPECT_FALSE(Enabled(IDM_CONNECT));
    EXPECT_TRUE(Enabled(IDM_DISCONNECT));
    EXPECT_TRUE(Enabled(IDM_START_LOG));
    EXPECT_FALSE(Enabled(IDM_STOP_LOG));
    // Put back before the test ends so the connected state does not carry over.
    ThreadParams.Connected = 0;
}

TEST_F(MenuRulesTest, SaveConfigNeedsARunningWorkerAndAFileName) {
    // Save needs both a running worker and a file name; Save As needs only the running worker.
    Load(MenuResource::KRV740METER);
    Open(kFilePopupPosition);
    EXPECT_FALSE(Enabled(IDM_SAVE_CONFIG));
    EXPECT_FALSE(Enabled(IDM_SAVE_CONFIG_AS));
    ThreadParams.Running = 1;
    Open(kFilePopupPosition);
    EXPECT_FALSE(Enabled(IDM_SAVE_CONFIG));
    EXPECT_TRUE(Enabled(IDM_SAVE_CONFIG_AS));
    std::snprintf(ConfigFileName, sizeof ConfigFileName, "/tmp/a.qsx_k740");
    Open(kFilePopupPosition);
    EXPECT_TRUE(Enabled(IDM_SAVE_CONFIG));
    ThreadParams.Running = 0;
}

TEST_F(MenuRulesTest, ControllerMarksFollowTheConfigurationWords) {
    Load(MenuResource::KRV740CONTROLLER);
    MFC_Mode = 2;
    // Bits read as: 0x80 analog source, 0x02 valve open, 0x04 override on, no 0x10 or 0x20 so flow
    // control, 0x100 shut-down on.
    MFC_Config = 0x0186;  // analog source, open, override on, flow, shut-down on
    AutoZeroEnabled = 1;
    Open(kOperationPopupPosition);
    EXPECT_TRUE(Checked(IDM_VALVE_HOLD));
    EXPECT_FALSE(Checked(IDM_VALVE_DEFAULT));
    EXPECT_TRUE(Checked(IDM_SETPOINT_ANALOG));
    EXPECT_FALSE(Checked(IDM_SETPOINT_DIGITAL));
    EXPECT_TRUE(Checked(IDM_DEFAULT_VALVE_OPEN));
    EXPECT_TRUE(Checked(IDM_OVERRIDE_ENABLED));
    EXPECT_TRUE(Checked(IDM_CONTROL_FLOW));
    EXPECT_TRUE(Checked(IDM_SHUTDOWN_ENABLED));
    EXPECT_TRUE(Checked(IDM_AUTO_ZERO_ENABLED));
    MFC_Mode = 9;  // no such mode: nothing marked
    // With 0x80 clear the digital source is marked; 0x10 marks external control, and the missing
    // 0x02, 0x04 and 0x100 mark the other choices.
    MFC_Config = 0x0010;
    AutoZeroEnabled = 0;
    Open(kOperationPopupPosition);
    for (uint32_t id : {IDM_VALVE_DEFAULT, IDM_VALVE_AUTO, IDM_VALVE_HOLD, IDM_VALVE_CLOSE,
                        IDM_VALVE_PURGE, IDM_VALVE_MANUAL}) {
        EXPECT_FALSE(Checked(id)) << id;
    }
    EXPECT_TRUE(Checked(IDM_SETPOINT_DIGITAL));
    EXPECT_TRUE(Checked(IDM_DEFAULT_VALVE_CLOSED));
    EXPECT_TRUE(Checked(IDM_OVERRIDE_DISABLED));
    EXPECT_TRUE(Checked(IDM_CONTROL_EXTERNAL));
    EXPECT_TRUE(Checked(IDM_SHUTDOWN_DISABLED));
    EXPECT_TRUE(Checked(IDM_AUTO_ZERO_DISABLED));
}

TEST_F(MenuRulesTest, LegacyControllerLeavesTheSetpointSourceUnmarked) {
    // The legacy menu has no setpoint source item, and the default valve mode is marked with the
    // mode left as reset.
    Load(MenuResource::LEGACYCONTROLLER);
    DeviceID = 3;
    MFC_Config = 0x80;
    Open(kOperationPopupPosition);
    EXPECT_EQ(FindMenuItem(bar_.get(), IDM_SETPOINT_ANALOG), nullptr);
    EXPECT_TRUE(Checked(IDM_VALVE_DEFAULT));
}

TEST_F(MenuRulesTest, ViewItemsWhileConnected) {
    Load(MenuResource::KRV740CONTROLLER);
    ThreadParams.Connected = 1;
    // Setpoint mode 1 disables the setpoint window item; mode 2 with the setpoint dialog active
    // enables and marks it.
    SetpointMode = 1;
    ShowFlowDisplayInUnits = 0;
    QObject graph;
    // Any non-null graph handle marks the graph item; the totalizer handle left null leaves its
    // item unmarked.
    GraphWin1 = &graph;
    Open(kViewPopupPosition);
    EXPECT_FALSE(Enabled(IDM_SETPOINT));
    EXPECT_TRUE(Checked(IDM_GRAPH));
    EXPECT_FALSE(Checked(IDM_TOTALIZER));
    // The units choice in force is the one disabled, so only the other choice can be picked.
    EXPECT_FALSE(Enabled(IDM_FLOW_IN_PERCENT));
    EXPECT_TRUE(Enabled(IDM_FLOW_IN_UNITS));
    SetpointMode = 2;
    SetPointDlgActive = 1;
    ShowFlowDisplayInUnits = 1;
    Open(kViewPopupPosition);
    EXPECT_TRUE(Enabled(IDM_SETPOINT));
    EXPECT_TRUE(Checked(IDM_SETPOINT));
    EXPECT_TRUE(Enabled(IDM_FLOW_IN_PERCENT));
    EXPECT_FALSE(Enabled(IDM_FLOW_IN_UNITS));
    ThreadParams.Connected = 0;
    GraphWin1 = nullptr;
}

TEST_F(MenuRulesTest, MeterMenuHasNoControllerItems) {
    Load(MenuResource::KRV740METER);
    // With the meter menu loaded, valve and soft-start items are absent while the flow alarm item
    // stays.
    ThisIsController = 0;
    Open(kOperationPopupPosition);
    EXPECT_EQ(FindMenuItem(bar_.get(), IDM_VALVE_HOLD), nullptr);
    EXPECT_EQ(FindMenuItem(bar_.get(), IDM_SOFT_START), nullptr);
    EXPECT_NE(FindMenuItem(bar_.get(), IDM_FLOW_ALARMS), nullptr);
}

}  // namespace
