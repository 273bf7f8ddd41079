#include "app/ControlServer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "app/AppState.h"
#include "app/InstrumentWatch.h"
#include "app/LegacyApp.h"
#include "link/CommandRule.h"
#include "platform/InstrumentText.h"
#include "platform/Logging.h"
#include "platform/Messages.h"
#include "platform/RuntimeFolder.h"
#include "worker/LinkHealthRecord.h"
#include "worker/SerialCmdQ.h"
#include "worker/WorkerThread.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kExpiryCheckMs = 1000;
constexpr int kRetryMs = 50;
constexpr mode_t kSocketMode = 0600;
// Raw commands of all clients together hold at most this many slots of the request queue.
constexpr int kMaxQueuedCommands = 16;
// The socket queues nothing while the request queue holds this many: the rest is the window's.
constexpr uint32_t kSocketQueueLimit = kQueueSlots - 200;
constexpr std::string_view kSetpointRegister = "V5";
constexpr const char* kNoReplyText = "no reply from the instrument";
constexpr const char* kNotConnectedText = "not connected to an instrument";
constexpr const char* kQueueFullText = "busy: the instrument's request queue is full; not sent";
constexpr const char* kWaitedTooLongText =
    "busy: the instrument's request queue had no room in time; not sent";

// The mode words as the main window uses them: it takes them from each board state of a current
// instrument, or from the valve configuration word of the legacy model.
QJsonObject BoardStateObject(const BoardState& state) {
    return QJsonObject{
        {"MeasurementWord", static_cast<qint64>(state.MeasurementWord)},
        {"Flow", state.Flow},
        {"SetPoint", state.SetPoint},
        {"Value3", state.Value3},
        {"Value4", state.Value4},
        {"Value5", state.Value5},
        {"Value6", state.Value6},
        {"TotalizedFlow", state.TotalizedFlow},
        {"ValveStatus", state.ValveStatus},
        {"StateWord", state.StateWord},
        {"AlarmBits", state.AlarmBits},
        {"ActiveGas", state.ActiveGas},
        {"ValveMode", MFC_Mode},
        {"SetpointMode", SetpointMode},
    };
}

// Polling an instrument, and not in the middle of getting it back after a line fault.
bool Serving() {
    return TryingToRecoverFromSerialError == 0 && WorkerRunIsCurrent() &&
           IsTimerRunning(MainWindowHandle, TIMER_STATE_POLL);
}

// Recovering in the reconnection's first seconds, lost once they are up, until the instrument
// answers again.
const char* ConnectionText() {
    if (TryingToRecoverFromSerialError != 0) {
        return "recovering";
    }
    if (Serving()) {
        return "connected";
    }
    return InstrumentWatchActive() ? "lost" : "not connected";
}

// Trying by itself to get its instrument back (nobody has chosen otherwise).
bool Watching() {
    return TryingToRecoverFromSerialError != 0 || InstrumentWatchActive();
}

// A number JSON can carry: NaN and infinities become null.
QJsonValue Number(double value) {
    return std::isfinite(value) ? QJsonValue(value) : QJsonValue();
}

// The link's health: counts over this run of the front end and the last error, if any.
QJsonObject LinkHealthObject() {
    const LinkHealthReport report = CurrentLinkHealth();
    const auto count = [](uint64_t value) { return QJsonValue(static_cast<qint64>(value)); };
    return QJsonObject{
        {"exchanges", count(report.Counters.Exchanges)},
        {"failed_reads", count(report.Counters.FailedReads)},
        {"checksum_errors", count(report.Counters.ChecksumErrors)},
        {"timeouts", count(report.Counters.Timeouts)},
        {"reconnections", count(report.Reconnections)},
        {"last_error", report.LastError.empty()
                           ? QJsonValue()
                           : QJsonValue(QString::fromStdString(report.LastError))},
        {"last_error_time",
         report.LastError.empty()
             ? QJsonValue()
             : QJsonValue(
                   QDateTime::fromSecsSinceEpoch(report.LastErrorTime).toString(Qt::ISODate))},
    };
}

QJsonObject StateObject() {
    const BoardState& state = SystemState;
    const double toUnits = static_cast<double>(FullScaleFlow) / 100.0;
    return QJsonObject{
        {"connection", ConnectionText()},
        {"watching", Watching()},
        {"port", QString::fromLocal8Bit(ThreadParams.PortName)},
        {"controller", ThisIsController != 0},
        {"gas", QString::fromLatin1(GasSymbol).trimmed()},
        {"units", QString::fromLatin1(GasUnits).trimmed()},
        {"full_scale", Number(FullScaleFlow)},
        {"flow_percent", Number(state.Flow)},
        {"flow", Number(state.Flow * toUnits)},
        {"setpoint_percent", Number(state.SetPoint)},
        {"setpoint", Number(state.SetPoint * toUnits)},
        {"board_state", BoardStateObject(state)},
        {"link", LinkHealthObject()},
    };
}

// The top-level members of a request that parsed as a JSON object, in their order: each key
// decoded, with the raw text of its value, so that a duplicate key can be told and an id repeated
// exactly as it was written.
struct Member {
    QString Key;
    QByteArray Value;
};

qsizetype SkipBlanks(const QByteArray& text, qsizetype at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r')) {
        ++at;
    }
    return at;
}

// Just past the JSON value that starts at `at`; the text is known to be valid.
qsizetype ValueEnd(const QByteArray& text, qsizetype at) {
    int depth = 0;
    bool inString = false;
    for (qsizetype i = at; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
                if (depth == 0) {
                    return i + 1;
                }
            }
            continue;
        }
        switch (c) {
            case '"':
                inString = true;
                break;
            case '{':
            case '[':
                ++depth;
                break;
            case '}':
            case ']':
                if (depth == 0) {
                    return i;  // the end of the object holding a bare value
                }
                if (--depth == 0) {
                    return i + 1;
                }
                break;
            case ',':
                if (depth == 0) {
                    return i;
                }
                break;
            default:
                break;
        }
    }
    return text.size();
}

std::vector<Member> TopLevelMembers(const QByteArray& object) {
    std::vector<Member> members;
    qsizetype at = object.indexOf('{') + 1;
    for (;;) {
        at = SkipBlanks(object, at);
        if (at >= object.size() || object[at] == '}') {
            return members;
        }
        if (object[at] == ',') {
            ++at;
            continue;
        }
        const qsizetype keyEnd = ValueEnd(object, at);
        const QByteArray key = object.mid(at, keyEnd - at);
        at = SkipBlanks(object, SkipBlanks(object, keyEnd) + 1);  // past the colon
        const qsizetype valueEnd = ValueEnd(object, at);
        members.push_back({QJsonDocument::fromJson("[" + key + "]").array().at(0).toString(),
                           object.mid(at, valueEnd - at).trimmed()});
        at = valueEnd;
    }
}

// A plain decimal number, blanks around it allowed: no hex, no "inf" or "nan", no separators.
std::optional<double> DecimalNumber(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())) != 0) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0) {
        text.remove_suffix(1);
    }
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    constexpr std::string_view kNumberChars = "0123456789.eE+-";
    if (text.empty() || text.find_first_not_of(kNumberChars) != std::string_view::npos ||
        text.find_first_of("0123456789") == std::string_view::npos) {
        return std::nullopt;
    }
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (end != text.data() + text.size()) {
        return std::nullopt;
    }
    if (error == std::errc::result_out_of_range) {
        return HUGE_VAL;  // beyond any range
    }
    return error == std::errc() ? std::optional<double>(value) : std::nullopt;
}

// The number that ends at `end`, where the JSON parser stopped at an illegal number, when it is
// one written correctly but beyond what a double holds (1e309, 1e-400); empty for anything else.
QByteArray OutOfRangeNumber(const QByteArray& line, qsizetype end) {
    constexpr std::string_view kNumberChars = "0123456789.eE+-";
    qsizetype start = std::clamp<qsizetype>(end, 0, line.size());
    end = start;
    while (start > 0 && kNumberChars.find(line[start - 1]) != std::string_view::npos) {
        --start;
    }
    const QByteArray number = line.mid(start, end - start);
    double value = 0.0;
    const char* first = number.constData();
    const char* last = first + number.size();
    const auto [stop, fault] = std::from_chars(first, last, value);
    constexpr qsizetype kLongestShown = 40;
    return stop == last && fault == std::errc::result_out_of_range ? number.left(kLongestShown)
                                                                   : QByteArray();
}

// A request for the instrument: a raw command, or a setpoint (the setpoint op, or "V5=" given
// as a command), which goes by the setpoint path.
struct Job {
    bool Setpoint = false;
    bool ReplyWithText = true;  // the command op's reply; else the setpoint op's
    double Percent = 0.0;
    QByteArray Command;  // with its carriage return
    QByteArray Id;       // the id's raw text, empty without one
    Clock::time_point Deadline;
};

struct Client {
    QLocalSocket* Socket = nullptr;
    QByteArray Input;
    QTimer* Watch = nullptr;
    bool Closing = false;  // refused: nothing more is read from it
    std::deque<Job> Waiting;
    uint32_t InHand = 0;  // the request id of its job in the queue and not yet answered
};

// A job in the request queue, kept under its request's id. The record stays until its reply
// message comes or its run ends, answered or not, so the server knows how much of the queue is
// its own; the reply text travels with the message, so nothing is kept to be written into.
struct Queued {
    uint32_t Run = 0;
    QPointer<QLocalSocket> Socket;
    Job Task;
    bool Answered = false;
};

class ControlServer : public QObject {
  public:
    ControlServer(WindowHandle mainWindow, std::string path)
        : mainWindow_(mainWindow), path_(std::move(path)) {
        connect(&server_, &QLocalServer::newConnection, this, &ControlServer::TakeClients);
        connect(&expiry_, &QTimer::timeout, this, &ControlServer::ExpireJobs);
        expiry_.start(kExpiryCheckMs);
        retry_.setSingleShot(true);
        connect(&retry_, &QTimer::timeout, this, &ControlServer::Dispatch);
    }
    ~ControlServer() override {
        server_.close();
        for (auto& [socket, client] : clients_) {
            socket->disconnect(this);
            socket->abort();
        }
    }

    bool Listen() {
        QLocalServer::removeServer(QString::fromStdString(path_));  // one left by a crash
        if (!server_.listen(QString::fromStdString(path_))) {
            return false;
        }
        // The folder is private already; the socket itself is for this user alone too.
        return ::chmod(path_.c_str(), kSocketMode) == 0;
    }

    const std::string& Path() const { return path_; }

    void CommandReplied(uint32_t id, bool answered, const std::string& text) {
        const auto it = queued_.find(id);
        if (it == queued_.end()) {
            return;
        }
        qCDebug(LogControl, "request %u %s", id, answered ? "answered" : "not answered");
        if (!it->second.Answered) {
            // A timed-out exchange still brings its reply message: it is no empty answer.
            const Job& job = it->second.Task;
            QJsonObject reply = Error(kControlNoReply, kNoReplyText);
            if (answered && job.ReplyWithText) {
                reply = {{"ok", true}, {"reply", QString::fromLatin1(text).trimmed()}};
            } else if (answered) {
                reply = {{"ok", true}, {"setpoint_percent", job.Percent}};
            }
            Reply(it->second.Socket, reply, job.Id);
        }
        Release(it);
        Dispatch();
    }

    ControlBacklog Backlog() const {
        ControlBacklog backlog;
        const auto add = [&backlog](const Job& job) {
            ++backlog.Requests;
            backlog.Bytes += sizeof job + static_cast<size_t>(job.Command.capacity()) +
                             static_cast<size_t>(job.Id.capacity());
        };
        for (const auto& [id, queued] : queued_) {
            add(queued.Task);
        }
        for (const auto& [socket, client] : clients_) {
            std::for_each(client.Waiting.begin(), client.Waiting.end(), add);
        }
        return backlog;
    }

  private:
    void TakeClients() {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            clients_[socket].Socket = socket;
            qCDebug(LogControl, "client connected");
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { Read(socket); });
            connect(socket, &QLocalSocket::disconnected, this, [this, socket] { Drop(socket); });
        }
    }

    void Drop(QLocalSocket* socket) {
        const auto it = clients_.find(socket);
        if (it == clients_.end()) {
            return;
        }
        // Later: the drop may come from inside the watch timer's own tick.
        if (QTimer* watch = it->second.Watch) {
            watch->stop();
            watch->deleteLater();
        }
        clients_.erase(it);  // what waited goes with it: nobody is left to answer
        socket->deleteLater();
    }

    void Read(QLocalSocket* socket) {
        const auto found = clients_.find(socket);
        if (found == clients_.end()) {
            return;  // dropped already; its last bytes are not wanted
        }
        Client& client = found->second;
        if (client.Closing) {
            socket->readAll();
            return;
        }
        client.Input += socket->readAll();
        for (qsizetype end; (end = client.Input.indexOf('\n')) >= 0;) {
            QByteArray line = client.Input.left(end);
            client.Input.remove(0, end + 1);
            if (line.size() > kControlMaxLineBytes) {
                RefuseLongLine(client);
                return;
            }
            if (line.endsWith('\r')) {
                line.chop(1);
            }
            Handle(client, line);
            if (!clients_.contains(socket)) {
                return;  // dropped while answering
            }
        }
        if (client.Input.size() > kControlMaxLineBytes) {
            RefuseLongLine(client);
        }
    }

    void RefuseLongLine(Client& client) {
        client.Closing = true;
        client.Input.clear();
        // Sending may drop the client (and its record) when it has stopped reading.
        QLocalSocket* socket = client.Socket;
        Reply(socket, Error(kControlRefused, "a request is one line of at most 4096 bytes"), {});
        if (clients_.contains(socket)) {
            socket->disconnectFromServer();
        }
    }

    void Handle(Client& client, const QByteArray& line) {
        // Every line is answered, an empty one too: a client must never wait for nothing.
        if (line.trimmed().isEmpty()) {
            Reply(client.Socket,
                  Error(kControlRefused, "an empty line: a request is a JSON object on one line"),
                  {});
            return;
        }
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        if (error.error == QJsonParseError::IllegalNumber) {
            if (const QByteArray number = OutOfRangeNumber(line, error.offset); !number.isEmpty()) {
                Reply(client.Socket,
                      Error(kControlRefused, "a number in the request is out of range: " +
                                                 QString::fromLatin1(number)),
                      {});
                return;
            }
        }
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            Reply(client.Socket, Error(kControlRefused, "a request is a JSON object on one line"),
                  {});
            return;
        }
        // The parser keeps the last of a repeated key: a request that names one twice is
        // refused rather than read in a way its writer may not have meant.
        QSet<QString> seen;
        QString repeated;
        QByteArray id;
        for (const Member& member : TopLevelMembers(line)) {
            if (seen.contains(member.Key) && repeated.isEmpty()) {
                repeated = member.Key;
            }
            seen.insert(member.Key);
            if (member.Key == "id") {
                id = member.Value;
            }
        }
        if (repeated == "id") {
            id.clear();  // which one to repeat is not known
        }
        if (!repeated.isEmpty()) {
            Reply(
                client.Socket,
                Error(
                    kControlRefused,
                    QString("a request gives each key once: \"%1\" is given twice").arg(repeated)),
                id);
            return;
        }
        const QJsonObject request = document.object();
        const QString op = request.value("op").toString();
        QLocalSocket* socket = client.Socket;
        if (op == "state") {
            Reply(socket,
                  {{"ok", true}, {"version", kControlProtocolVersion}, {"state", StateObject()}},
                  id);
        } else if (op == "setpoint") {
            const QJsonObject refused = QueueSetpoint(client, request, id);
            if (!refused.isEmpty()) {
                Reply(socket, refused, id);
            }
        } else if (op == "command") {
            const QJsonObject refused = QueueUserCommand(client, request, id);
            if (!refused.isEmpty()) {
                Reply(socket, refused, id);
            }
        } else if (op == "watch") {
            Reply(socket, StartWatch(client, request), id);
        } else {
            Reply(socket,
                  Error(kControlRefused, "unknown op; ops are state, setpoint, command, watch"),
                  id);
        }
    }

    // Empty when queued: the reply comes once the instrument has taken the setpoint.
    QJsonObject QueueSetpoint(Client& client, const QJsonObject& request, const QByteArray& id) {
        if (!Serving()) {
            return Error(kControlNotConnected, kNotConnectedText);
        }
        if (ThisIsController == 0) {
            return Error(kControlRefused, "the instrument is a meter: it has no setpoint");
        }
        const bool inPercent = request.contains("percent");
        if (inPercent && request.contains("value")) {
            return Error(kControlRefused,
                         "setpoint takes \"value\" (gas units) or \"percent\", not both");
        }
        const QJsonValue given = request.value(inPercent ? "percent" : "value");
        if (!given.isDouble()) {
            return Error(kControlRefused,
                         "setpoint takes a number as \"value\" (gas units) or \"percent\"");
        }
        const SetpointDecision decision =
            CheckSetpoint(given.toDouble(), inPercent, ActiveSetpointRange());
        if (!decision.Accepted) {
            return Error(kControlRefused, QString::fromStdString(decision.Reason));
        }
        Job job;
        job.Setpoint = true;
        job.ReplyWithText = false;
        job.Percent = decision.Percent;
        job.Id = id;
        return AddJob(client, std::move(job));
    }

    // Empty when queued: the reply comes with the instrument's answer.
    QJsonObject QueueUserCommand(Client& client, const QJsonObject& request, const QByteArray& id) {
        const QJsonValue text = request.value("text");
        if (!text.isString()) {
            return Error(kControlRefused, "command takes its text as \"text\"");
        }
        const std::optional<QByteArray> instrumentBytes = ToInstrumentBytes(text.toString());
        if (!instrumentBytes) {
            return Error(kControlRefused, QString::fromLatin1(kNoByteForCharacter.data(),
                                                              kNoByteForCharacter.size()));
        }
        const QByteArray& command = *instrumentBytes;
        const std::string line = command.toStdString();
        if (const auto refusal = CommandRefusal(line)) {
            return Error(kControlRefused, QString::fromStdString(*refusal));
        }
        const CommandName name = ReadCommandName(line);
        if (command.size() + 2 > static_cast<qsizetype>(kQueueCommandSize)) {
            return Error(kControlRefused, "the command is too long");
        }
        if (!Serving()) {
            return Error(kControlNotConnected, kNotConnectedText);
        }
        Job job;
        job.Id = id;
        if (name.Write && name.Name == kSetpointRegister) {
            // The setpoint rule holds for a setpoint typed as a command too; what goes out is
            // the value it checked, in the setpoint's own form.
            const std::optional<double> percent = DecimalNumber(name.Value);
            if (!percent) {
                return Error(kControlRefused,
                             "V5= takes the setpoint in percent as a decimal number");
            }
            const SetpointDecision decision = CheckSetpoint(*percent, true, ActiveSetpointRange());
            if (!decision.Accepted) {
                return Error(kControlRefused, QString::fromStdString(decision.Reason));
            }
            job.Setpoint = true;
            job.Percent = decision.Percent;
        } else {
            job.Command = command + "\r";
        }
        return AddJob(client, std::move(job));
    }

    QJsonObject AddJob(Client& client, Job job) {
        if (client.Waiting.size() >= static_cast<size_t>(kControlMaxWaiting)) {
            return Error(kControlBusy,
                         QString("busy: %1 requests of this connection wait already; wait for "
                                 "their replies")
                             .arg(kControlMaxWaiting));
        }
        job.Deadline = Clock::now() + std::chrono::milliseconds(kControlReplyTimeoutMs);
        client.Waiting.push_back(std::move(job));
        Dispatch();
        return {};
    }

    // Hands each client's next job to the request queue, the clients in turn: one job of each
    // client at a time; raw commands hold at most a few slots between them, so that a flood
    // delays the window's polls and the setpoints by a few exchanges at most; and the last part
    // of the queue is always left to the window.
    void Dispatch() {
        ForgetEndedRun();
        std::vector<QLocalSocket*> turn;
        for (auto it = clients_.upper_bound(lastServed_); it != clients_.end(); ++it) {
            turn.push_back(it->first);
        }
        for (auto it = clients_.begin(); it != clients_.upper_bound(lastServed_); ++it) {
            turn.push_back(it->first);
        }
        for (QLocalSocket* socket : turn) {
            for (;;) {
                const auto found = clients_.find(socket);
                if (found == clients_.end()) {
                    break;  // dropped while answering
                }
                Client& client = found->second;
                if (client.InHand != 0 || client.Waiting.empty()) {
                    break;
                }
                if (!client.Waiting.front().Setpoint && QueuedCommands() >= kMaxQueuedCommands) {
                    break;
                }
                if (QueuedThreadMsgCount() >= kSocketQueueLimit) {
                    retry_.start(kRetryMs);
                    return;
                }
                Job job = std::move(client.Waiting.front());
                client.Waiting.pop_front();
                if (!Serving()) {
                    Reply(socket, Error(kControlNotConnected, kNotConnectedText), job.Id);
                    continue;
                }
                const uint32_t id =
                    job.Setpoint ? QueueSetpointNow(mainWindow_, static_cast<float>(job.Percent),
                                                    MSG_CONTROL_CMD_REPLY)
                                 : EnqueueThreadMsg(REQ_TEXT_COMMAND, job.Command.constData(),
                                                    MSG_CONTROL_CMD_REPLY, FMT_CARRIED, nullptr,
                                                    kUserCmdResultSize);
                if (id == 0) {
                    Reply(socket, Error(kControlBusy, kQueueFullText), job.Id);
                    continue;
                }
                // The command's text is not logged: it may carry the factory code.
                qCDebug(LogControl, "request %u queued: a %s", id,
                        job.Setpoint ? "setpoint" : "command");
                job.Deadline = Clock::now() + std::chrono::milliseconds(kControlReplyTimeoutMs);
                queued_[id] = Queued{CurrentWorkerRun(), socket, std::move(job), false};
                client.InHand = id;
                lastServed_ = socket;
                break;
            }
        }
    }

    int QueuedCommands() const {
        return static_cast<int>(std::count_if(
            queued_.begin(), queued_.end(), [](const auto& q) { return !q.second.Task.Setpoint; }));
    }

    // The client may have its next job taken once this one is answered or has timed out.
    void LetGo(uint32_t id, QLocalSocket* socket) {
        const auto client = clients_.find(socket);
        if (client != clients_.end() && client->second.InHand == id) {
            client->second.InHand = 0;
        }
    }

    void Release(std::map<uint32_t, Queued>::iterator it) {
        LetGo(it->first, it->second.Socket);
        queued_.erase(it);
    }

    // A stopped run's queue was emptied: its jobs will never be answered by the instrument.
    void ForgetEndedRun() {
        const uint32_t run = CurrentWorkerRun();
        for (auto it = queued_.begin(); it != queued_.end();) {
            if (it->second.Run == run) {
                ++it;
                continue;
            }
            if (!it->second.Answered) {
                Reply(it->second.Socket, Error(kControlNoReply, kNoReplyText), it->second.Task.Id);
            }
            const auto next = std::next(it);
            Release(it);
            it = next;
        }
    }

    void ExpireJobs() {
        ForgetEndedRun();
        const auto now = Clock::now();
        for (auto& [id, queued] : queued_) {
            if (!queued.Answered && now >= queued.Task.Deadline) {
                queued.Answered = true;
                LetGo(id, queued.Socket);
                Reply(queued.Socket, Error(kControlNoReply, kNoReplyText), queued.Task.Id);
            }
        }
        std::vector<QLocalSocket*> sockets;
        for (const auto& [socket, client] : clients_) {
            sockets.push_back(socket);
        }
        for (QLocalSocket* socket : sockets) {
            for (auto found = clients_.find(socket);
                 found != clients_.end() && !found->second.Waiting.empty() &&
                 now >= found->second.Waiting.front().Deadline;
                 found = clients_.find(socket)) {
                const QByteArray id = found->second.Waiting.front().Id;
                found->second.Waiting.pop_front();
                Reply(socket, Error(kControlBusy, kWaitedTooLongText), id);
            }
        }
        Dispatch();
    }

    QJsonObject StartWatch(Client& client, const QJsonObject& request) {
        int interval = kControlDefaultWatchMs;
        if (request.contains("interval_ms")) {
            const QJsonValue given = request.value("interval_ms");
            const double value = given.toDouble();
            if (!given.isDouble() || value != std::floor(value) || value < kControlMinWatchMs ||
                value > kControlMaxWatchMs) {
                return Error(kControlRefused,
                             "watch takes \"interval_ms\" as a whole number from 50 to 86400000");
            }
            interval = static_cast<int>(value);
        }
        if (client.Watch == nullptr) {
            client.Watch = new QTimer(this);
            QLocalSocket* socket = client.Socket;
            connect(client.Watch, &QTimer::timeout, this, [this, socket] {
                Send(socket, Line({{"op", "watch"}, {"state", StateObject()}}, {}));
            });
        }
        client.Watch->start(interval);
        return {{"ok", true}, {"interval_ms", interval}};
    }

    // An error reply: its kind (kControlRefused, ...) and its reason.
    static QJsonObject Error(const char* kind, const QString& text) {
        return {{"ok", false}, {"kind", kind}, {"error", text}};
    }

    // The reply as one line, the request's id repeated as it was written.
    static QByteArray Line(const QJsonObject& reply, const QByteArray& id) {
        QByteArray line = QJsonDocument(reply).toJson(QJsonDocument::Compact);
        if (!id.isEmpty()) {
            line.chop(1);  // the closing brace
            line += (reply.isEmpty() ? "\"id\":" : ",\"id\":") + id + "}";
        }
        return line + '\n';
    }

    void Reply(QLocalSocket* socket, const QJsonObject& reply, const QByteArray& id) {
        Send(socket, Line(reply, id));
    }

    // A client that does not read what it is sent is dropped rather than buffered for ever.
    void Send(QLocalSocket* socket, const QByteArray& line) {
        if (socket == nullptr || !clients_.contains(socket) ||
            socket->state() != QLocalSocket::ConnectedState) {
            return;
        }
        socket->write(line);
        if (socket->bytesToWrite() > kControlMaxUnsentBytes) {
            socket->abort();
        }
    }

    WindowHandle mainWindow_;
    std::string path_;
    QLocalServer server_;
    QTimer expiry_;
    QTimer retry_;
    std::map<QLocalSocket*, Client> clients_;
    QLocalSocket* lastServed_ = nullptr;
    std::map<uint32_t, Queued> queued_;
};

ControlServer* Server = nullptr;

}  // namespace

std::string ControlSocketFolder() {
    return PrivateRuntimeFolder(kControlSocketFolderName);
}

bool StartControlServer(WindowHandle mainWindow) {
    StopControlServer();
    const std::string folder = ControlSocketFolder();
    if (folder.empty()) {
        qCWarning(LogControl, "k740: no private runtime folder: the control socket is off");
        return false;
    }
    auto server = std::make_unique<ControlServer>(
        mainWindow,
        folder + "/" + kControlSocketPrefix + std::to_string(::getpid()) + kControlSocketSuffix);
    if (!server->Listen()) {
        qCWarning(LogControl, "k740: cannot listen on %s: the control socket is off",
                  server->Path().c_str());
        return false;
    }
    Server = server.release();
    return true;
}

void StopControlServer() {
    delete Server;
    Server = nullptr;
}

std::string ControlSocketPath() {
    return Server != nullptr ? Server->Path() : std::string();
}

void ControlCommandReplied(uint32_t id, bool answered, const std::string& text) {
    if (Server != nullptr) {
        Server->CommandReplied(id, answered, text);
    }
}

ControlBacklog ControlServerBacklog() {
    return Server != nullptr ? Server->Backlog() : ControlBacklog{};
}
