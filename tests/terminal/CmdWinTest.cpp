// The command window on real widgets: entering, refusing, pasting, the 30000-character pane,
// layout, focus, closing and reopening, and a session with the simulated instrument.

#include "windows/CmdWin.h"

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <cstring>
#include <memory>
#include <string>

#include "app/AppState.h"
#include "app/MainWindow.h"
#include "platform/Messages.h"
#include "platform/TextMetrics.h"
#include "platform/WindowGeometry.h"
#include "resources/Menus.h"
#include "sim/SimInstrument.h"
#include "support/PostedMessageCounter.h"
#include "terminal/TerminalTestSupport.h"
#include "worker/SerialCmdQ.h"
#include "worker/WorkerThread.h"

namespace {

struct RefusalCase {
    const char* Line;
    bool Refused;
};

class RefusalRule : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalRule, LooksAtTheFirstFourPositionsOnly) {
    EXPECT_EQ(IsCommandRefused(GetParam().Line), GetParam().Refused) << GetParam().Line;
}

INSTANTIATE_TEST_SUITE_P(
    CmdWin, RefusalRule,
    ::testing::Values(RefusalCase{"S65=\r\n", true}, RefusalCase{"s65=\r\n", true},
                      RefusalCase{"S65=0x0D\r\n", true}, RefusalCase{"f1\r\n", true},
                      RefusalCase{"F1\r\n", true}, RefusalCase{"F10\r\n", true},
                      RefusalCase{" f1\r\n", true}, RefusalCase{"\tF1\r\n", true},
                      RefusalCase{"S65 =\r\n", true}, RefusalCase{" S65=\r\n", true},
                      RefusalCase{"S6=\r\n", false}, RefusalCase{"S65\r\n", false},
                      // only five positions are examined: two blanks push the "=" out of them
                      RefusalCase{"  S65=\r\n", false}, RefusalCase{"F\r\n", false},
                      RefusalCase{"\r\n", false}, RefusalCase{"", false},
                      RefusalCase{"S1\r\n", false}));

TEST(JoinOutputText, KeepsEverythingThatFits) {
    const std::string pane(kCmdOutputMaxChars - 11, 'a');
    EXPECT_EQ(JoinOutputText(pane, "0123456789"), pane + "0123456789");  // m + n + 1 = 30000
}

TEST(JoinOutputText, DropsWholeLinesFromTheTop) {
    // Three lines of 10000 characters (line feed included); adding 20 more needs 20 + 1 gone.
    const std::string line(9999, 'x');
    const std::string pane = line + "\n" + std::string(9999, 'y') + "\n" + line + "\n";
    const std::string joined = JoinOutputText(pane, "answer 0123456789\r\n");
    EXPECT_EQ(joined, std::string(9999, 'y') + "\n" + line + "\nanswer 0123456789\r\n");
}

TEST(JoinOutputText, LineFeedsAreNotCounted) {
    // 29999 characters in lines of "ab\n"; three more need 29999 + 3 - 29999 = 3 gone. The
    // first line gives only two without its line feed, so the second goes too.
    std::string pane;
    while (pane.size() + 3 <= kCmdOutputMaxChars - 1) {
        pane += "ab\n";
    }
    pane.resize(kCmdOutputMaxChars - 1, 'c');
    const std::string joined = JoinOutputText(pane, "zzz");
    EXPECT_EQ(joined, pane.substr(6) + "zzz");
}

TEST(JoinOutputText, ALineTooLongForThePaneLeavesItEmpty) {
    EXPECT_EQ(JoinOutputText("S1\r\n", std::string(kCmdOutputMaxChars, 'q')), "");
}

// A fixture with the window open over the stand-in main window.
class CmdWinWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        main_ = std::make_unique<MainWindowStandIn>();
        main_->resize(300, 200);
        main_->show();
        window_ = CreateCmdWin(main_.get(), 0, "Controller On pts/7", 100, 100, 520, 300);
        ASSERT_NE(window_, nullptr);
        output_ = Control<QPlainTextEdit>(window_, kCmdOutputId);
        entry_ = Control<QPlainTextEdit>(window_, kCmdEntryId);
        ASSERT_NE(output_, nullptr);
        ASSERT_NE(entry_, nullptr);
    }
    void TearDown() override {
        DestroyWindow(window_);
        Pump();
        main_.reset();
    }
    void Type(const char* text) {
        QTest::keyClicks(entry_, QString::fromLatin1(text));
        QTest::keyClick(entry_, Qt::Key_Return);
    }
    std::vector<std::string> Commands() const {
        std::vector<std::string> texts;
        for (const PostedToMain& m : main_->Of(MSG_USER_COMMAND)) {
            texts.push_back(m.Text);
        }
        return texts;
    }
    QString Pane() const { return output_->toPlainText(); }

    std::unique_ptr<MainWindowStandIn> main_;
    WindowHandle window_ = nullptr;
    QPlainTextEdit* output_ = nullptr;
    QPlainTextEdit* entry_ = nullptr;
};

TEST_F(CmdWinWindow, EnterSendsTheLineWithCarriageReturnAndLineFeed) {
    Type("S1");
    Pump();
    EXPECT_EQ(Commands(), std::vector<std::string>{"S1\r\n"});
    EXPECT_EQ(Pane(), "S1\n");
    EXPECT_TRUE(entry_->toPlainText().isEmpty());
    EXPECT_EQ(qobject_cast<QWidget*>(window_)->windowTitle(), "Controller On pts/7");
}

// The entered line reaches the main window at once, and alone: what the worker posted before it
// is handled later by the event loop, never inside the command window's own handler.
TEST_F(CmdWinWindow, AnEnteredLineHandsOverOnlyItself) {
    PostMessage(main_.get(), MSG_BOARD_STATE_REPLY, 0, 0);
    PostMessage(main_.get(), MSG_SERIAL_ERROR, 0, 0);
    Type("S1");
    ASSERT_EQ(main_->Posted.size(), 1u);
    EXPECT_EQ(main_->Posted[0].Message, MSG_USER_COMMAND);
    EXPECT_EQ(main_->Posted[0].Text, "S1\r\n");
    Pump();
    ASSERT_EQ(main_->Posted.size(), 3u);
    EXPECT_EQ(main_->Posted[1].Message, MSG_BOARD_STATE_REPLY);
    EXPECT_EQ(main_->Posted[2].Message, MSG_SERIAL_ERROR);
}

TEST_F(CmdWinWindow, EmptyEnterSendsJustTheLineBreak) {
    QTest::keyClick(entry_, Qt::Key_Return);
    Pump();
    EXPECT_EQ(Commands(), std::vector<std::string>{"\r\n"});
}

TEST_F(CmdWinWindow, RefusedCommandsAreAnsweredLocally) {
    Type("s65=10");
    Type("f1");
    Pump();
    EXPECT_TRUE(Commands().empty());
    EXPECT_EQ(Pane(), "Command Not Allowed\nCommand Not Allowed\n");
}

// The instrument's text is Latin-1 both ways: a typed character it has a byte for goes out as
// that byte and an answer's byte shows as its character; one it has none for is refused, never
// sent as '?'.
TEST_F(CmdWinWindow, TextIsLatin1BothWays) {
    entry_->insertPlainText(QString::fromUtf8("X=\u00B0C"));
    QTest::keyClick(entry_, Qt::Key_Return);
    entry_->insertPlainText(QString::fromUtf8("X=5\u20AC"));
    QTest::keyClick(entry_, Qt::Key_Return);
    AppendTextToOutputWindow(
        "N2 25 \xB0"
        "C\r\n");
    Pump();
    EXPECT_EQ(Commands(), std::vector<std::string>{"X=\xB0"
                                                   "C\r\n"});
    EXPECT_EQ(Pane(), QString::fromUtf8("X=\u00B0C\nCommand Not Allowed: it holds a character the "
                                        "instrument has no byte for\nN2 25 \u00B0C\n"));
}

TEST_F(CmdWinWindow, NothingIsTakenBeforeTheLineBreak) {
    QTest::keyClicks(entry_, "V1");
    entry_->insertPlainText("=5");
    Pump();
    EXPECT_TRUE(Commands().empty());
    EXPECT_EQ(entry_->toPlainText(), "V1=5");
}

TEST_F(CmdWinWindow, PastedTextIsTakenAtOnceLineByLine) {
    // Pasted in one go: every line is handled before the event loop runs again, and each one
    // reaches the main window as it was entered.
    entry_->insertPlainText("S1\nF1\nV24\n");
    Pump();
    EXPECT_EQ(Commands(), (std::vector<std::string>{"S1\r\n", "V24\r\n"}));
    EXPECT_EQ(Pane(), "S1\nCommand Not Allowed\nV24\n");
    EXPECT_TRUE(entry_->toPlainText().isEmpty());
}

TEST_F(CmdWinWindow, AnOverlongLineIsRefusedAndKept) {
    const std::string longest(kCmdMaxLineChars, 'A');
    entry_->insertPlainText(QString::fromStdString(longest + "\n"));
    Pump();
    ASSERT_EQ(Commands(), std::vector<std::string>{longest + "\r\n"});

    const std::string tooLong(kCmdMaxLineChars + 1, 'B');
    entry_->insertPlainText(QString::fromStdString("S2\n" + tooLong + "\nS3\n"));
    Pump();
    EXPECT_EQ(Commands(), (std::vector<std::string>{longest + "\r\n", "S2\r\n"}));
    EXPECT_TRUE(Pane().endsWith("S2\nCommand Too Long (at most 197 characters)\n"));
    // Nothing of it was sent or cut: it waits in the entry with the line after it.
    EXPECT_EQ(entry_->toPlainText().toStdString(), tooLong + "\nS3");
}

TEST_F(CmdWinWindow, APastedNulNeverCutsTheLineIntoAnotherCommand) {
    entry_->insertPlainText(QString::fromLatin1("V1") + QChar(0) + QString::fromLatin1("=5\n"));
    Pump();
    EXPECT_TRUE(Commands().empty());
    EXPECT_EQ(Pane(), "Command Not Allowed: it carries a control character\n");
}

// Lines pasted from a file written elsewhere end in CR LF: each is still one whole command.
TEST_F(CmdWinWindow, PastedLinesEndingInCarriageReturnsAreTakenWhole) {
    entry_->insertPlainText("S1\r\nV24\r\n");
    Pump();
    EXPECT_EQ(Commands(), (std::vector<std::string>{"S1\r\n", "V24\r\n"}));
}

TEST_F(CmdWinWindow, AnswersAreAppendedAsTheyArrive) {
    Type("S1");
    AppendTextToOutputWindow("KORVANE 740B V1.01 SN 000123\r\n");
    Type("V24");
    AppendTextToOutputWindow("250.000000\r\n");
    EXPECT_EQ(Pane(), "S1\nKORVANE 740B V1.01 SN 000123\nV24\n250.000000\n");
}

TEST_F(CmdWinWindow, TheFullPaneDropsWholeLinesAndShowsItsEnd) {
    const std::string line = std::string(98, '7') + "\r\n";  // 100 characters
    for (int i = 0; i < 300; ++i) {
        AppendTextToOutputWindow(line.c_str());  // 30000 characters: one line too many
    }
    const QString pane = Pane();
    EXPECT_EQ(pane.size(), 299 * 99);  // 299 lines shown, each "7" x 98 and a line break
    EXPECT_TRUE(pane.startsWith(QString(98, '7') + "\n"));
    QCoreApplication::processEvents();
    const QScrollBar* bar = output_->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(CmdWinWindow, LayoutPutsTheEntryAfterThePrompt) {
    const TextWidthFunction previous = SetTextWidthFunction([](const QFont&, const QString& text) {
        return text == "CMD: " ? 33 : static_cast<int>(text.size()) * 7;
    });
    auto* widget = qobject_cast<QWidget*>(window_);
    widget->resize(400, 250);
    Pump();
    const int entryHeight = QFontMetrics(output_->font()).height() + 4;
    EXPECT_EQ(output_->geometry(), QRect(0, 0, 400, 250 - entryHeight));
    EXPECT_EQ(entry_->geometry(), QRect(38, 250 - entryHeight, 400 - 38, entryHeight));
    SetTextWidthFunction(previous);
}

TEST_F(CmdWinWindow, TheEntryKeepsTheFocus) {
    auto* widget = qobject_cast<QWidget*>(window_);
    widget->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(widget));
    output_->setFocus();
    Type("S1");
    EXPECT_TRUE(entry_->hasFocus());
}

TEST_F(CmdWinWindow, ClosingPostsAndReopeningStartsAfresh) {
    Type("S1");
    qobject_cast<QWidget*>(window_)->close();
    Pump();
    EXPECT_EQ(main_->Of(MSG_CMD_WIN_CLOSED).size(), 1u);
    AppendTextToOutputWindow("late answer\r\n");  // no pane: lost

    window_ = CreateCmdWin(main_.get(), 0, "again", 100, 100, 400, 300);
    output_ = Control<QPlainTextEdit>(window_, kCmdOutputId);
    ASSERT_NE(output_, nullptr);
    EXPECT_TRUE(output_->toPlainText().isEmpty());
}

TEST_F(CmdWinWindow, TheMainWindowClosingItPostsNothingAndAllowsANewOne) {
    DestroyWindow(window_);
    WindowHandle again = CreateCmdWin(main_.get(), 0, "again", 100, 100, 400, 300);
    EXPECT_NE(again, window_);
    Pump();
    EXPECT_TRUE(main_->Of(MSG_CMD_WIN_CLOSED).empty());
    window_ = again;
}

TEST_F(CmdWinWindow, AnOpenWindowIsNotMadeTwice) {
    EXPECT_EQ(CreateCmdWin(main_.get(), 0, "twice", 0, 0, 100, 100), window_);
}

// A session through the program's own main window: the typed line goes to the instrument by
// the worker's queue, and its answer comes back into the pane.
TEST(CmdWinSession, TalksToTheSimulatedInstrument) {
    sim::SimInstrument instrument;
    ASSERT_TRUE(instrument.Start());
    ResetAppState();
    ClearMsgQueue();
    MainWindow main;
    MainWindowHandle = &main;
    const PostedMessageCounter answersShown(MSG_USER_CMD_REPLY);
    std::snprintf(ThreadParams.PortName, sizeof ThreadParams.PortName, "%s",
                  instrument.PortPath().c_str());
    PostMessage(&main, MSG_START_WORKER, 0, 0);
    ASSERT_TRUE(PumpUntil([] { return ThreadParams.Connected != 0; }, 30000));

    WindowProc(&main, WM_COMMAND, IDM_COMMAND_WINDOW, 0);
    ASSERT_NE(CmdWin, nullptr);
    auto* entry = Control<QPlainTextEdit>(CmdWin, kCmdEntryId);
    auto* output = Control<QPlainTextEdit>(CmdWin, kCmdOutputId);
    // Each answer is awaited before the next command, as someone at the keyboard would.
    int answers = 0;
    for (const char* command : {"S1", "V24", "S65=10", "~BAUD=9600", "~GLSV", "G18", "S64"}) {
        QTest::keyClicks(entry, command);
        QTest::keyClick(entry, Qt::Key_Return);
        if (!CommandRefusal(command)) {
            ++answers;
            ASSERT_TRUE(PumpUntil([&] { return answersShown.Count() == answers; })) << command;
        }
    }
    const QString pane = output->toPlainText();
    EXPECT_TRUE(pane.startsWith("S1\nKORVANE 740B V1.01")) << pane.toStdString();
    EXPECT_TRUE(
        pane.contains("\nCommand Not Allowed\nCommand Not Allowed: it changes the link's "
                      "rate, line end or replies\nCommand Not Allowed: its answer is "
                      "binary, not text\nG18\n"))
        << pane.toStdString();
    EXPECT_TRUE(pane.contains(QString::fromStdString("\nS64\n" + instrument.Register("S64"))))
        << pane.toStdString();
    for (const std::string& received : instrument.ReceivedCommands()) {
        // The refused commands never reached it.
        EXPECT_NE(received, "S65=10");
        EXPECT_NE(received, "~BAUD=9600");
    }
    // The link is whole: the instrument stays at the working rate and goes on answering.
    EXPECT_EQ(instrument.CurrentBaud(), 115200u);
    EXPECT_EQ(ThreadParams.Connected, 1);
    EXPECT_EQ(TryingToRecoverFromSerialError, 0);
    SaveShot(qobject_cast<QWidget*>(CmdWin), "command-window");

    WindowProc(&main, WM_COMMAND, IDM_DISCONNECT, 0);  // closes the window, stops the worker
    EXPECT_EQ(CmdWin, nullptr);
    Pump();
    ThreadParams.MainWindow = nullptr;
    MainWindowHandle = nullptr;
}

}  // namespace
