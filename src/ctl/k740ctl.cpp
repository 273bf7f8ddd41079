// k740ctl: a console front end over the instrument link, for scripts and headless machines.
// Every command connects (finding the instrument at whatever rate it is set to), does its work
// and disconnects, which gives the instrument back its own rate and line end.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ctl/AppClient.h"
#include "ctl/Plot.h"
#include "ctl/RunProgram.h"
#include "ctl/StopSignals.h"
#include "ctl/Text.h"
#include "ctl/Watch.h"
#include "link/Commands.h"
#include "link/LegacyBoardUtils.h"
#include "link/SerialPort.h"
#include "link/WireTrace.h"
#include "platform/KnownPortRates.h"

namespace {

constexpr const char* kProgram = "k740ctl";
constexpr int kExitOk = 0;
constexpr int kExitInstrument = 1;  // no instrument, or it did not answer
constexpr int kExitUsage = 2;
constexpr int kExitPort = 3;  // the port is missing, in use or not permitted
constexpr int kExitLog = 4;   // run's log (or plot's picture) could not be created or written
// 128 plus the signal number, as a shell reports a death by SIGINT; used for any interrupted
// program, whichever stop signal it was.
constexpr int kExitInterrupted = 128 + SIGINT;
// Longest text cmd sends to a port, in bytes; longer ones are refused before connecting.
constexpr int kMaxCommandText = 250;

// Printed on standard output for --help, on standard error for bad usage.
constexpr const char* kUsage =
    "Usage: k740ctl probe PORT         find the instrument and show what it is\n"
    "       k740ctl state PORT         read one board state, every field by name\n"
    "       k740ctl cmd PORT TEXT...   send each TEXT as a command and print each reply\n"
    "       k740ctl watch PORT [PORT...] [--interval MS] [--count N]\n"
    "                                  print date,time,flow (% of full scale) every MS\n"
    "                                  (default 1000, 50 to 86400000) until interrupted,\n"
    "                                  a flow column per PORT in the order given\n"
    "       k740ctl setpoint PORT VALUE\n"
    "                                  set the setpoint: VALUE in the gas units, or in percent\n"
    "                                  of full scale with a trailing % (50%)\n"
    "       k740ctl run PORT PROGRAM.csv [--final VALUE] [--log FILE] [--wait SECONDS]\n"
    "                                  carry out a setpoint program: rows "
    "SECONDS,SETPOINT[,ramp];\n"
    "                                  at its end, on Ctrl-C or on an error the setpoint is left\n"
    "                                  at --final (default 0); --log writes the flow rows to a\n"
    "                                  new FILE; an instrument that stops answering is waited\n"
    "                                  for up to --wait seconds (default 120, 0 to 86400); a\n"
    "                                  second Ctrl-C gives up waiting\n"
    "       k740ctl run PROGRAM.csv [--final VALUE[,VALUE...]] [--log FILE] [--wait SECONDS]\n"
    "                                  a program for several instruments: its first row\n"
    "                                  seconds,PORT,PORT... names them, then rows\n"
    "                                  SECONDS,SETPOINT,SETPOINT... (a trailing ~ ramps);\n"
    "                                  --final gives one value for all or one per PORT\n"
    "       k740ctl plot LOG.csv [--png OUT.png] [--from TIME] [--to TIME]\n"
    "                                  draw a flow log (the front end's or run's) as a picture,\n"
    "                                  a line per flow column; OUT.png is new (default LOG.png\n"
    "                                  beside the log); TIME as the log writes it: HH:MM:SS[.mmm]\n"
    "                                  (the first such time from the log's start) or\n"
    "                                  MM/DD/YYYY,HH:MM:SS[.mmm]\n"
    "       k740ctl --trace FILE ...  any of the above, every byte on the line written to FILE\n"
    "                                  with times and rates (k740-sim --replay FILE answers as\n"
    "                                  the instrument did); a new file, never one that exists\n"
    "       k740ctl --help\n"
    "PORT is a device name in /dev (ttyUSB0) or a path (/dev/pts/3), or app: the running\n"
    "front end (k740), through its control socket; app:PORT picks the one holding PORT;\n"
    "unix:PATH the front end whose control socket is at PATH (one forwarded over SSH).\n"
    "Exit status: 0 done, 1 no instrument or no reply (or refused by an instrument's range,\n"
    "or a final setpoint that could not be set), 2 bad usage (or a log plot cannot read),\n"
    "3 port unusable, 4 the log (or plot's picture) could not be written, 130 a program\n"
    "stopped by Ctrl-C (or SIGTERM, SIGHUP, SIGQUIT).\n";

// The binary readings; everything else answers with text.
constexpr const char* kBinaryCommands[] = {"~GAFV", "~GLSV", "~GRF", "~GFF", "~GSV"};

// The command being carried out ("probe", "run", ...): every error line names it.
const char* RunningCommand = "";

// Every error line reads "k740ctl: ACTION: message", with the format filled from the one string
// what; it returns status so callers can return Fail(...) directly.
int Fail(int status, const char* format, const char* what) {
    std::fprintf(stderr, "%s: %s: ", kProgram, RunningCommand);
    std::fprintf(stderr, format, what);
    std::fputc('\n', stderr);
    return status;
}

// Why the connection failed, in the words the front end's window uses too.
int ConnectionFailed(const ConnectFailure& failure, const char* port) {
    // Port failures (missing, busy, not permitted) give exit 3, anything else 1; the text goes
    // through "%s", so a percent sign in it is printed as is.
    return Fail(IsPortFailure(failure.Reason) ? kExitPort : kExitInstrument, "%s",
                ConnectFailureText(failure, port).c_str());
}

// A clear word on why the port cannot be had; 0 when it can.
int CheckPort(const char* port) {
    // A nonzero port state is handed to OpenFailure as the open error, so the message reads as a
    // failed connection would.
    const uint32_t state = GetComPortState(port);
    return state == 0 ? kExitOk
                      : ConnectionFailed(OpenFailure(port, static_cast<int>(state)), port);
}

// Holds termination signals while connected so that an interrupted run still disconnects
// (and so restores the instrument's rate) before the signal takes effect.
// The wire trace asked for with --trace; null when none.
WireTraceWriter* LineTrace = nullptr;

// Each link gets the process-wide trace, so under --trace every connection is recorded into the
// same writer.
std::unique_ptr<LinkContext> NewLink() {
    auto link = std::make_unique<LinkContext>();
    link->Trace = LineTrace;
    return link;
}

// Connects, trying first the rate the port's instrument last answered at, and remembers it.
bool ConnectRemembering(LinkContext& link, const char* portName) {
    // The rate search starts at the remembered rate; the rate is only remembered after a
    // successful connect, so a failed attempt leaves it as it was.
    link.FirstRate = KnownPortRate(portName);
    if (!ConnectToK740(link, portName)) {
        return false;
    }
    RememberPortRate(portName, GetInitialBaudRate(link));
    return true;
}

// Owns one link for a scope: construction connects, destruction disconnects only if the connect
// succeeded; copying is deleted because two owners would disconnect twice.
class Connection {
  public:
    // held_ is declared first, so it is built before link_ and connected_; the stop signals are
    // already blocked while ConnectRemembering runs.
    explicit Connection(const char* portName)
        : link_(NewLink()), connected_(ConnectRemembering(*link_, portName)) {}
    // The destructor body runs before any member is destroyed, so the disconnect happens while
    // held_ still blocks the signals; a pending Ctrl-C is delivered only after that.
    ~Connection() {
        if (connected_) {
            DisconnectFromK740(*link_);
        }
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool Connected() const { return connected_; }
    LinkContext& Link() const { return *link_; }

  private:
    StopSignalsHeld held_;  // first in, last out: held before connecting, until disconnected
    std::unique_ptr<LinkContext> link_;  // this connection's own
    bool connected_ = false;
};

// Prints the rate found, the identity, the device code derived from it and the product word; a
// failed query stops with exit 1, leaving printed what was already printed.
int Probe(const char* portName) {
    Connection link(portName);
    if (!link.Connected()) {
        return ConnectionFailed(GetLastConnectFailure(link.Link()), portName);
    }
    std::printf("Port: %s\n", portName);
    std::printf("Found at: %u baud\n", GetInitialBaudRate(link.Link()));
    char* reply = nullptr;
    if (!CommandExchange(link.Link(), &reply, "%s", CMD_GET_VERSION)) {
        return Fail(kExitInstrument, "no reply to the identity query on %s", portName);
    }
    // The reply's line end and surrounding blanks are dropped before it is printed and parsed.
    std::string identity = Trimmed(reply);
    std::printf("Identity: %s\n", identity.c_str());
    std::printf("Device code: %d\n", DeviceIdFromVersionText(identity.c_str()));
    uint32_t product = 0;
    if (!ReadProductWord(link.Link(), &product)) {
        return Fail(kExitInstrument, "no usable reply to the product query on %s", portName);
    }
    std::printf("Product word: 0x%04X\n", product);
    std::printf("Type: %s\n", IsControllerProduct(product) ? "controller" : "meter");
    return kExitOk;
}

// One "Name: value" line per board state field, with the same names AppStateFields prints for a
// front end.
int State(const char* portName) {
    Connection link(portName);
    if (!link.Connected()) {
        return ConnectionFailed(GetLastConnectFailure(link.Link()), portName);
    }
    BoardState state{};
    if (!GetLegacyBoardStateVals(link.Link(), &state)) {
        return Fail(kExitInstrument, "no valid board state from %s", portName);
    }
    // Words as fixed-width hexadecimal, floats with six decimals, small codes as unsigned
    // decimals.
    std::printf("MeasurementWord: 0x%08X\n", state.MeasurementWord);
    std::printf("Flow: %f\n", static_cast<double>(state.Flow));
    std::printf("SetPoint: %f\n", static_cast<double>(state.SetPoint));
    std::printf("Value3: %f\n", static_cast<double>(state.Value3));
    std::printf("Value4: %f\n", static_cast<double>(state.Value4));
    std::printf("Value5: %f\n", static_cast<double>(state.Value5));
    std::printf("Value6: %f\n", static_cast<double>(state.Value6));
    std::printf("TotalizedFlow: %f\n", static_cast<double>(state.TotalizedFlow));
    std::printf("ValveStatus: 0x%04X\n", static_cast<unsigned>(state.ValveStatus));
    std::printf("StateWord: 0x%04X\n", static_cast<unsigned>(state.StateWord));
    std::printf("AlarmBits: 0x%04X\n", static_cast<unsigned>(state.AlarmBits));
    std::printf("ActiveGas: %u\n", static_cast<unsigned>(state.ActiveGas));
    std::printf("ValveMode: %u\n", static_cast<unsigned>(state.ValveMode));
    std::printf("SetpointMode: %u\n", static_cast<unsigned>(state.SetpointMode));
    return kExitOk;
}

// Exact, case-sensitive match, so "~gafv" or a text with a trailing blank is sent as a text
// command.
bool IsBinaryCommand(const char* text) {
    for (const char* command : kBinaryCommands) {
        if (std::strcmp(text, command) == 0) {
            return true;
        }
    }
    return false;
}

// Prints one reply: text as it came, a binary payload as hexadecimal bytes.
bool SendOne(LinkContext& link, const char* text) {
    // A binary command is written, then read with GetBinaryResponse; in both paths the carriage
    // return is added here, since the user types no line end.
    if (IsBinaryCommand(text)) {
        unsigned char* payload = nullptr;
        int length = 0;
        // A failed write shows up as a missing reply.
        (void)WriteComCommand(link, "%s\r", text);
        if (!GetBinaryResponse(link, &payload, &length)) {
            return false;
        }
        for (int i = 0; i < length; ++i) {
            // Bytes separated by single spaces: 0x01 0xAB 0x00 print as "01 AB 00".
            std::printf("%s%02X", i == 0 ? "" : " ", payload[i]);
        }
        std::printf("\n");
        return true;
    }
    char* reply = nullptr;
    if (!CommandExchange(link, &reply, "%s\r", text)) {
        return false;
    }
    std::printf("%s\n", Trimmed(reply).c_str());
    return true;
}

// Rows until the count or Ctrl-C; either way it disconnects (the instrument gets its rate back).
int WatchFlow(const char* portName, const WatchOptions& options) {
    Connection link(portName);
    if (!link.Connected()) {
        return ConnectionFailed(GetLastConnectFailure(link.Link()), portName);
    }
    // Watch returns false only when readings stop; a stop signal, the count or a closed standard
    // output all give exit 0.
    return Watch(link.Link(), options)
               ? kExitOk
               : Fail(kExitInstrument, "no valid board state from %s", portName);
}

// Refused and LinkLost break out to the final return, sharing exit 1 with a missing instrument.
int ExitStatus(RunOutcome outcome) {
    switch (outcome) {
        case RunOutcome::Done:
            return kExitOk;
        case RunOutcome::Interrupted:
            return kExitInterrupted;
        case RunOutcome::LogFailed:
            return kExitLog;
        case RunOutcome::Refused:
        case RunOutcome::LinkLost:
            break;
    }
    return kExitInstrument;
}

// A setpoint or a program carried out on the instrument at a port.
int OnPort(const char* portName, const std::function<RunOutcome(SetpointTarget&)>& work) {
    // work runs with the link connected and the signals held; its outcome is mapped to a status
    // before the Connection disconnects on return.
    Connection link(portName);
    if (!link.Connected()) {
        return ConnectionFailed(GetLastConnectFailure(link.Link()), portName);
    }
    // The port-side SetpointTarget, the counterpart of AppTarget for the front end, so setpoint
    // and run code work on either.
    PortTarget target(link.Link(), portName);
    return ExitStatus(work(target));
}

// The whole program is read and checked before the port (or the front end) is reached. Only a
// regular file is read: a FIFO or a device could hold the command up for ever.
int LoadProgram(const char* path, MultiProgram* program) {
    // O_NONBLOCK keeps open from waiting on a FIFO that has no writer; the file type is checked
    // right after, on this descriptor.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "%s: run: cannot read the program %s: %s\n", kProgram, path,
                     std::strerror(errno));
        return kExitUsage;
    }
    struct stat status {};
    // fstat on the open descriptor, so the file checked is the one read.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return Fail(kExitUsage, "the program %s is not a regular file", path);
    }
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    // Reads to end of file; an EINTR repeats the read, appending nothing because max(n, 0) turns
    // -1 into 0.
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        text.append(buffer, static_cast<size_t>(std::max<ssize_t>(n, 0)));
    }
    // Saved before close, which may change errno.
    const int readError = errno;
    ::close(fd);
    // n is 0 at end of file and negative only after a read error other than EINTR.
    if (n < 0) {
        std::fprintf(stderr, "%s: run: cannot read the program %s: %s\n", kProgram, path,
                     std::strerror(readError));
        return kExitUsage;
    }
    *program = ParseMultiProgram(text);
    if (!program->Error.empty()) {
        std::fprintf(stderr, "%s: run: %s: %s\n", kProgram, path, program->Error.c_str());
        return kExitUsage;
    }
    return kExitOk;
}

// A command as a message shows it: a control character in it (an escape sequence) is written
// as \xHH, as a trace writes it, never let through to the terminal.
std::string Shown(const char* command) {
    return EscapeTraceBytes(command);
}

int Commands(const char* portName, int count, char** texts) {
    for (int i = 0; i < count; ++i) {
        // Every length is checked before connecting, so one long text means nothing is sent; the
        // message shows the first 40 characters of its escaped form.
        if (std::strlen(texts[i]) > static_cast<size_t>(kMaxCommandText)) {
            return Fail(kExitUsage, "command too long: %.40s...", Shown(texts[i]).c_str());
        }
    }
    Connection link(portName);
    if (!link.Connected()) {
        return ConnectionFailed(GetLastConnectFailure(link.Link()), portName);
    }
    int status = kExitOk;
    // Each command is sent even after one fails; the status is 1 if any got no reply.
    for (int i = 0; i < count; ++i) {
        if (!SendOne(link.Link(), texts[i])) {
            status = Fail(kExitInstrument, "no reply to %s", Shown(texts[i]).c_str());
        }
    }
    return status;
}

// The running front end in place of a port.
class AppSession {
  public:
    // held_ is built before client_, so the stop signals are held while connecting; Connect's
    // reason, if any, is kept in error_ for NotFound, which reports it with exit 3.
    explicit AppSession(const char* target) { found_ = client_.Connect(target, &error_); }
    bool Found() const { return found_; }
    int NotFound() const { return Fail(kExitPort, "%s", error_.c_str()); }
    AppClient& Client() { return client_; }

  private:
    StopSignalsHeld held_;
    AppClient client_;
    bool found_ = false;
    std::string error_;
};

QJsonObject AppState(AppClient& client) {
    // A missing reply or a missing "state" field yields an empty object, which the callers read as
    // no reply.
    return client.Ask({{"op", "state"}}).value("state").toObject();
}

int AppProbe(AppClient& client) {
    const QJsonObject state = AppState(client);
    if (state.isEmpty()) {
        return Fail(kExitInstrument, "%s", "no reply from the front end");
    }
    std::printf("Front end: %s\n", client.SocketPath().c_str());
    std::printf("Port: %s\n", state.value("port").toString().toLocal8Bit().constData());
    std::printf("Connection: %s\n", state.value("connection").toString().toLatin1().constData());
    std::printf("Watching: %s\n", state.value("watching").toBool() ? "yes" : "no");
    std::printf("Type: %s\n", state.value("controller").toBool() ? "controller" : "meter");
    return kExitOk;
}

int AppStateFields(AppClient& client) {
    const QJsonObject state = AppState(client);
    if (state.isEmpty()) {
        return Fail(kExitInstrument, "%s", "no reply from the front end");
    }
    // Any connection state but "connected" is refused, with that state named in the message.
    if (state.value("connection").toString() != "connected") {
        return Fail(kExitInstrument, "the front end is %s",
                    state.value("connection").toString().toLatin1().constData());
    }
    // The board state by name as for a port, then what the front end knows besides.
    const QJsonObject board = state.value("board_state").toObject();
    // toInteger reads a 64-bit value, so a word above 0x7FFFFFFF keeps its bits.
    std::printf("MeasurementWord: 0x%08X\n",
                static_cast<unsigned>(board.value("MeasurementWord").toInteger()));
    for (const char* name :
         {"Flow", "SetPoint", "Value3", "Value4", "Value5", "Value6", "TotalizedFlow"}) {
        std::printf("%s: %f\n", name, board.value(name).toDouble());
    }
    for (const char* name : {"ValveStatus", "StateWord", "AlarmBits"}) {
        std::printf("%s: 0x%04X\n", name, static_cast<unsigned>(board.value(name).toInt()));
    }
    for (const char* name : {"ActiveGas", "ValveMode", "SetpointMode"}) {
        std::printf("%s: %u\n", name, static_cast<unsigned>(board.value(name).toInt()));
    }
    std::printf("Gas: %s\n", state.value("gas").toString().toLatin1().constData());
    std::printf("Units: %s\n", state.value("units").toString().toLatin1().constData());
    std::printf("FullScale: %f\n", state.value("full_scale").toDouble());
    std::printf("FlowInUnits: %f\n", state.value("flow").toDouble());
    std::printf("SetPointInUnits: %f\n", state.value("setpoint").toDouble());
    const QJsonObject link = state.value("link").toObject();
    // Pairs of the front end's JSON key and the name printed for it.
    for (const auto& [field, name] :
         {std::pair{"exchanges", "LinkExchanges"}, std::pair{"failed_reads", "LinkFailedReads"},
          std::pair{"checksum_errors", "LinkChecksumErrors"}, std::pair{"timeouts", "LinkTimeouts"},
          std::pair{"reconnections", "LinkReconnections"}}) {
        std::printf("%s: %lld\n", name, static_cast<long long>(link.value(field).toInteger()));
    }
    const QString lastError = link.value("last_error").toString();
    // The error is printed with its time in front, or "none" when there is no error text; the
    // temporary byte array lasts to the end of the printf, so constData stays valid for it.
    std::printf("LinkLastError: %s\n",
                lastError.isEmpty() ? "none"
                                    : (link.value("last_error_time").toString() + " " + lastError)
                                          .toLocal8Bit()
                                          .constData());
    return kExitOk;
}

int AppCommands(AppClient& client, int count, char** texts) {
    int status = kExitOk;
    for (int i = 0; i < count; ++i) {
        const QJsonObject reply = client.AskWhileBusy({{"op", "command"}, {"text", texts[i]}});
        // An ok reply prints its text; an "error" field is the front end's refusal, printed with
        // the command; anything else means no usable answer. Each failure sets exit 1, and the
        // remaining texts are still sent.
        if (reply.value("ok").toBool()) {
            std::printf("%s\n", reply.value("reply").toString().toLatin1().constData());
        } else if (reply.contains("error")) {
            std::fprintf(stderr, "%s: cmd: %s: %s\n", kProgram, Shown(texts[i]).c_str(),
                         reply.value("error").toString().toLatin1().constData());
            status = kExitInstrument;
        } else {
            status =
                Fail(kExitInstrument, "no reply from the front end to %s", Shown(texts[i]).c_str());
        }
    }
    return status;
}

// Rows while the front end is connected; rows it sends while it is not are left out.
int AppWatch(AppClient& client, const WatchOptions& options) {
    // A closed standard output then shows as a failed write, ending the watch with exit 0.
    signal(SIGPIPE, SIG_IGN);
    // Asked once; the front end then pushes state messages, so rows follow its messages, not a
    // local clock.
    const QJsonObject reply = client.Ask({{"op", "watch"}, {"interval_ms", options.IntervalMs}});
    if (!reply.value("ok").toBool()) {
        return Fail(kExitInstrument, "%s",
                    reply.contains("error")
                        ? ("the front end refused the watch: " + reply.value("error").toString())
                              .toLocal8Bit()
                              .constData()
                        : "no reply from the front end to the watch");
    }
    // Same rule as the port watch: 1500 ms has a millisecond part, 2000 ms has none.
    const bool withMsec = options.IntervalMs % 1000 != 0;
    // rows advances only on a written row, so messages skipped while the front end is not
    // connected do not count toward --count.
    for (long rows = 0; options.Count == 0 || rows < options.Count;) {
        QJsonObject message;
        switch (client.NextMessage(&message)) {
            // Stopped ends with exit 0 as a finished count does; Gone gives exit 1.
            case AppClient::Next::Stopped:
                return kExitOk;
            case AppClient::Next::Gone:
                return Fail(kExitInstrument, "%s", "the front end went away");
            case AppClient::Next::Message:
                break;
        }
        const QJsonObject state = message.value("state").toObject();
        if (state.value("connection").toString() != "connected") {
            continue;
        }
        if (!WriteFlowRow(stdout, static_cast<float>(state.value("flow_percent").toDouble()),
                          withMsec)) {
            return kExitOk;
        }
        ++rows;
    }
    return kExitOk;
}

// Anything starting with "--" counts as an option, so a port or program path starting that way
// cannot be given.
bool IsOption(const char* argument) {
    return std::strncmp(argument, "--", 2) == 0;
}

// The form of the command line and the program's own agree, and --final gives one value or one
// per instrument.
int CheckProgramForm(const char* path, bool several, const MultiProgram& program,
                     const RunOptions& options) {
    // "run PROGRAM.csv" needs the program's naming first row.
    if (several && program.Targets.empty()) {
        return Fail(kExitUsage,
                    "the program %s names no instruments: its first row is seconds,PORT,PORT... "
                    "(or give the port: k740ctl run PORT PROGRAM.csv)",
                    path);
    }
    // "run PORT PROGRAM.csv" needs the one-instrument form.
    if (!several && !program.Targets.empty()) {
        return Fail(kExitUsage,
                    "the program %s names its instruments: give it alone (k740ctl run PROGRAM.csv)",
                    path);
    }
    // One --final serves every instrument, more must match the target count: three targets take 1
    // or 3 values, not 2. With the one-instrument form Targets is empty, so two or more finals are
    // refused.
    if (options.Finals.size() > 1 && options.Finals.size() != program.Targets.size()) {
        return Fail(kExitUsage, "--final gives one value, or one per instrument of %s", path);
    }
    return kExitOk;
}

// One of several instruments, on a port or through a running front end, connected for its
// lifetime.
class OpenTarget {
  public:
    // Each failure path leaves target_ null and status_ nonzero, with the message already printed.
    explicit OpenTarget(const std::string& name) {
        if (IsAppTarget(name)) {
            app_ = std::make_unique<AppSession>(name.c_str());
            status_ = app_->Found() ? kExitOk : app_->NotFound();
            if (status_ == kExitOk) {
                target_ = std::make_unique<AppTarget>(app_->Client());
            }
            return;
        }
        // The port is checked before connecting, so a missing or busy port reports exit 3 without
        // a rate search.
        if (status_ = CheckPort(name.c_str()); status_ != kExitOk) {
            return;
        }
        // The Connection holds the stop signals from here until this OpenTarget is destroyed.
        port_ = std::make_unique<Connection>(name.c_str());
        if (!port_->Connected()) {
            status_ = ConnectionFailed(GetLastConnectFailure(port_->Link()), name.c_str());
            return;
        }
        target_ = std::make_unique<PortTarget>(port_->Link(), name);
    }

    // kExitOk when connected; else the failure's status, told on standard error.
    int Status() const { return status_; }
    SetpointTarget* Target() const { return target_.get(); }

  private:
    // Only one of port_ and app_ is ever set, by the branch the name chose.
    std::unique_ptr<Connection> port_;
    std::unique_ptr<AppSession> app_;
    std::unique_ptr<SetpointTarget> target_;  // over one of the two, so gone before it
    int status_ = kExitOk;
};

// Every one connected before anything is sent to any; nothing when one cannot be had (those
// connected are given back as they were).
class OpenTargets {
  public:
    OpenTargets() = default;
    // A vector's destructor promises no order for its elements, so they are popped one by one;
    // each StopSignalsHeld restores the mask saved when it was built, and going in reverse ends
    // with the mask from before the first.
    ~OpenTargets() {
        // The last connected is the first given back, as their stop signals were held.
        while (!open_.empty()) {
            open_.pop_back();
        }
    }
    OpenTargets(const OpenTargets&) = delete;
    OpenTargets& operator=(const OpenTargets&) = delete;

    // Opens in the order given and stops at the first failure; the ones opened so far stay in
    // open_ until the destructor disconnects them.
    int Open(const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            open_.push_back(std::make_unique<OpenTarget>(name));
            if (const int status = open_.back()->Status(); status != kExitOk) {
                return status;
            }
        }
        return kExitOk;
    }
    // Null for a target that failed; callers index only after Open returned kExitOk.
    SetpointTarget* operator[](size_t i) const { return open_[i]->Target(); }

  private:
    std::vector<std::unique_ptr<OpenTarget>> open_;
};

// The instrument a program's column leads to: a port by its device, so that a link and the port
// it leads to are one, and a front end named by its port likewise.
std::string InstrumentOf(const std::string& target) {
    // A name is compared by its device when it has one, else as written.
    const auto device = [](const std::string& port) {
        const std::string path = ComPortDevicePath(port.c_str());
        return path.empty() ? port : path;  // none there: opening it will say so
    };
    // app:PORT is compared by the device of PORT; other front-end targets, such as unix:PATH, are
    // compared as written.
    const std::string appPort = "app:";
    if (target.starts_with(appPort)) {
        return appPort + device(target.substr(appPort.size()));
    }
    return IsAppTarget(target) ? target : device(target);
}

// Two columns for one instrument are refused before any is opened: the second would find the
// port held by the first.
int CheckOneColumnEach(const char* path, const MultiProgram& program) {
    // InstrumentOf is passed as the std::function that maps each column's target.
    const std::string error = SameInstrumentError(program, InstrumentOf);
    if (error.empty()) {
        return kExitOk;
    }
    std::fprintf(stderr, "%s: run: %s: %s\n", kProgram, path, error.c_str());
    return kExitUsage;
}

// Every target is connected before RunPrograms starts; the exit status is computed before
// OpenTargets gives the connections back.
int RunSeveral(const MultiProgram& program, const RunOptions& options) {
    OpenTargets targets;
    if (const int status = targets.Open(program.Targets); status != kExitOk) {
        return status;
    }
    std::vector<ProgramColumn> columns;
    for (size_t i = 0; i < program.Targets.size(); ++i) {
        // Each column points into program and targets, both of which outlive RunPrograms; Columns
        // holds one entry per target.
        columns.push_back({targets[i], program.Targets[i], &program.Columns[i]});
    }
    return ExitStatus(RunPrograms(columns, options));
}

int WatchFlows(const std::vector<std::string>& names, const WatchOptions& options) {
    OpenTargets targets;
    if (const int status = targets.Open(names); status != kExitOk) {
        return status;
    }
    std::vector<SetpointTarget*> watched;
    for (size_t i = 0; i < names.size(); ++i) {
        watched.push_back(targets[i]);
    }
    size_t failed = 0;
    // failed indexes names as it does targets, both in command-line order.
    return WatchSeveral(watched, names, options, &failed)
               ? kExitOk
               : Fail(kExitInstrument, "no valid reading from %s", names[failed].c_str());
}

// argc and argv are the whole command line, so cmd's texts start at argv[3], as on a port.
int RunOnApp(const char* target, const std::string& action, int argc, char** argv,
             const WatchOptions& watchOptions, const std::optional<SetpointValue>& setpoint,
             const MultiProgram& program, const RunOptions& runOptions) {
    // One session serves every action, held for the whole call.
    AppSession session(target);
    if (!session.Found()) {
        return session.NotFound();
    }
    AppClient& client = session.Client();
    // Built for every action, though only setpoint and run use it.
    AppTarget app(client);
    if (action == "probe") {
        return AppProbe(client);
    }
    if (action == "state") {
        return AppStateFields(client);
    }
    if (action == "watch") {
        return AppWatch(client, watchOptions);
    }
    if (action == "setpoint") {
        // setpoint is set for this action: main already refused a value that did not parse.
        return ExitStatus(SetSetpoint(app, *setpoint));
    }
    if (action == "run") {
        // A single-instrument program has one column, and CheckProgramForm has refused the named
        // form here.
        return ExitStatus(RunProgram(app, program.Columns.front(), runOptions));
    }
    // Only cmd is left: main's argument check admits no other action.
    return AppCommands(client, argc - 3, argv + 3);
}

}  // namespace

int main(int argc, char** argv) {
    // --help and -h are recognised only as the first argument, before --trace is taken off.
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    // Lives for all of main, so LineTrace stays valid for every link made below.
    WireTraceWriter trace;
    if (argc >= 2 && std::strcmp(argv[1], "--trace") == 0) {
        std::string why;
        if (argc < 3 || !trace.Open(argv[2], &why)) {
            std::fprintf(stderr, "%s: %s\n", kProgram,
                         argc < 3 ? "--trace needs a file" : why.c_str());
            return kExitUsage;
        }
        LineTrace = &trace;
        // The rest is parsed as if --trace FILE were not there; argv[0] now holds the trace file's
        // name, which nothing below reads.
        argc -= 2;
        argv += 2;
    }
    // Every action needs at least one more argument.
    if (argc < 3) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    // plot never connects and reads its own arguments, so it is dispatched before RunningCommand
    // is set.
    if (std::strcmp(argv[1], "plot") == 0) {
        const PlotOutcome outcome = PlotLog(argc - 2, argv + 2);
        return outcome == PlotOutcome::Drawn      ? kExitOk
               : outcome == PlotOutcome::BadInput ? kExitUsage
                                                  : kExitLog;
    }
    const std::string action = argv[1];
    const char* port = argv[2];
    // From here on, every Fail message names the action.
    RunningCommand = argv[1];
    // Argument counts with the program name included: "setpoint PORT VALUE" is exactly 4, "cmd
    // PORT TEXT" at least 4; an unknown action is refused.
    const bool known = (action == "probe" || action == "state") ? argc == 3
                       : action == "cmd"                        ? argc >= 4
                       : action == "watch"                      ? argc >= 3
                       : action == "setpoint"                   ? argc == 4
                       : action == "run"                        ? argc >= 3
                                                                : false;
    if (!known) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    // The ports (or the program) come first, the options after them.
    int firstOption = 2;
    // Stops at the first "--" argument or at argc: for "watch a b --count 5" it stops at 4, so the
    // ports are argv[2] and argv[3].
    while (firstOption < argc && !IsOption(argv[firstOption])) {
        ++firstOption;
    }
    // 2 means an option right after the action, so no port or program was given.
    if ((action == "watch" || action == "run") && firstOption == 2) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    WatchOptions watchOptions;
    if (action == "watch") {
        if (!ParseWatchOptions(argc - firstOption, argv + firstOption, &watchOptions)) {
            return kExitUsage;
        }
        // Two or more ports go to WatchFlows; a single port falls through to the front-end or port
        // path below.
        if (firstOption > 3) {
            return WatchFlows(std::vector<std::string>(argv + 2, argv + firstOption), watchOptions);
        }
    }
    std::optional<SetpointValue> setpoint;
    // The format's %% prints a literal percent sign.
    if (action == "setpoint" && !(setpoint = ParseSetpointValue(argv[3]))) {
        return Fail(kExitUsage, "the setpoint must be a number, in units or with %%: %s", argv[3]);
    }
    RunOptions runOptions;
    MultiProgram program;
    if (action == "run") {
        // "run PROGRAM.csv": the program names its instruments; "run PORT PROGRAM.csv": one.
        const bool several = firstOption == 3;
        const char* path = several ? argv[2] : argv[3];
        if (firstOption > 4) {
            std::fputs(kUsage, stderr);
            return kExitUsage;
        }
        if (!ParseRunOptions(argc - firstOption, argv + firstOption, several, &runOptions)) {
            return kExitUsage;
        }
        // Options, then the file, then its form against the command line, then duplicate
        // instruments: each returns exit 2 with its own message, before any connection.
        if (const int status = LoadProgram(path, &program); status != kExitOk) {
            return status;
        }
        if (const int status = CheckProgramForm(path, several, program, runOptions);
            status != kExitOk) {
            return status;
        }
        if (several) {
            if (const int status = CheckOneColumnEach(path, program); status != kExitOk) {
                return status;
            }
            return RunSeveral(program, runOptions);
        }
    }
    // A front-end target skips the port check; anything else must be usable as a local port.
    if (IsAppTarget(port)) {
        return RunOnApp(port, action, argc, argv, watchOptions, setpoint, program, runOptions);
    }
    // Checked before any Connection is made, so an unusable port gives exit 3 at once.
    if (int status = CheckPort(port); status != kExitOk) {
        return status;
    }
    if (action == "probe") {
        return Probe(port);
    }
    if (action == "state") {
        return State(port);
    }
    if (action == "watch") {
        return WatchFlow(port, watchOptions);
    }
    if (action == "setpoint") {
        return OnPort(port, [&](SetpointTarget& target) { return SetSetpoint(target, *setpoint); });
    }
    if (action == "run") {
        return OnPort(port, [&](SetpointTarget& target) {
            return RunProgram(target, program.Columns.front(), runOptions);
        });
    }
    // Only cmd remains; its texts follow the port.
    return Commands(port, argc - 3, argv + 3);
}
