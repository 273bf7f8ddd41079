#include "app/ControlServer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <map>
#include <memory>

#include "app/AppState.h"
#include "app/LegacyApp.h"
#include "platform/Messages.h"
#include "platform/RuntimeFolder.h"
#include "windows/CmdWin.h"
#include "worker/SerialCmdQ.h"
#include "worker/WorkerThread.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kReplyCapacity = 5000;  // as much as the command window takes
constexpr int kExpiryCheckMs = 1000;
constexpr mode_t kSocketMode = 0600;
constexpr const char* kNoReplyText = "no reply from the instrument";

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

const char* ConnectionText() {
    if (TryingToRecoverFromSerialError != 0) {
        return "recovering";
    }
    return Serving() ? "connected" : "not connected";
}

// A number JSON can carry: NaN and infinities become null.
QJsonValue Number(double value) {
    return std::isfinite(value) ? QJsonValue(value) : QJsonValue();
}

QJsonObject StateObject() {
    const BoardState& state = SystemState;
    const double toUnits = static_cast<double>(FullScaleFlow) / 100.0;
    return QJsonObject{
        {"connection", ConnectionText()},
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
    };
}

struct Client {
    QLocalSocket* Socket = nullptr;
    QByteArray Input;
    QTimer* Watch = nullptr;
    bool Closing = false;  // refused: nothing more is read from it
};

// A command on its way to the instrument: its reply lands in Text when the worker's message is
// delivered. The text stays until that happens or until the run that carried it has ended, so
// that no delivery can write into freed memory; the client may have had its answer (a time-out)
// or have gone long before.
struct PendingCommand {
    uint32_t Run = 0;
    QPointer<QLocalSocket> Socket;
    QJsonValue Id;
    Clock::time_point Deadline;
    bool Answered = false;
    std::unique_ptr<char[]> Text;
};

class ControlServer : public QObject {
  public:
    ControlServer(WindowHandle mainWindow, std::string path)
        : mainWindow_(mainWindow), path_(std::move(path)) {
        connect(&server_, &QLocalServer::newConnection, this, &ControlServer::TakeClients);
        connect(&expiry_, &QTimer::timeout, this, &ControlServer::ExpireCommands);
        expiry_.start(kExpiryCheckMs);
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

    void CommandReplied(intptr_t destination, bool answered) {
        for (auto it = pending_.begin(); it != pending_.end(); ++it) {
            if (reinterpret_cast<intptr_t>(it->Text.get()) != destination) {
                continue;
            }
            if (!it->Answered) {
                // A timed-out exchange still brings its reply message: it is no empty answer.
                const QJsonObject reply =
                    answered ? QJsonObject{{"ok", true},
                                           {"reply", QString::fromLatin1(it->Text.get()).trimmed()}}
                             : Error(kNoReplyText);
                Send(it->Socket, WithId(reply, it->Id));
            }
            pending_.erase(it);
            return;
        }
    }

  private:
    void TakeClients() {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            clients_[socket].Socket = socket;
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
        clients_.erase(it);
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
        Send(socket, Error("a request is one line of at most 4096 bytes"));
        if (clients_.contains(socket)) {
            socket->disconnectFromServer();
        }
    }

    void Handle(Client& client, const QByteArray& line) {
        if (line.trimmed().isEmpty()) {
            return;
        }
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            Send(client.Socket, Error("a request is a JSON object on one line"));
            return;
        }
        const QJsonObject request = document.object();
        const QJsonValue id = request.value("id");
        const QString op = request.value("op").toString();
        if (op == "state") {
            Send(client.Socket, WithId({{"ok", true}, {"state", StateObject()}}, id));
        } else if (op == "setpoint") {
            Send(client.Socket, WithId(SetSetpoint(request), id));
        } else if (op == "command") {
            const QJsonObject refused = QueueUserCommand(client, request, id);
            if (!refused.isEmpty()) {
                Send(client.Socket, WithId(refused, id));
            }
        } else if (op == "watch") {
            Send(client.Socket, WithId(StartWatch(client, request), id));
        } else {
            Send(client.Socket,
                 WithId(Error("unknown op; ops are state, setpoint, command, watch"), id));
        }
    }

    // The setpoint window's path: the main window takes the percentage and sends it after its
    // one-shot delay, and every display follows when the instrument reports it back.
    QJsonObject SetSetpoint(const QJsonObject& request) {
        if (!Serving()) {
            return Error("not connected to an instrument");
        }
        if (ThisIsController == 0) {
            return Error("the instrument is a meter: it has no setpoint");
        }
        const bool inPercent = request.contains("percent");
        if (inPercent && request.contains("value")) {
            return Error("setpoint takes \"value\" (gas units) or \"percent\", not both");
        }
        const QJsonValue given = request.value(inPercent ? "percent" : "value");
        if (!given.isDouble()) {
            return Error("setpoint takes a number as \"value\" (gas units) or \"percent\"");
        }
        const SetpointDecision decision =
            CheckSetpoint(given.toDouble(), inPercent, ActiveSetpointRange());
        if (!decision.Accepted) {
            return Error(QString::fromStdString(decision.Reason));
        }
        const double percent = decision.Percent;
        PostMessage(mainWindow_, MSG_SETPOINT_CHANGED, 0,
                    FloatToLParam(static_cast<float>(percent)));
        return {{"ok", true}, {"setpoint_percent", percent}};
    }

    // Empty when queued: the reply comes with the instrument's answer.
    QJsonObject QueueUserCommand(Client& client, const QJsonObject& request, const QJsonValue& id) {
        const QJsonValue text = request.value("text");
        if (!text.isString()) {
            return Error("command takes its text as \"text\"");
        }
        const QByteArray command = text.toString().toLatin1();
        if (IsCommandRefused(command.toStdString()) || command.contains('\r') ||
            command.contains('\n') || command.contains('\0')) {
            return Error(QString::fromLatin1(kCmdNotAllowed).trimmed());
        }
        if (command.size() + 2 > static_cast<qsizetype>(kQueueCommandSize)) {
            return Error("the command is too long");
        }
        if (!Serving()) {
            return Error("not connected to an instrument");
        }
        PendingCommand pending;
        pending.Run = CurrentWorkerRun();
        pending.Socket = client.Socket;
        pending.Id = id;
        pending.Deadline = Clock::now() + std::chrono::milliseconds(kControlReplyTimeoutMs);
        pending.Text = std::make_unique<char[]>(kReplyCapacity);
        EnqueueThreadMsg(REQ_TEXT_COMMAND, (command + "\r").constData(), MSG_CONTROL_CMD_REPLY,
                         FMT_TEXT, pending.Text.get(), kReplyCapacity);
        pending_.push_back(std::move(pending));
        return {};
    }

    QJsonObject StartWatch(Client& client, const QJsonObject& request) {
        const int interval = request.value("interval_ms").toInt(1000);
        if (interval < kControlMinWatchMs || interval > kControlMaxWatchMs) {
            return Error("watch takes \"interval_ms\" from 50 to 86400000");
        }
        if (client.Watch == nullptr) {
            client.Watch = new QTimer(this);
            QLocalSocket* socket = client.Socket;
            connect(client.Watch, &QTimer::timeout, this, [this, socket] {
                Send(socket, {{"op", "watch"}, {"state", StateObject()}});
            });
        }
        client.Watch->start(interval);
        return {{"ok", true}, {"interval_ms", interval}};
    }

    void ExpireCommands() {
        const auto now = Clock::now();
        const uint32_t run = CurrentWorkerRun();
        for (auto it = pending_.begin(); it != pending_.end();) {
            const bool runEnded = it->Run != run;
            if (!it->Answered && (runEnded || now >= it->Deadline)) {
                Send(it->Socket, WithId(Error(kNoReplyText), it->Id));
                it->Answered = true;
            }
            it = runEnded ? pending_.erase(it) : std::next(it);
        }
    }

    static QJsonObject Error(const QString& text) { return {{"ok", false}, {"error", text}}; }

    static QJsonObject WithId(QJsonObject reply, const QJsonValue& id) {
        if (!id.isUndefined()) {
            reply.insert("id", id);
        }
        return reply;
    }

    // A client that does not read what it is sent is dropped rather than buffered for ever.
    void Send(QLocalSocket* socket, const QJsonObject& message) {
        if (socket == nullptr || !clients_.contains(socket) ||
            socket->state() != QLocalSocket::ConnectedState) {
            return;
        }
        socket->write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
        if (socket->bytesToWrite() > kControlMaxUnsentBytes) {
            socket->abort();
        }
    }

    WindowHandle mainWindow_;
    std::string path_;
    QLocalServer server_;
    QTimer expiry_;
    std::map<QLocalSocket*, Client> clients_;
    std::list<PendingCommand> pending_;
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
        std::fprintf(stderr, "k740: no private runtime folder: the control socket is off\n");
        return false;
    }
    auto server = std::make_unique<ControlServer>(
        mainWindow,
        folder + "/" + kControlSocketPrefix + std::to_string(::getpid()) + kControlSocketSuffix);
    if (!server->Listen()) {
        std::fprintf(stderr, "k740: cannot listen on %s: the control socket is off\n",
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

void ControlCommandReplied(intptr_t destination, bool answered) {
    if (Server != nullptr) {
        Server->CommandReplied(destination, answered);
    }
}
