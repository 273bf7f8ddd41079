#include "ctl/AppClient.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QJsonDocument>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

#include "app/ControlProtocol.h"
#include "ctl/StopSignals.h"
#include "platform/RuntimeFolder.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kAppTarget = "app";
// A front end's socket named by its path: one forwarded from another machine, for instance.
constexpr std::string_view kSocketTarget = "unix:";
// A request that waits for the instrument: the front end's own time-out for it, and more.
constexpr int kInstrumentReplyTimeoutMs = kControlReplyTimeoutMs + 5000;
// A request the front end answers by itself: a front end that takes longer is stopped or hung.
constexpr int kFrontEndReplyTimeoutMs = 5000;
constexpr int kSignalCheckMs = 100;
// A line fault shows as "recovering" within this time (the worker gives up on a silent reply
// within 2 s): a setpoint taken that long without one was not lost with the worker's queue.
constexpr auto kSettleTime = std::chrono::seconds(3);
constexpr auto kSettleCheck = std::chrono::milliseconds(200);

// The sockets of the user's running front ends, sorted.
std::vector<std::string> FrontEndSockets() {
    std::vector<std::string> paths;
    const std::string folder = PrivateRuntimeFolder(kControlSocketFolderName);
    DIR* directory = folder.empty() ? nullptr : ::opendir(folder.c_str());
    if (directory == nullptr) {
        return paths;
    }
    while (const dirent* entry = ::readdir(directory)) {
        const std::string name = entry->d_name;
        if (name.starts_with(kControlSocketPrefix) && name.ends_with(kControlSocketSuffix)) {
            paths.push_back(folder + "/" + name);
        }
    }
    ::closedir(directory);
    std::sort(paths.begin(), paths.end());
    return paths;
}

// A socket whose front end has ended without removing it (it was killed): nothing listens on
// it, and the process its name gives is no more. Removed, so that it is not tried again.
void RemoveIfStale(const std::string& path) {
    struct stat status {};
    const std::string name = path.substr(path.rfind('/') + 1);
    const std::string number = name.substr(
        std::strlen(kControlSocketPrefix),
        name.size() - std::strlen(kControlSocketPrefix) - std::strlen(kControlSocketSuffix));
    char* end = nullptr;
    const long pid = std::strtol(number.c_str(), &end, 10);
    if (::lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode) && !number.empty() &&
        *end == '\0' && pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
        ::unlink(path.c_str());
    }
}

// A port named on the command line matches the front end's port by its path or its /dev name.
bool SamePort(const std::string& named, const std::string& held) {
    return named == held || "/dev/" + named == held || named == "/dev/" + held;
}

}  // namespace

bool IsAppTarget(const std::string& target) {
    return target == kAppTarget || target.starts_with(std::string(kAppTarget) + ":") ||
           target.starts_with(kSocketTarget);
}

AppClient::~AppClient() {
    Close();
}

int AppClient::ConnectTo(const std::string& path) {
    Close();
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd_ < 0 || path.size() >= sizeof address.sun_path) {
        Close();
        return ENAMETOOLONG;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        Close();
        return error;
    }
    path_ = path;
    givenUp_ = Loss::None;
    return 0;
}

void AppClient::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = -1;
    input_.clear();
}

void AppClient::GiveUp(Loss why) {
    Close();
    givenUp_ = why;
}

bool AppClient::ConnectToSocket(const std::string& path, std::string* error) {
    if (path.empty()) {
        *error = "unix: names no socket (unix:PATH)";
        return false;
    }
    if (const int refused = ConnectTo(path); refused != 0) {
        *error = "cannot reach a front end at " + path + ": " + std::strerror(refused);
        return false;
    }
    if (Ask({{"op", "state"}}).value("state").toObject().isEmpty()) {
        *error = "the front end at " + path + " does not answer";
        return false;
    }
    return true;
}

bool AppClient::Connect(const std::string& target, std::string* error) {
    if (target.starts_with(kSocketTarget)) {
        return ConnectToSocket(target.substr(kSocketTarget.size()), error);
    }
    const std::string port =
        target.size() > std::strlen(kAppTarget) ? target.substr(std::strlen(kAppTarget) + 1) : "";
    std::vector<std::string> live;
    std::vector<std::string> ports;
    std::vector<std::string> silent;
    for (const std::string& path : FrontEndSockets()) {
        if (const int refused = ConnectTo(path); refused != 0) {
            if (refused == ECONNREFUSED) {
                RemoveIfStale(path);
            }
            continue;
        }
        const QJsonObject state = Ask({{"op", "state"}}).value("state").toObject();
        if (state.isEmpty()) {
            silent.push_back(path);
            continue;
        }
        const QString held = state.value("port").toString();
        if (!port.empty() && SamePort(port, held.toStdString())) {
            return true;
        }
        live.push_back(path);
        ports.push_back(held.isEmpty() ? "no port" : held.toStdString());
    }
    if (port.empty() && live.size() == 1) {
        if (ConnectTo(live.front()) == 0) {
            return true;
        }
        *error = "the front end at " + live.front() + " went away";
        return false;
    }
    if (live.empty() && !silent.empty()) {
        *error = "the front end at " + silent.front() + " does not answer";
    } else if (live.empty()) {
        *error = "no running front end (k740) found";
    } else if (!port.empty()) {
        *error = "no running front end holds " + port;
    } else {
        *error = std::to_string(live.size()) + " front ends are running; name one with app:PORT (";
        for (size_t i = 0; i < ports.size(); ++i) {
            *error += (i == 0 ? "" : ", ") + ports[i];
        }
        *error += ")";
    }
    return false;
}

AppClient::Wait AppClient::WaitReadable(Clock::time_point deadline, bool stopOnSignal) {
    for (;;) {
        if (stopOnSignal && StopSignalPending()) {
            return Wait::Stopped;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return Wait::TimedOut;
        }
        pollfd ready{fd_, POLLIN, 0};
        const int n = ::poll(&ready, 1, static_cast<int>(std::min<long>(left, kSignalCheckMs)));
        if (n > 0) {
            return Wait::Readable;
        }
        if (n < 0 && errno != EINTR) {
            return Wait::Gone;
        }
    }
}

bool AppClient::ReceiveMore() {
    char buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
        return false;
    }
    input_.append(buffer, static_cast<size_t>(n));
    return true;
}

bool AppClient::TakeLine(std::string* line) {
    const size_t end = input_.find('\n');
    if (end == std::string::npos) {
        return false;
    }
    *line = input_.substr(0, end);
    input_.erase(0, end + 1);
    return true;
}

QJsonObject AppClient::Ask(const QJsonObject& request) {
    if (fd_ < 0) {
        return {};
    }
    const QByteArray bytes = QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n';
    for (qsizetype sent = 0; sent < bytes.size();) {
        const ssize_t n = ::send(fd_, bytes.constData() + sent,
                                 static_cast<size_t>(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0 && errno != EINTR) {
            GiveUp(Loss::Exited);  // the front end closed its end (EPIPE, ECONNRESET)
            return {};
        }
        sent += std::max<ssize_t>(n, 0);
    }
    const bool forInstrument =
        request.value("op") == "command" || request.value("op") == "setpoint";
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(forInstrument ? kInstrumentReplyTimeoutMs
                                                               : kFrontEndReplyTimeoutMs);
    for (;;) {
        std::string line;
        while (TakeLine(&line)) {
            const QJsonObject message =
                QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
            if (!message.contains("op")) {  // a watch row is not a reply
                return message;
            }
        }
        const Wait wait = WaitReadable(deadline, false);
        if (wait == Wait::TimedOut) {
            // A reply that comes later would be taken for the next one's: the front end that
            // did not answer in time is given up.
            GiveUp(Loss::NoAnswer);
            return {};
        }
        if (wait != Wait::Readable || !ReceiveMore()) {
            GiveUp(Loss::Exited);  // end of file or a reset: the front end has ended
            return {};
        }
    }
}

QJsonObject AppClient::AskWhileBusy(const QJsonObject& request) {
    const auto until = Clock::now() + std::chrono::milliseconds(kControlReplyTimeoutMs);
    QJsonObject reply = Ask(request);
    while (reply.value("kind") == kControlBusy && Clock::now() < until) {
        std::this_thread::sleep_for(kBusyRetryInterval);
        reply = Ask(request);
    }
    return reply;
}

AppClient::Next AppClient::NextMessage(QJsonObject* message) {
    // A watch row comes at least once a day, the longest interval.
    const auto deadline = Clock::now() + std::chrono::milliseconds(kControlMaxWatchMs) +
                          std::chrono::milliseconds(kFrontEndReplyTimeoutMs);
    for (;;) {
        std::string line;
        if (TakeLine(&line)) {
            *message = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
            return Next::Message;
        }
        switch (WaitReadable(deadline, true)) {
            case Wait::Stopped:
                return Next::Stopped;
            case Wait::TimedOut:
            case Wait::Gone:
                return Next::Gone;
            case Wait::Readable:
                break;
        }
        if (!ReceiveMore()) {
            return Next::Gone;
        }
    }
}

bool AppTarget::ReadStart(const char* command, InstrumentStart* start) {
    const QJsonObject state = client_.Ask({{"op", "state"}}).value("state").toObject();
    const char* refusal = nullptr;
    if (state.isEmpty()) {
        refusal = "no reply from the front end";
    } else if (state.value("connection").toString() != "connected") {
        refusal = "the front end is not connected to an instrument";
    } else if (!state.value("controller").toBool()) {
        refusal = "the instrument is a meter: it has no setpoint";
    }
    if (refusal != nullptr) {
        std::fprintf(stderr, "k740ctl: %s: %s\n", command, refusal);
        return false;
    }
    // The front end's own range: its full scale and units, with the decimals it shows them with.
    start->Range.FullScale = state.value("full_scale").toDouble();
    start->Range.Units = state.value("units").toString().toStdString();
    start->Range.Decimals = FlowDecimalPlaces(static_cast<float>(start->Range.FullScale));
    start->SetpointPercent = state.value("setpoint_percent").toDouble();
    return true;
}

// The front end's refusal by its kind; a reply without one (an older front end) and no reply at
// all are failures, which the link's state explains.
SetpointSent AppTarget::SendSetpoint(double percent) {
    const QJsonObject reply = client_.Ask({{"op", "setpoint"}, {"percent", percent}});
    if (reply.value("ok").toBool()) {
        return {};
    }
    const QString kind = reply.value("kind").toString();
    return {kind == kControlRefused ? SetpointResult::Refused
            : kind == kControlBusy  ? SetpointResult::Busy
                                    : SetpointResult::Failed,
            reply.value("error").toString().toStdString()};
}

bool AppTarget::ReadFlow(float* percent) {
    const QJsonObject state = client_.Ask({{"op", "state"}}).value("state").toObject();
    if (state.value("connection").toString() != "connected" ||
        !state.value("flow_percent").isDouble()) {
        return false;
    }
    *percent = static_cast<float>(state.value("flow_percent").toDouble());
    return true;
}

// A front end still trying by itself to get its instrument back is waited for, whether it is in
// the reconnection's first seconds or watching the port after them.
LinkState AppTarget::Link() {
    const QJsonObject state = client_.Ask({{"op", "state"}}).value("state").toObject();
    if (state.isEmpty()) {
        return client_.GivenUp() == AppClient::Loss::Exited ? LinkState::Exited : LinkState::Gone;
    }
    const QString connection = state.value("connection").toString();
    if (state.value("watching").toBool() || connection == "recovering") {
        return LinkState::Recovering;
    }
    return connection == "connected" ? LinkState::Answering : LinkState::Lost;
}

// The instrument's report is no proof: until the front end notices a fault its last report
// stands, stale. What proves the setpoint went out is the front end keeping its instrument.
bool AppTarget::Settled(double /*percent*/) {
    const auto until = Clock::now() + kSettleTime;
    for (;;) {
        const QJsonObject state = client_.Ask({{"op", "state"}}).value("state").toObject();
        if (state.value("connection").toString() != "connected") {
            return false;
        }
        if (Clock::now() >= until) {
            return true;
        }
        std::this_thread::sleep_for(kSettleCheck);
    }
}
