// The local control socket against the whole front end on a simulated instrument: what clients
// ask reaches the instrument by the window's own paths, refused commands never do, and clients
// that misbehave are answered or dropped while the others carry on.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FrontEndFixture.h"
#include "app/ControlServer.h"
#include "app/ControlWidgets.h"
#include "app/LegacyApp.h"
#include "app/SetPointEntry.h"
#include "resources/Menus.h"
#include "worker/SerialCmdQ.h"

namespace {

constexpr int kReplyTimeoutMs = 15000;

// A client on a non-blocking socket; waiting for a reply pumps the front end's event loop,
// which serves it on this same thread.
class ControlClient {
  public:
    explicit ControlClient(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::fcntl(fd_, F_SETFL, O_NONBLOCK);
    }
    ~ControlClient() { ::close(fd_); }
    ControlClient(const ControlClient&) = delete;
    ControlClient& operator=(const ControlClient&) = delete;

    bool Connected() const { return connected_; }

    // Writes all of it, pumping while the socket is full; false once the server has closed.
    bool Send(const std::string& bytes) {
        size_t sent = 0;
        return PumpUntil(
                   [&] {
                       const ssize_t n =
                           ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
                       if (n > 0) {
                           sent += static_cast<size_t>(n);
                       } else if (errno != EAGAIN) {
                           closedOnWrite_ = true;
                       }
                       return sent == bytes.size() || closedOnWrite_;
                   },
                   kReplyTimeoutMs) &&
               !closedOnWrite_;
    }

    // As much as the socket takes now, without waiting: the bytes it took.
    size_t SendNow(const std::string& bytes) {
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        return n > 0 ? static_cast<size_t>(n) : 0;
    }

    // The next line the server sends, as it came; empty when none comes.
    std::string NextLine() {
        std::string line;
        PumpUntil([&] { return TakeLine(&line); }, kReplyTimeoutMs);
        return line;
    }

    // The next line the server sends, as a JSON object; empty when none comes.
    QJsonObject NextReply() { return Parsed(NextLine()); }

    // A line that has come already, without waiting.
    bool TryReply(QJsonObject* reply) {
        std::string line;
        if (!TakeLine(&line)) {
            return false;
        }
        *reply = Parsed(line);
        return true;
    }

    QJsonObject Ask(const QJsonObject& request) {
        if (!Send(QJsonDocument(request).toJson(QJsonDocument::Compact).toStdString() + "\n")) {
            return {};
        }
        return NextReply();
    }

    // True once the server has closed its side; whatever it sent first is kept unread.
    bool ClosedByServer() {
        return PumpUntil(
            [&] {
                char buffer[65536];
                ssize_t n = 0;
                while ((n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0) {
                    input_.append(buffer, static_cast<size_t>(n));
                }
                return n == 0 || errno != EAGAIN;
            },
            kReplyTimeoutMs);
    }

    long UnreadLines() const { return std::count(input_.begin(), input_.end(), '\n'); }

  private:
    static QJsonObject Parsed(const std::string& line) {
        return QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
    }

    bool TakeLine(std::string* line) {
        char buffer[4096];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n > 0) {
            input_.append(buffer, static_cast<size_t>(n));
        }
        const size_t end = input_.find('\n');
        if (end == std::string::npos) {
            return false;
        }
        *line = input_.substr(0, end);
        input_.erase(0, end + 1);
        return true;
    }

    int fd_ = -1;
    bool connected_ = false;
    bool closedOnWrite_ = false;
    std::string input_;
};

class ControlSocketTest : public FrontEndTest {
  protected:
    void SetUp() override {
        FrontEndTest::SetUp();
        runtime_ = testing::TempDir() + "k740-runtime-" + std::to_string(::getpid());
        ::mkdir(runtime_.c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    }
    void TearDown() override {
        StopControlServer();
        FrontEndTest::TearDown();
        ::rmdir((runtime_ + "/k740").c_str());
        ::rmdir(runtime_.c_str());
        ::unsetenv("XDG_RUNTIME_DIR");
    }

    void StartConnected() {
        StartSim();
        StartFrontEnd();
        ASSERT_TRUE(WaitForConnection());
        ASSERT_TRUE(StartControlServer(window_));
    }

    bool NeverReceived(const std::string& command) const {
        const auto commands = sim_->ReceivedCommands();
        return std::find(commands.begin(), commands.end(), command) == commands.end();
    }

    std::string runtime_;
};

TEST_F(ControlSocketTest, ASetpointTakesTheWindowsPathAndTheWindowFollows) {
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    PostMessage(window_, WM_COMMAND, IDM_SETPOINT, 0);
    ASSERT_TRUE(PumpUntil([] { return SetPointWin != nullptr; }, kReplyTimeoutMs));

    ControlClient client(ControlSocketPath());
    ASSERT_TRUE(client.Connected());
    // 2.5 units at full scale 10 is 25 % on the wire.
    const QJsonObject reply = client.Ask({{"op", "setpoint"}, {"value", 2.5}, {"id", 7}});
    EXPECT_EQ(reply.value("ok"), true);
    EXPECT_EQ(reply.value("id"), 7);
    EXPECT_EQ(reply.value("setpoint_percent"), 25.0);
    EXPECT_TRUE(Received("V5=25.000000"));
    auto* slider = GetDlgItem<QSlider>(SetPointWin, IDC_SETPOINT_SLIDER);
    ASSERT_NE(slider, nullptr);
    // The main window's setpoint digits show the instrument's reported setpoint.
    EXPECT_TRUE(
        PumpUntil([] { return std::fabs(SystemState.SetPoint - 25.0f) < 0.01f; }, kReplyTimeoutMs));
    // The slider stands with 100 % at its top: 25 % is 750 of its 1000 steps.
    EXPECT_TRUE(PumpUntil([&] { return slider->value() == 750; }, kReplyTimeoutMs))
        << slider->value();

    const QJsonObject state = client.Ask({{"op", "state"}}).value("state").toObject();
    EXPECT_EQ(state.value("connection"), "connected");
    EXPECT_EQ(state.value("watching"), false);
    EXPECT_EQ(state.value("port").toString().toStdString(), sim_->PortPath());
    EXPECT_EQ(state.value("units"), "SLM");
    EXPECT_EQ(state.value("gas"), "N2");
    EXPECT_EQ(state.value("full_scale"), 10.0);
    EXPECT_NEAR(state.value("setpoint_percent").toDouble(), 25.0, 1e-4);
    EXPECT_NEAR(state.value("setpoint").toDouble(), 2.5, 1e-5);
    EXPECT_TRUE(state.value("board_state").toObject().contains("TotalizedFlow"));

    // Out of range: refused, nothing sent.
    sim_->ClearReceived();
    EXPECT_EQ(client.Ask({{"op", "setpoint"}, {"percent", 100.5}}).value("ok"), false);
    EXPECT_EQ(client.Ask({{"op", "setpoint"}, {"value", "5"}}).value("ok"), false);
    for (const std::string& command : sim_->ReceivedCommands()) {
        EXPECT_NE(command.rfind("V5=", 0), 0u) << command;
    }
}

TEST_F(ControlSocketTest, ARefusedCommandNeverReachesTheInstrument) {
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    ControlClient client(ControlSocketPath());
    const QString notAllowed = "Command Not Allowed";
    const struct {
        const char* Text;
        QString Error;
    } refusals[] = {
        {"S65=0x0A", notAllowed},
        {" s65=a", notAllowed},
        {"F1", notAllowed},
        {"V13\rS65=0", notAllowed + ": it carries a control character"},
        {"\x1b~BAUD=9600", notAllowed + ": it carries a control character"},
        {"~GLSV", notAllowed + ": its answer is binary, not text"},
        {"~GAFV", notAllowed + ": its answer is binary, not text"},
    };
    for (const auto& refused : refusals) {
        const QJsonObject reply = client.Ask({{"op", "command"}, {"text", refused.Text}});
        EXPECT_EQ(reply.value("ok"), false) << refused.Text;
        EXPECT_EQ(reply.value("error"), refused.Error) << refused.Text;
    }
    const QJsonObject reply = client.Ask({{"op", "command"}, {"text", "V13"}, {"id", "rate"}});
    EXPECT_EQ(reply.value("ok"), true);
    EXPECT_EQ(reply.value("id"), "rate");
    EXPECT_EQ(reply.value("reply"), "10.000000");
    EXPECT_TRUE(NeverReceived("S65=0x0A"));
    EXPECT_TRUE(NeverReceived("F1"));
    EXPECT_TRUE(NeverReceived("S65=0"));
    EXPECT_TRUE(NeverReceived("~BAUD=9600"));
    // The link was never cut: no reconnection, the instrument still at the working rate.
    EXPECT_EQ(TryingToRecoverFromSerialError, 0);
    EXPECT_EQ(sim_->CurrentBaud(), 115200u);
}

// A command and its carriage return fill a request slot: the longest that fits goes out whole and
// is answered; one character more is refused and never sent, rather than sent without its end.
TEST_F(ControlSocketTest, TheLongestCommandIsAnsweredAndOneMoreIsRefused) {
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    ControlClient client(ControlSocketPath());
    const std::string longest(kQueueCommandSize - 2, 'Q');
    const QJsonObject answered =
        client.Ask({{"op", "command"}, {"text", QString::fromStdString(longest)}});
    EXPECT_EQ(answered.value("ok"), true);
    EXPECT_EQ(answered.value("reply"), "Invalid Command");
    EXPECT_FALSE(NeverReceived(longest));

    const std::string tooLong = longest + "R";
    const QJsonObject refused =
        client.Ask({{"op", "command"}, {"text", QString::fromStdString(tooLong)}});
    EXPECT_EQ(refused.value("ok"), false);
    EXPECT_EQ(refused.value("error"), "the command is too long");
    for (const std::string& command : sim_->ReceivedCommands()) {
        EXPECT_NE(command.rfind(longest + "R", 0), 0u);
    }
    EXPECT_EQ(TryingToRecoverFromSerialError, 0);
}

// A silent instrument is an error, told apart from an empty answer.
TEST_F(ControlSocketTest, ACommandTheInstrumentLeavesUnansweredGetsAnError) {
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    ControlClient client(ControlSocketPath());
    sim_->SilenceFor(std::chrono::milliseconds(5000));
    const QJsonObject reply = client.Ask({{"op", "command"}, {"text", "V13"}, {"id", 7}});
    EXPECT_EQ(reply.value("ok"), false);
    EXPECT_EQ(reply.value("kind"), "no_reply");
    EXPECT_EQ(reply.value("error"), "no reply from the instrument");
    EXPECT_EQ(reply.value("id"), 7);
}

// One more request than a connection may have waiting is refused at once as busy, before the
// silent instrument has answered any; every one of the others is answered too, in time.
TEST_F(ControlSocketTest, OneRequestTooManyIsBusyAndTheRestAreAnswered) {
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    ControlClient client(ControlSocketPath());
    sim_->SilenceFor(std::chrono::milliseconds(5000));
    const int requests = 1 + kControlMaxWaiting + 1;  // one in hand, the waiting, one more
    std::string lines;
    for (int id = 1; id <= requests; ++id) {
        lines += R"({"op":"command","text":"V13","id":)" + std::to_string(id) + "}\n";
    }
    ASSERT_TRUE(client.Send(lines));
    const QJsonObject first = client.NextReply();
    EXPECT_EQ(first.value("id"), requests);
    EXPECT_EQ(first.value("kind"), "busy");
    EXPECT_TRUE(first.value("error").toString().startsWith("busy: "));
    for (int answered = 1; answered < requests; ++answered) {
        const QJsonObject reply = client.NextReply();
        ASSERT_FALSE(reply.isEmpty()) << answered;
        // The silence takes the link down: the rest go unanswered or find no instrument.
        if (!reply.value("ok").toBool()) {
            EXPECT_TRUE(reply.value("kind") == "no_reply" || reply.value("kind") == "not_connected")
                << QJsonDocument(reply).toJson().toStdString();
        }
    }
}

// The modes reported are those the main window uses, not words it never copies.
TEST_F(ControlSocketTest, TheStateReportsTheModesTheWindowUses) {
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    PostMessage(window_, WM_COMMAND, IDM_VALVE_HOLD, 0);
    ASSERT_TRUE(PumpUntil([] { return MFC_Mode == 2; }, 5000));
    ControlClient client(ControlSocketPath());
    const QJsonObject board =
        client.Ask({{"op", "state"}}).value("state").toObject().value("board_state").toObject();
    EXPECT_EQ(board.value("ValveMode"), 2);
    EXPECT_EQ(board.value("SetpointMode"), 2);  // the simulated instrument's digital source
}

TEST_F(ControlSocketTest, GarbageAndAHugeLineDoNotDisturbTheOtherClients) {
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    ControlClient garbage(ControlSocketPath());
    ControlClient huge(ControlSocketPath());
    ControlClient steady(ControlSocketPath());
    ASSERT_TRUE(garbage.Connected() && huge.Connected() && steady.Connected());

    EXPECT_EQ(steady.Ask({{"op", "watch"}, {"interval_ms", 100}}).value("ok"), true);
    for (const std::string& line : {std::string("{\"op\":"), std::string("\x01\xff\xfe"),
                                    std::string("[1,2]"), std::string("{\"op\":\"fly\"}")}) {
        ASSERT_TRUE(garbage.Send(line + "\n"));
        EXPECT_EQ(garbage.NextReply().value("ok"), false) << line;
    }
    // A mebibyte without a line end: one error, then the server hangs up on that client only.
    huge.Send(std::string(1 << 20, 'x'));
    EXPECT_EQ(huge.NextReply().value("error"), "a request is one line of at most 4096 bytes");
    EXPECT_TRUE(huge.ClosedByServer());

    EXPECT_EQ(garbage.Ask({{"op", "state"}}).value("ok"), true);
    for (int row = 0; row < 3; ++row) {
        const QJsonObject watched = steady.NextReply();
        EXPECT_EQ(watched.value("op"), "watch");
        EXPECT_EQ(watched.value("state").toObject().value("connection"), "connected");
    }
}

TEST_F(ControlSocketTest, AClientThatStopsReadingIsDroppedAndTheOthersCarryOn) {
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    ControlClient stalled(ControlSocketPath());
    ControlClient steady(ControlSocketPath());
    ASSERT_TRUE(stalled.Connected() && steady.Connected());

    // Ask for several mebibytes of state rows and read none of them: far more than the socket
    // and the server together may hold for one client.
    const std::string request = "{\"op\":\"state\"}\n";
    const int replyBytes = static_cast<int>(
        QJsonDocument(stalled.Ask({{"op", "state"}})).toJson(QJsonDocument::Compact).size());
    ASSERT_GT(replyBytes, 0);
    const int requests = (4 << 20) / replyBytes + 1;
    std::string flood;
    for (int i = 0; i < requests; ++i) {
        flood += request;
    }
    stalled.Send(flood);  // the server may hang up before the last byte is taken

    EXPECT_EQ(steady.Ask({{"op", "state"}}).value("ok"), true);
    // What was sent before the drop can still be read, then the connection ends, short of the
    // answers asked for.
    EXPECT_TRUE(stalled.ClosedByServer());
    EXPECT_LT(stalled.UnreadLines(), requests);
    EXPECT_EQ(steady.Ask({{"op", "command"}, {"text", "V13"}}).value("reply"), "10.000000");
}

TEST_F(ControlSocketTest, TheSocketIsTheUsersAloneAndGoesWithTheProgram) {
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    const std::string path = ControlSocketPath();
    EXPECT_EQ(path, runtime_ + "/k740/app-" + std::to_string(::getpid()) + ".sock");
    struct stat folder {};
    struct stat socket {};
    ASSERT_EQ(::lstat((runtime_ + "/k740").c_str(), &folder), 0);
    ASSERT_EQ(::lstat(path.c_str(), &socket), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_TRUE(S_ISSOCK(socket.st_mode));
    EXPECT_EQ(socket.st_mode & 0777, 0600u);
    EXPECT_EQ(socket.st_uid, ::getuid());
    StopControlServer();
    EXPECT_NE(::access(path.c_str(), F_OK), 0);
}

TEST_F(ControlSocketTest, WithoutAnInstrumentRequestsGetAClearError) {
    StartFrontEnd();
    ASSERT_TRUE(StartControlServer(window_));
    ControlClient client(ControlSocketPath());
    const QJsonObject state = client.Ask({{"op", "state"}}).value("state").toObject();
    EXPECT_EQ(state.value("connection"), "not connected");
    EXPECT_EQ(state.value("watching"), false);
    for (const QJsonObject& request : {QJsonObject{{"op", "setpoint"}, {"percent", 10}},
                                       QJsonObject{{"op", "command"}, {"text", "V13"}}}) {
        const QJsonObject reply = client.Ask(request);
        EXPECT_EQ(reply.value("error"), "not connected to an instrument");
        EXPECT_EQ(reply.value("kind"), "not_connected");
    }
}

TEST_F(ControlSocketTest, AFolderOthersMayWriteInIsNotUsed) {
    const std::string folder = runtime_ + "/k740";
    ASSERT_EQ(::mkdir(folder.c_str(), 0770), 0);
    ::chmod(folder.c_str(), 0770);
    EXPECT_EQ(ControlSocketFolder(), "");
    EXPECT_FALSE(StartControlServer(nullptr));
    ::chmod(folder.c_str(), 0700);
    EXPECT_EQ(ControlSocketFolder(), folder);
}

// One setpoint rule on every path of the front end: the setpoint window (typed, buttons, slider)
// and the control socket, at full scale 10 SLM. Each case is checked against the commands the
// instrument received: exactly the expected "V5=", or none, and the reason the person was given.
class SetpointPathsTest : public ControlSocketTest {
  protected:
    void TearDown() override {
        QLocale::setDefault(QLocale::c());
        ControlSocketTest::TearDown();
    }

    enum class Mode { Units, Percent };

    void ShowIn(Mode mode) {
        ShowFlowDisplayInUnits = mode == Mode::Units ? 1 : 0;
        ConfigSetPointDialog();
    }

    // Waits until nothing is left on its way: the send delay has run out and a command queued
    // after anything it sent has been answered. Then gives the setpoints the instrument took.
    std::vector<std::string> SettledSetpoints(ControlClient& client) {
        QCoreApplication::sendPostedEvents();  // a new setpoint starts the send delay
        EXPECT_TRUE(PumpUntil([this] { return !IsTimerRunning(window_, TIMER_SEND_SETPOINT); },
                              kReplyTimeoutMs));
        EXPECT_EQ(client.Ask({{"op", "command"}, {"text", "V13"}}).value("ok"), true);
        std::vector<std::string> setpoints;
        for (const std::string& command : sim_->ReceivedCommands()) {
            if (command.rfind("V5=", 0) == 0) {
                setpoints.push_back(command);
            }
        }
        return setpoints;
    }

    // The instrument's setpoint, as the window follows it, is where the case leaves it, so that
    // the next case's value is a change.
    void WaitForSetpoint(float percent) {
        EXPECT_TRUE(PumpUntil([&] { return std::fabs(SystemState.SetPoint - percent) < 0.01f; },
                              kReplyTimeoutMs))
            << SystemState.SetPoint << " for " << percent;
    }

    static QPlainTextEdit* EditBox() {
        return GetDlgItem<QPlainTextEdit>(SetPointWin, IDC_SETPOINT_EDIT);
    }

    // As a person does: select what is there, type over it, press Enter.
    static void TypeAndEnter(const std::string& text) {
        QPlainTextEdit* edit = EditBox();
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, QString::fromStdString(text));
        QTest::keyClick(edit, Qt::Key_Return);
    }
};

TEST_F(SetpointPathsTest, EveryPathRefusesAloneWhatTheRuleRefusesAndSendsExactlyTheRest) {
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    PostMessage(window_, WM_COMMAND, IDM_SETPOINT, 0);
    ASSERT_TRUE(PumpUntil([] { return SetPointWin != nullptr; }, kReplyTimeoutMs));
    ControlClient client(ControlSocketPath());
    ASSERT_TRUE(client.Connected());

    constexpr const char* kUnitsRange = "Set Point: The setpoint must be between 0 and 10.00 SLM.";
    constexpr const char* kPercentRange = "Set Point: The setpoint must be between 0 and 100 %.";
    constexpr const char* kNoNumber = "Set Point: The setpoint must be a number, such as 1,500.25.";
    constexpr const char* kNoRange =
        "Set Point: The setpoint cannot be taken in SLM: the full scale is not known. Give it in "
        "percent.";
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale german(QLocale::German, QLocale::Germany);
    const std::string nines(38, '9');

    struct Case {
        const char* name;
        Mode mode;
        QLocale locale;
        float fullScale;
        std::function<void()> act;
        const char* sent;            // the one V5= the instrument takes, or null for none
        const char* told;            // the message box, or null for none
        const char* kept = nullptr;  // the edit box's text right after, when it matters
    };
    const auto typed = [](std::string text) { return [text] { TypeAndEnter(text); }; };
    const auto button = [](int percent) {
        return [percent] {
            GetDlgItem<QPushButton>(SetPointWin, IDC_SETPOINT_PERCENT_BASE + percent)->click();
        };
    };
    // One line step towards the top, as an arrow key gives.
    const auto sliderUp = [] {
        GetDlgItem<QSlider>(SetPointWin, IDC_SETPOINT_SLIDER)
            ->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    };
    const Case cases[] = {
        {"button 30 %", Mode::Units, english, 10.0f, button(30), "V5=30.000000", nullptr},
        {"empty Enter", Mode::Units, english, 10.0f, typed(""), nullptr, nullptr, "3.00"},
        {"letters only", Mode::Units, english, 10.0f, typed("xyz"), nullptr, nullptr, "3.00"},
        {"empty Enter in percent", Mode::Percent, english, 10.0f, typed(""), nullptr, nullptr,
         "30.00"},
        {"1,500 in English", Mode::Units, english, 10.0f, typed("1,500"), nullptr, kUnitsRange,
         "1,500"},
        {"1,500 in German", Mode::Units, german, 10.0f, typed("1,500"), "V5=15.000000", nullptr},
        {"2,5 in English", Mode::Units, english, 10.0f, typed("2,5"), nullptr, kNoNumber, "2,5"},
        {"2,5 in German", Mode::Units, german, 10.0f, typed("2,5"), "V5=25.000000", nullptr},
        {"150 %", Mode::Percent, english, 10.0f, typed("150"), nullptr, kPercentRange, "150"},
        {"15 SLM", Mode::Units, english, 10.0f, typed("15"), nullptr, kUnitsRange, "15"},
        {"-1", Mode::Units, english, 10.0f, typed("-1"), nullptr, kUnitsRange, "-1"},
        {"38 nines", Mode::Units, english, 10.0f, typed(nines), nullptr, kUnitsRange,
         nines.c_str()},
        {"38 nines in percent", Mode::Percent, english, 10.0f, typed(nines), nullptr,
         kPercentRange},
        {"1e309", Mode::Units, english, 10.0f, typed("1e309"), nullptr, kUnitsRange, "1e309"},
        {"the full scale", Mode::Units, english, 10.0f, typed("10"), "V5=100.000000", nullptr},
        {"0 %", Mode::Percent, english, 10.0f, typed("0"), "V5=0.000000", nullptr},
        {"100 %", Mode::Percent, english, 10.0f, typed("100"), "V5=100.000000", nullptr},
        {"slider", Mode::Percent, english, 10.0f, sliderUp, "V5=99.900000", nullptr},
        {"typed, full scale 0", Mode::Units, english, 0.0f, typed("5"), nullptr, kNoRange, "5"},
        {"button, full scale 0", Mode::Units, english, 0.0f, button(40), nullptr, kNoRange},
        {"slider, full scale 0", Mode::Units, english, 0.0f, sliderUp, nullptr, nullptr},
        {"percent, full scale 0", Mode::Percent, english, 0.0f, button(40), "V5=40.000000",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QLocale::setDefault(c.locale);
        FullScaleFlow = c.fullScale;
        ShowIn(c.mode);
        const float before = SystemState.SetPoint;
        sim_->ClearReceived();
        messageBoxes_.clear();
        c.act();
        const std::string textAfter = EditBox()->toPlainText().toStdString();
        const std::vector<std::string> sent = SettledSetpoints(client);
        EXPECT_EQ(sent, c.sent ? std::vector<std::string>{c.sent} : std::vector<std::string>{});
        EXPECT_EQ(messageBoxes_,
                  c.told ? std::vector<std::string>{c.told} : std::vector<std::string>{});
        if (c.kept != nullptr) {
            EXPECT_EQ(textAfter, c.kept);
        }
        FullScaleFlow = 10.0f;
        WaitForSetpoint(c.sent ? static_cast<float>(std::strtod(c.sent + 3, nullptr)) : before);
    }

    // The socket: the same rule and the same reasons.
    struct SocketCase {
        const char* name;
        std::string request;
        float fullScale;
        const char* sent;
        const char* error;  // null when accepted
    };
    const SocketCase socketCases[] = {
        {"no value", R"({"op":"setpoint"})", 10.0f, nullptr,
         "setpoint takes a number as \"value\" (gas units) or \"percent\""},
        {"letters", R"({"op":"setpoint","value":"xyz"})", 10.0f, nullptr,
         "setpoint takes a number as \"value\" (gas units) or \"percent\""},
        {"1,500", R"({"op":"setpoint","value":"1,500"})", 10.0f, nullptr,
         "setpoint takes a number as \"value\" (gas units) or \"percent\""},
        {"150 %", R"({"op":"setpoint","percent":150})", 10.0f, nullptr,
         "The setpoint must be between 0 and 100 %."},
        {"15 SLM", R"({"op":"setpoint","value":15})", 10.0f, nullptr,
         "The setpoint must be between 0 and 10.00 SLM."},
        {"-1", R"({"op":"setpoint","value":-1})", 10.0f, nullptr,
         "The setpoint must be between 0 and 10.00 SLM."},
        {"38 nines", R"({"op":"setpoint","value":)" + nines + "}", 10.0f, nullptr,
         "The setpoint must be between 0 and 10.00 SLM."},
        {"both", R"({"op":"setpoint","value":1,"percent":10})", 10.0f, nullptr,
         "setpoint takes \"value\" (gas units) or \"percent\", not both"},
        {"full scale 0", R"({"op":"setpoint","value":5})", 0.0f, nullptr,
         "The setpoint cannot be taken in SLM: the full scale is not known. Give it in percent."},
        {"5 SLM", R"({"op":"setpoint","value":5})", 10.0f, "V5=50.000000", nullptr},
        {"0 %", R"({"op":"setpoint","percent":0})", 10.0f, "V5=0.000000", nullptr},
        {"100 %", R"({"op":"setpoint","percent":100})", 10.0f, "V5=100.000000", nullptr},
        // The same setpoint again is sent again: the reply says the instrument took it.
        {"10 SLM", R"({"op":"setpoint","value":10.0})", 10.0f, "V5=100.000000", nullptr},
    };
    for (const SocketCase& c : socketCases) {
        SCOPED_TRACE(c.name);
        FullScaleFlow = c.fullScale;
        const float before = SystemState.SetPoint;
        sim_->ClearReceived();
        ASSERT_TRUE(client.Send(c.request + "\n"));
        const QJsonObject reply = client.NextReply();
        const std::vector<std::string> sent = SettledSetpoints(client);
        if (c.error != nullptr) {
            EXPECT_EQ(reply.value("ok"), false);
            EXPECT_EQ(reply.value("error").toString().toStdString(), c.error);
        } else {
            EXPECT_EQ(reply.value("ok"), true);
        }
        EXPECT_EQ(sent, c.sent ? std::vector<std::string>{c.sent} : std::vector<std::string>{});
        FullScaleFlow = 10.0f;
        WaitForSetpoint(c.sent ? static_cast<float>(std::strtod(c.sent + 3, nullptr)) : before);
    }
    // A number too large for a double is no setpoint either.
    sim_->ClearReceived();
    ASSERT_TRUE(client.Send("{\"op\":\"setpoint\",\"value\":1e309}\n"));
    EXPECT_EQ(client.NextReply().value("ok"), false);
    EXPECT_TRUE(SettledSetpoints(client).empty());
}

// Times the board states as they reach the main window: the window's own poll.
class BoardStateClock : public QObject {
  public:
    explicit BoardStateClock(QObject* window) : window_(window) {
        clock_.start();
        window_->installEventFilter(this);
    }
    ~BoardStateClock() override { window_->removeEventFilter(this); }
    BoardStateClock(const BoardStateClock&) = delete;
    BoardStateClock& operator=(const BoardStateClock&) = delete;

    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        const PostedMessageEvent* posted = AsPostedMessage(event);
        if (posted != nullptr && posted->Message == MSG_BOARD_STATE_REPLY) {
            const qint64 now = clock_.elapsed();
            longestGapMs_ = std::max(longestGapMs_, now - lastMs_);
            lastMs_ = now;
        }
        return false;
    }

    // The longest time without a board state, up to now.
    qint64 LongestGapMs() const { return std::max(longestGapMs_, clock_.elapsed() - lastMs_); }

  private:
    QObject* window_;
    QElapsedTimer clock_;
    qint64 lastMs_ = 0;
    qint64 longestGapMs_ = 0;
};

std::string SetpointCommand(double percent) {
    char text[64];
    std::snprintf(text, sizeof text, "V5=%f", percent);
    return text;
}

// One client floods commands far faster than the instrument answers while another sets
// setpoints: each setpoint the socket confirms reaches the instrument, the window keeps polling,
// every flooded request gets a reply (done or busy), and the server holds nothing afterwards.
TEST_F(ControlSocketTest, AFloodOfCommandsNeitherSwallowsSetpointsNorStopsThePolls) {
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    ControlClient flooder(ControlSocketPath());
    ControlClient setter(ControlSocketPath());
    ASSERT_TRUE(flooder.Connected() && setter.Connected());
    ASSERT_EQ(setter.Ask({{"op", "command"}, {"text", "V13"}}).value("ok"), true);
    sim_->ClearReceived();

    const std::string request = "{\"op\":\"command\",\"text\":\"V13\"}\n";
    std::string burst;
    for (int i = 0; i < 20; ++i) {
        burst += request;
    }
    long flooded = 0;
    long done = 0;
    long busy = 0;
    ControlBacklog peak;
    const auto takeFloodReplies = [&] {
        for (QJsonObject reply; flooder.TryReply(&reply);) {
            if (reply.value("ok") == true && reply.value("reply") == "10.000000") {
                ++done;
            } else if (reply.value("error").toString().startsWith("busy: ")) {
                ++busy;
            } else {
                ADD_FAILURE() << QJsonDocument(reply).toJson().toStdString();
            }
        }
    };
    std::string unsent;
    const auto flood = [&] {
        if (unsent.empty()) {
            unsent = burst;
        }
        const size_t taken = flooder.SendNow(unsent);
        flooded += std::count(unsent.begin(), unsent.begin() + static_cast<long>(taken), '\n');
        unsent.erase(0, taken);
        takeFloodReplies();
        const ControlBacklog now = ControlServerBacklog();
        peak.Requests = std::max(peak.Requests, now.Requests);
        peak.Bytes = std::max(peak.Bytes, now.Bytes);
    };

    BoardStateClock polls(window_);
    struct Row {
        double percent;
        bool ok;
        std::string error;
    };
    std::vector<Row> rows;
    for (int i = 0; i < 10; ++i) {
        const double percent = 10.0 + 5.0 * i;
        ASSERT_TRUE(setter.Send(
            QJsonDocument(QJsonObject{{"op", "setpoint"}, {"percent", percent}, {"id", i}})
                .toJson(QJsonDocument::Compact)
                .toStdString() +
            "\n"));
        QJsonObject reply;
        ASSERT_TRUE(PumpUntil(
            [&] {
                flood();
                return setter.TryReply(&reply);
            },
            kReplyTimeoutMs));
        EXPECT_EQ(reply.value("id"), i);
        rows.push_back(
            {percent, reply.value("ok") == true, reply.value("error").toString().toStdString()});
        // The flood goes on between setpoints: some thousands of requests in all.
        const long before = flooded;
        ASSERT_TRUE(PumpUntil(
            [&] {
                flood();
                return flooded >= before + 300;
            },
            kReplyTimeoutMs));
    }
    const qint64 longestGapMs = polls.LongestGapMs();
    // Every flooded request is answered, the instrument took every one answered as done.
    EXPECT_TRUE(PumpUntil(
        [&] {
            takeFloodReplies();
            return done + busy == flooded;
        },
        kReplyTimeoutMs))
        << done << " + " << busy << " of " << flooded;
    EXPECT_TRUE(PumpUntil([] { return ControlServerBacklog().Requests == 0; }, kReplyTimeoutMs));

    const auto received = sim_->ReceivedCommands();
    const auto count = [&](const std::string& command) {
        return std::count(received.begin(), received.end(), command);
    };
    for (const Row& row : rows) {
        const std::string command = SetpointCommand(row.percent);
        SCOPED_TRACE(command);
        // Either it reached the instrument or the client was told it did not; here, all did.
        EXPECT_TRUE(row.ok) << row.error;
        EXPECT_EQ(count(command), row.ok ? 1 : 0);
    }
    EXPECT_EQ(count("V13"), done);
    EXPECT_GT(busy, 0) << "the flood never outran the instrument";
    EXPECT_LT(longestGapMs, 1000);
    EXPECT_LT(peak.Bytes, size_t{2} << 20);
    EXPECT_EQ(ControlServerBacklog().Bytes, 0u);
    std::printf(
        "flood: %ld requests, %ld done, %ld busy; longest poll gap %lld ms; peak backlog "
        "%zu requests, %zu bytes\n",
        flooded, done, busy, static_cast<long long>(longestGapMs), peak.Requests, peak.Bytes);
}

// Many clients at once: each has its commands answered, while their commands together hold only
// a few places of the request queue, so the window's polls are never far behind.
TEST_F(ControlSocketTest, ManyClientsShareAFewPlacesOfTheRequestQueue) {
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    constexpr int kClients = 30;
    constexpr int kEach = 2;
    std::vector<std::unique_ptr<ControlClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<ControlClient>(ControlSocketPath()));
        ASSERT_TRUE(clients.back()->Connected());
        ASSERT_TRUE(clients.back()->SendNow("{\"op\":\"command\",\"text\":\"V13\"}\n"
                                            "{\"op\":\"command\",\"text\":\"V13\"}\n") > 0);
    }
    uint32_t mostQueued = 0;
    int answered = 0;
    EXPECT_TRUE(PumpUntil(
        [&] {
            mostQueued = std::max(mostQueued, QueuedThreadMsgCount());
            for (auto& client : clients) {
                for (QJsonObject reply; client->TryReply(&reply); ++answered) {
                    EXPECT_EQ(reply.value("reply"), "10.000000");
                }
            }
            return answered == kClients * kEach;
        },
        kReplyTimeoutMs))
        << answered;
    // The socket's 16 and one state poll's few requests.
    EXPECT_LE(mostQueued, 16u + 4u);
}

// Two clients whose requests take turns in the request queue: each reply reaches the client
// that asked, for the request it answers, whether a raw command or a setpoint.
TEST_F(ControlSocketTest, TwoInterleavedClientsEachGetTheirOwnReplies) {
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    sim_->SetRegister("S30", "23");
    ControlClient commands(ControlSocketPath());
    ControlClient setpoints(ControlSocketPath());
    ASSERT_TRUE(commands.Connected());
    ASSERT_TRUE(setpoints.Connected());
    constexpr int kEach = 3;
    const char* const asked[kEach] = {"V13", "S30", "V13"};
    const char* const answers[kEach] = {"10.000000", "23", "10.000000"};
    const double percents[kEach] = {10.0, 20.0, 30.0};
    std::string commandLines;
    std::string setpointLines;
    for (int i = 0; i < kEach; ++i) {
        commandLines += std::string("{\"op\":\"command\",\"text\":\"") + asked[i] +
                        "\",\"id\":\"c" + std::to_string(i) + "\"}\n";
        setpointLines += "{\"op\":\"setpoint\",\"percent\":" + std::to_string(percents[i]) +
                         ",\"id\":\"s" + std::to_string(i) + "\"}\n";
    }
    ASSERT_TRUE(commands.Send(commandLines));
    ASSERT_TRUE(setpoints.Send(setpointLines));

    // Each connection has one request at the instrument at a time: the replies come in order.
    for (int i = 0; i < kEach; ++i) {
        SCOPED_TRACE(i);
        const QJsonObject command = commands.NextReply();
        EXPECT_EQ(command.value("id"), QString("c%1").arg(i));
        EXPECT_EQ(command.value("ok"), true);
        EXPECT_EQ(command.value("reply"), answers[i]);
        EXPECT_FALSE(command.contains("setpoint_percent"));
        const QJsonObject setpoint = setpoints.NextReply();
        EXPECT_EQ(setpoint.value("id"), QString("s%1").arg(i));
        EXPECT_EQ(setpoint.value("ok"), true);
        EXPECT_EQ(setpoint.value("setpoint_percent"), percents[i]);
        EXPECT_FALSE(setpoint.contains("reply"));
    }
    // Every request reached the instrument once.
    const auto received = sim_->ReceivedCommands();
    const auto sent = std::count_if(received.begin(), received.end(), [](const std::string& c) {
        return c == "V13" || c == "S30" || c.rfind("V5=", 0) == 0;
    });
    EXPECT_EQ(sent, 2 * kEach);
}

// A setpoint typed as a raw command obeys the setpoint rule and goes out as the setpoint path
// writes it; a command that would change the link's rate, line end or reply form never leaves.
TEST_F(ControlSocketTest, RawSetpointsObeyTheRuleAndTheLinkSettingsAreRefused) {
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    ControlClient client(ControlSocketPath());
    constexpr const char* kRange = "The setpoint must be between 0 and 100 %.";
    constexpr const char* kNotANumber = "V5= takes the setpoint in percent as a decimal number";
    constexpr const char* kNotAllowed =
        "Command Not Allowed: it changes the link's rate, line end "
        "or replies";
    constexpr const char* kControl = "Command Not Allowed: it carries a control character";
    struct Case {
        const char* text;
        const char* error;  // null when it goes out
        const char* sent;   // what the instrument receives, when it goes out
    };
    const Case cases[] = {
        {"V5=1000000000", kRange, nullptr},
        {"V5=-5", kRange, nullptr},
        {"v5 = 150", kRange, nullptr},
        {"V5=1e309", kRange, nullptr},
        {"V5=100.001", kRange, nullptr},
        {"V5=abc", kNotANumber, nullptr},
        {"V5=0x10", kNotANumber, nullptr},
        {"V5=inf", kNotANumber, nullptr},
        {"V5=nan", kNotANumber, nullptr},
        {"V5=", kNotANumber, nullptr},
        {"V5=1,5", kNotANumber, nullptr},
        {"~BAUD=9600", kNotAllowed, nullptr},
        {"~baud=9600", kNotAllowed, nullptr},
        {"   ~BAUD=9600", kNotAllowed, nullptr},
        {"~BAUD =9600", kNotAllowed, nullptr},
        {"~SNLC=A", kNotAllowed, nullptr},
        {"~snlc=0x0A", kNotAllowed, nullptr},
        {"   S65=A", kNotAllowed, nullptr},
        {"\ts65 =0x0A", kControl, nullptr},
        {"S112=1", kNotAllowed, nullptr},
        {"S1\u20AC", "Command Not Allowed: it holds a character the instrument has no byte for",
         nullptr},
        {"V5=25", nullptr, "V5=25.000000"},
        {" v5 = 12.5 ", nullptr, "V5=12.500000"},
        {"V5=100.0000001", nullptr, "V5=100.000000"},
        {"V5=0", nullptr, "V5=0.000000"},
        {"V5", nullptr, "V5"},
        {"S65", nullptr, "S65"},
        {"~BAUD", nullptr, "~BAUD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        sim_->ClearReceived();
        const QJsonObject reply = client.Ask({{"op", "command"}, {"text", c.text}});
        // A command queued after it tells when everything before it has been carried out.
        ASSERT_EQ(client.Ask({{"op", "command"}, {"text", "V13"}}).value("ok"), true);
        std::vector<std::string> received = sim_->ReceivedCommands();
        std::erase_if(received, [](const std::string& command) {
            return command == "V13" || command == "S2" || command == "V1" || command == "V2" ||
                   command == "~GLSV" || command == "~GAFV";
        });
        if (c.error != nullptr) {
            EXPECT_EQ(reply.value("ok"), false);
            EXPECT_EQ(reply.value("error").toString().toStdString(), c.error);
            EXPECT_EQ(received, std::vector<std::string>{});
        } else {
            EXPECT_EQ(reply.value("ok"), true);
            EXPECT_TRUE(reply.contains("reply"));
            EXPECT_EQ(received, std::vector<std::string>{c.sent});
        }
    }
    // The link is as the front end set it.
    EXPECT_EQ(sim_->CurrentBaud(), 115200u);
    EXPECT_EQ(sim_->LineEnd(), 0x0D0Au);
    EXPECT_EQ(client.Ask({{"op", "state"}}).value("state").toObject().value("connection"),
              "connected");
}

// The edges of the protocol, each as the raw line a script writes and the raw reply it reads.
TEST_F(ControlSocketTest, ProtocolEdgesAreRefusedClearlyAndIdsComeBackExactly) {
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    ControlClient client(ControlSocketPath());
    constexpr const char* kInterval =
        "watch takes \"interval_ms\" as a whole number from 50 to 86400000";
    struct Case {
        const char* name;
        std::string request;
        bool ok;
        std::string error;     // when refused
        std::string contains;  // in the raw reply line
    };
    const Case cases[] = {
        {"duplicate op", R"({"op":"state","op":"setpoint"})", false,
         R"(a request gives each key once: "op" is given twice)", ""},
        {"duplicate escaped", R"({"op":"state","\u006fp":"setpoint","id":3})", false,
         R"(a request gives each key once: "op" is given twice)", R"("id":3)"},
        {"duplicate percent", R"({"op":"setpoint","percent":10,"percent":20})", false,
         R"(a request gives each key once: "percent" is given twice)", ""},
        {"duplicate id", R"({"op":"state","id":1,"id":2})", false,
         R"(a request gives each key once: "id" is given twice)", ""},
        {"nested keys are the id's own", R"({"op":"state","id":{"a":1,"a":2}})", true, "",
         R"("id":{"a":1,"a":2})"},
        {"both percent and value", R"({"op":"setpoint","percent":10,"value":1})", false,
         R"(setpoint takes "value" (gas units) or "percent", not both)", ""},
        {"id above 2^53", R"({"op":"state","id":9007199254740993})", true, "",
         R"("id":9007199254740993})"},
        {"id of 64 bits", R"({"op":"fly","id":18446744073709551615})", false,
         "unknown op; ops are state, setpoint, command, watch", R"("id":18446744073709551615})"},
        {"id as written", R"({"op":"state", "id" : 1.50 })", true, "", R"("id":1.50})"},
        {"id string", R"({"id":"a\"b\u00e9","op":"state"})", true, "", R"("id":"a\"b\u00e9"})"},
        {"id null", R"({"op":"state","id":null})", true, "", R"("id":null})"},
        {"interval as text", R"({"op":"watch","interval_ms":"10"})", false, kInterval, ""},
        {"interval 50.5", R"({"op":"watch","interval_ms":50.5})", false, kInterval, ""},
        {"interval 49", R"({"op":"watch","interval_ms":49})", false, kInterval, ""},
        {"interval a day and 1 ms", R"({"op":"watch","interval_ms":86400001})", false, kInterval,
         ""},
        {"interval null", R"({"op":"watch","interval_ms":null})", false, kInterval, ""},
        {"interval 1e3", R"({"op":"watch","interval_ms":1e3})", true, "", R"("interval_ms":1000)"},
        {"interval a day", R"({"op":"watch","interval_ms":86400000})", true, "",
         R"("interval_ms":86400000)"},
        {"no interval", R"({"op":"watch"})", true, "", R"("interval_ms":1000)"},
        {"state version", R"({"op":"state"})", true, "", R"("version":4)"},
        // Every line is answered: a client never waits for a reply that does not come.
        {"empty line", "", false, "an empty line: a request is a JSON object on one line", ""},
        {"blank line", " \t\r", false, "an empty line: a request is a JSON object on one line", ""},
        {"number too large", R"({"op":"setpoint","percent":1e309})", false,
         "a number in the request is out of range: 1e309", ""},
        {"number too small", R"({"op":"state","id":-1e-400})", false,
         "a number in the request is out of range: -1e-400", ""},
        {"nested number too large", R"({"op":"watch","interval_ms":[-2E+999]})", false,
         "a number in the request is out of range: -2E+999", ""},
        {"not a number", R"({"op":"setpoint","percent":-})", false,
         "a request is a JSON object on one line", ""},
        {"just over 100 %", R"({"op":"setpoint","percent":100.0000001})", true, "",
         R"("setpoint_percent":100)"},
        {"over 100 %", R"({"op":"setpoint","percent":100.001})", false,
         "The setpoint must be between 0 and 100 %.", ""},
        {"just over the full scale", R"({"op":"setpoint","value":10.0000001})", true, "",
         R"("setpoint_percent":100)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(client.Send(c.request + "\n"));
        std::string line = client.NextLine();
        // A watch row may come between: the reply is the line without "op".
        while (line.find("\"op\":\"watch\"") != std::string::npos) {
            line = client.NextLine();
        }
        const QJsonObject reply = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        EXPECT_EQ(reply.value("ok"), c.ok) << line;
        EXPECT_EQ(reply.value("error").toString().toStdString(), c.error) << line;
        // Each of these is the request's own fault: trying it again cannot help.
        EXPECT_EQ(reply.value("kind").toString().toStdString(), c.ok ? "" : "refused") << line;
        EXPECT_NE(line.find(c.contains), std::string::npos) << line;
        EXPECT_EQ(line.find("at most 100"), std::string::npos) << line;
        if (c.contains.find("\"id\"") == std::string::npos) {
            EXPECT_EQ(line.find("\"id\""), std::string::npos) << line;
        }
    }
    EXPECT_TRUE(Received("V5=100.000000"));
    EXPECT_TRUE(NeverReceived("V5=20.000000"));
    EXPECT_TRUE(NeverReceived("V5=10.000000"));
}

}  // namespace
