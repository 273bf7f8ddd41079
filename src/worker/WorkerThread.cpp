#include "worker/WorkerThread.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "link/Commands.h"
#include "link/LegacyBoardUtils.h"
#include "platform/KnownPortRates.h"
#include "platform/Logging.h"
#include "platform/Messages.h"
#include "worker/LinkHealthRecord.h"
#include "worker/SerialCmdQ.h"

WorkerParams ThreadParams;

namespace {

constexpr auto kPassInterval = std::chrono::milliseconds(5);

// Simulated mode: made-up answers for working without an instrument.
constexpr int kSimNoiseSteps = 100;     // r = rand() % 100
constexpr double kSimNoiseStep = 0.01;  // flow = S + r * 0.01
constexpr int kSimFlowValuesPerReading = 5;
constexpr double kSimWordPerFlow = 23145.3;
constexpr double kSimWordOffset = 3400000.0;
constexpr float kSimValue3 = 2.5f;
constexpr float kSimValue4 = 1.5f;
constexpr float kSimValue5 = 32.25f;
constexpr float kSimValue6 = 123.45f;
constexpr uint16_t kSimValveStatus = 1;
constexpr uint16_t kSimStateWord = 4;
constexpr uint16_t kSimAlarmBits = 0;
constexpr uint16_t kSimActiveGas = 0;
constexpr char kSimTextReply[] = "NOT CONNECTED TO DEVICE >\r\n";
constexpr int32_t kSimIntegerReply = 1;
constexpr float kSimFloatReply = 0.0f;
// The simulated instrument's active gas, the one the information strip names: its reads answer
// with these, so the display in units has a full scale to work from.
struct SimulatedGasRead {
    const char* Command;
    const char* Reply;
};
constexpr SimulatedGasRead kSimGasReads[] = {
    {CMD_GET_GAS_SYMBOL, "N2\r\n"},    {CMD_GET_GAS9_SYMBOL, "N2\r\n"},
    {CMD_GET_GAS_UNITS, "sccm\r\n"},   {CMD_GET_GAS9_UNITS, "sccm\r\n"},
    {CMD_GET_FULL_SCALE, "500.0\r\n"}, {CMD_GET_GAS9_FULL_SCALE, "500.0\r\n"},
    {CMD_GET_TIME_FACTOR, "1.0\r\n"},  {CMD_GET_GAS9_TIME_FACTOR, "1.0\r\n"},
};

// The last simulated flow; only the worker thread touches it.
float SimulatedFlow = 0.0f;

// The thread started by StartWorkerThread; only the GUI thread touches it.
std::thread WorkerThreadHandle;

// Bounded copy that always terminates the destination (when it has any room at all).
void CopyText(char* destination, uint32_t capacity, const char* text) {
    if (capacity == 0) {
        return;
    }
    const size_t length = strnlen(text, capacity - 1);
    std::memcpy(destination, text, length);
    destination[length] = '\0';
}

// Parsers in the manner of "%d", "%f" and "x%x"; false (nothing stored) when the text does not
// hold such a value, or holds one that does not fit 32 bits.
bool ParseDecimal(const char* text, int32_t* value) {
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(text, &end, 10);
    if (end == text || errno == ERANGE || parsed < INT32_MIN || parsed > INT32_MAX) {
        return false;
    }
    *value = static_cast<int32_t>(parsed);
    return true;
}

bool ParseFloat(const char* text, float* value) {
    char* end = nullptr;
    const float parsed = std::strtof(text, &end);
    if (end == text) {
        return false;
    }
    *value = parsed;
    return true;
}

bool ParseHex(const char* text, uint32_t* value) {
    if (text[0] != 'x') {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long parsed = std::strtoul(text + 1, &end, 16);
    if (end == text + 1 || errno == ERANGE || parsed > UINT32_MAX) {
        return false;
    }
    *value = static_cast<uint32_t>(parsed);
    return true;
}

}  // namespace

void StoreTextReply(const char* reply, uint32_t format, void* destination, uint32_t capacity) {
    switch (format) {
        case FMT_TEXT:
            CopyText(static_cast<char*>(destination), capacity, reply);
            break;
        case FMT_DECIMAL: {
            int32_t value = 0;
            if (ParseDecimal(reply, &value)) {
                *static_cast<int32_t*>(destination) = value;
            }
            break;
        }
        case FMT_FLOAT: {
            float value = 0.0f;
            if (ParseFloat(reply, &value)) {
                *static_cast<float*>(destination) = value;
            }
            break;
        }
        case FMT_HEX: {
            uint32_t value = 0;
            if (ParseHex(reply, &value)) {
                *static_cast<uint32_t*>(destination) = value;
            }
            break;
        }
        default:
            break;
    }
}

namespace {

// The current run, 0 when none; only the GUI thread reads or writes it.
uint32_t CurrentRun = 0;
uint32_t LastRun = 0;
// Whether the message delivered last brought an answer; GUI thread only.
bool LastDeliveryAnswered = false;
// The text a carried reply brought; GUI thread only.
std::string LastDeliveryText;
// The connection failure that stands; GUI thread only.
ConnectFailureNotice StandingFailure;

// Set by tests before a start; each run takes its own copy.
std::function<void()> ConnectFailedSeam;

// What the instrument had before the first connection, handed from a run to the next: a run whose
// line failed may not have given it back, and the next run on that port still must. Written by a
// run as it ends, read by the next start once that run has been joined.
OriginalLineSettings OriginalAfterLastRun;

// What one run is given at its start; the thread owns it from then on.
struct WorkerRun {
    uint32_t Number = 0;
    char PortName[kPortNameSize] = {};
    std::function<void()> ConnectFailedSeam;
    OriginalLineSettings Original;
};

WorkerMessageEvent* MakeEvent(const WorkerRun& run, uint32_t message, WorkerAnswer answer = {}) {
    return new WorkerMessageEvent(run.Number, message, std::move(answer));
}

void Post(const WorkerParams* params, const WorkerRun& run, uint32_t message,
          WorkerAnswer answer = {}) {
    PostMessageEvent(params->MainWindow, MakeEvent(run, message, std::move(answer)));
}

// The failure the link recorded, with its text, to travel with MSG_CONNECT_FAILED.
void PostConnectFailed(const WorkerParams* params, const WorkerRun& run, const LinkContext& link) {
    const ConnectFailure failure = GetLastConnectFailure(link);
    WorkerMessageEvent* event = MakeEvent(run, MSG_CONNECT_FAILED);
    event->Failure.Reason = failure.Reason;
    event->Failure.Text = ConnectFailureText(failure, run.PortName);
    qCDebug(LogWorker, "run %u: %s", run.Number, event->Failure.Text.c_str());
    PostMessageEvent(params->MainWindow, event);
}

// Carries out one request on the instrument; returns the message to post and fills the answer.
uint32_t CarryOutRequest(LinkContext& link, uint32_t kind, const char* command,
                         uint32_t replyMessage, WorkerAnswer* answer) {
    switch (kind) {
        case REQ_TEXT_COMMAND: {
            // A failed write shows up as a missing reply.
            (void)WriteComStr(link, command);
            char* reply = nullptr;
            int count = 0;
            if (GetAsciiResponse(link, &reply, &count)) {
                // Whole: the format and capacity it is stored by are the receiving side's.
                answer->Value = std::string(reply);
            }
            return replyMessage;
        }
        case REQ_FLOW_VALUES: {
            FlowValues values;
            GetLegacyFlowVals(link, &values);
            answer->Value = values;
            return replyMessage;
        }
        case REQ_BOARD_STATE: {
            BoardState state{};
            bool withModes = false;
            if (GetLegacyBoardStateVals(link, &state, &withModes)) {
                if (withModes) {
                    answer->Value = state;
                } else {
                    answer->Value = BoardStateWithoutModes{state};
                }
            }
            return replyMessage;
        }
        default:
            return MSG_INVALID_REQUEST;
    }
}

float NextSimulatedFlow(float setPoint) {
    const int r = std::rand() % kSimNoiseSteps;
    SimulatedFlow = static_cast<float>(setPoint + r * kSimNoiseStep);
    return SimulatedFlow;
}

// The measurement word follows the flow; clamped so that no flow can overflow the conversion.
uint32_t SimulatedMeasurementWord(float setPoint, float flow) {
    if (setPoint == 0.0f) {
        return 0;
    }
    double word = kSimWordPerFlow * flow + kSimWordOffset;
    if (!(word > INT32_MIN)) {  // also catches NaN
        word = INT32_MIN;
    } else if (word > INT32_MAX) {
        word = INT32_MAX;
    }
    return static_cast<uint32_t>(static_cast<int32_t>(word));
}

BoardStateWithoutModes MakeSimulatedBoardState(float setPoint, bool graphOpen) {
    // With the graph open its flow-values requests keep the simulated flow fresh.
    const float flow = graphOpen ? SimulatedFlow : NextSimulatedFlow(setPoint);
    BoardStateWithoutModes made{};
    BoardState& state = made.State;
    state.MeasurementWord = SimulatedMeasurementWord(setPoint, flow);
    state.Flow = flow;
    state.SetPoint = setPoint;
    state.Value3 = kSimValue3;
    state.Value4 = kSimValue4;
    state.Value5 = kSimValue5;
    state.Value6 = kSimValue6;
    state.TotalizedFlow = flow;
    state.ValveStatus = kSimValveStatus;
    state.StateWord = kSimStateWord;
    state.AlarmBits = kSimAlarmBits;
    state.ActiveGas = kSimActiveGas;
    return made;
}

// Carries out one request with made-up values; returns the message to post.
uint32_t CarryOutSimulated(const WorkerParams* params, uint32_t kind, const char* command,
                           uint32_t replyMessage, WorkerAnswer* answer) {
    const float setPoint = params->SimSetPoint.load();
    switch (kind) {
        case REQ_TEXT_COMMAND: {
            const auto* gasRead = std::find_if(
                std::begin(kSimGasReads), std::end(kSimGasReads), [command](const auto& read) {
                    return command != nullptr && std::strcmp(read.Command, command) == 0;
                });
            if (gasRead != std::end(kSimGasReads)) {
                answer->Value = std::string(gasRead->Reply);
            } else {
                answer->Value = SimulatedTextReply{};
            }
            break;
        }
        case REQ_FLOW_VALUES: {
            FlowValues values{};
            for (int i = 0; i < kSimFlowValuesPerReading; ++i) {
                values.Values[i] = NextSimulatedFlow(setPoint);
            }
            values.Count = kSimFlowValuesPerReading;
            answer->Value = values;
            break;
        }
        case REQ_BOARD_STATE:
            answer->Value = MakeSimulatedBoardState(setPoint, params->SimGraphOpen.load() != 0);
            break;
        default:
            return MSG_INVALID_REQUEST_SIMULATED;
    }
    return replyMessage;
}

void Connect(WorkerParams* params, const WorkerRun& run, LinkContext& link) {
    // A stop request cuts short whatever reply the link is waiting for, so the GUI thread never
    // waits out a time-out when it stops the worker.
    SetExchangeAbort(link, &params->StopRequest);
    link.FirstRate = KnownPortRate(run.PortName);
    if (ConnectToK740(link, run.PortName)) {
        RememberPortRate(run.PortName, GetInitialBaudRate(link));
        params->Connected.store(1);
        params->ConnectFailed.store(0);
        qCDebug(LogWorker, "run %u: connected on %s", run.Number, run.PortName);
        Post(params, run, MSG_CONNECTED);
    } else {
        params->Connected.store(0);
        params->ConnectFailed.store(1);
        PostConnectFailed(params, run, link);
        if (run.ConnectFailedSeam) {
            run.ConnectFailedSeam();
        }
        params->StopRequest.store(1);
    }
}

// One pass: at most one request carried out and its reply posted; true when one was.
bool ServeOneRequest(WorkerParams* params, const WorkerRun& run, LinkContext& link) {
    const bool simulated = params->SimulatedMode.load() != 0;
    if (!simulated && params->Connected.load() == 0) {
        return false;
    }
    ThreadMsg request;
    if (!DequeueThreadMsg(&request)) {
        return false;
    }
    WorkerAnswer answer;
    answer.Id = request.Id;
    const uint32_t kind = request.Kind;
    const uint32_t replyMessage = request.ReplyMessage;
    const char* const command = request.Command;
    const uint32_t message = simulated
                                 ? CarryOutSimulated(params, kind, command, replyMessage, &answer)
                                 : CarryOutRequest(link, kind, command, replyMessage, &answer);
    WorkerMessageEvent* event = MakeEvent(run, message, std::move(answer));
    event->Counters = link.Counters;
    PostMessageEvent(params->MainWindow, event);
    return true;
}

void MarkStarted(WorkerParams* params) {
    params->StopRequest.store(0);
    params->Running.store(1);
}

// Everything after the start marks: connect, serve, disconnect, clear the flags.
void WorkerThreadFunction(WorkerParams* params, const WorkerRun& run) {
    // The run's own link, on the heap for its buffers' sake; it lives until the run ends.
    auto link = std::make_unique<LinkContext>();
    link->Original = run.Original;
    link->Trace = params->Trace;
    if (params->SimulatedMode.load() == 0) {
        Connect(params, run, *link);
    }
    while (params->StopRequest.load() == 0) {
        const bool served = ServeOneRequest(params, run, *link);
        const uint32_t errors = GetSerialPortErrors(*link);
        const bool failing = errors != 0;
        if (failing) {
            // The flags travel with the message: the window never reads the run's link.
            WorkerMessageEvent* event = MakeEvent(run, MSG_SERIAL_ERROR);
            event->LParam = static_cast<intptr_t>(errors);
            event->Counters = link->Counters;
            event->LinkError = link->ErrorReason;
            PostMessageEvent(params->MainWindow, event);
        }
        if (params->StopRequest.load() != 0) {
            break;
        }
        if (served || failing) {
            // Passes at least 5 ms apart while there is work or an error to report.
            std::this_thread::sleep_for(kPassInterval);
        } else {
            // Idle: asleep until a request or the stop comes.
            WaitForThreadMsg(params->StopRequest);
        }
    }

    DisconnectFromK740(*link);
    OriginalAfterLastRun = link->Original;
    link.reset();
    params->Connected.store(0);
    params->SimulatedMode.store(0);
    params->StopRequest.store(0);
    params->Running.store(0);
    params->Running.notify_all();
}

// Copies a flow reading: its count and the values it holds.
void StoreFlowValues(const FlowValues& values, FlowValues* destination) {
    const uint32_t count = std::min<uint32_t>(values.Count, kMaxFlowValues);
    std::copy_n(values.Values, count, destination->Values);
    destination->Count = count;
}

// The made-up reply text of a text request, chosen so that the store by format gives the value
// the simulated mode answers: the text (stored or carried), the integer 1 or the float 0.0; none
// for another format.
std::optional<std::string> SimulatedReplyText(uint32_t format) {
    switch (format) {
        case FMT_TEXT:
        case FMT_CARRIED:
            return std::string(kSimTextReply);
        case FMT_DECIMAL:
            return std::to_string(kSimIntegerReply);
        case FMT_HEX:
            // Appended rather than "x" + ...: GCC 12 at -O3 sees an overlapping copy in that
            // operator+ (-Wrestrict) that is not there.
            return std::string("x").append(std::to_string(kSimIntegerReply));
        case FMT_FLOAT:
            return std::to_string(kSimFloatReply);
        default:
            return std::nullopt;
    }
}

// The simulated mode's text answer made concrete by the request's format; without a binding
// there is no format, and so no answer.
void ResolveSimulatedText(const std::optional<ReplyBinding>& binding, WorkerAnswerValue* value) {
    if (!std::holds_alternative<SimulatedTextReply>(*value)) {
        return;
    }
    std::optional<std::string> text;
    if (binding) {
        text = SimulatedReplyText(binding->Format);
    }
    if (text) {
        *value = std::move(*text);
    } else {
        *value = std::monostate{};
    }
}

void StoreAnswer(const ReplyBinding& binding, const WorkerAnswerValue& value) {
    void* destination = binding.Destination;
    if (destination == nullptr) {
        return;
    }
    if (const auto* text = std::get_if<std::string>(&value)) {
        StoreTextReply(text->c_str(), binding.Format, destination, binding.Capacity);
    } else if (const auto* state = std::get_if<BoardState>(&value)) {
        *static_cast<BoardState*>(destination) = *state;
    } else if (const auto* withoutModes = std::get_if<BoardStateWithoutModes>(&value)) {
        // Everything before the valve and setpoint mode words, which keep what they held.
        std::memcpy(destination, &withoutModes->State, offsetof(BoardState, ValveMode));
    } else if (const auto* values = std::get_if<FlowValues>(&value)) {
        StoreFlowValues(*values, static_cast<FlowValues*>(destination));
    }
}

// The text a carried reply hands its handler: no more than its capacity, as a stored one.
std::string CarriedText(const ReplyBinding& binding, const WorkerAnswerValue& value) {
    const auto* text = std::get_if<std::string>(&value);
    if (binding.Format != FMT_CARRIED || text == nullptr) {
        return {};
    }
    return std::string(text->c_str(), strnlen(text->c_str(), binding.Capacity));
}

}  // namespace

WorkerMessageEvent::WorkerMessageEvent(uint32_t run, uint32_t message, WorkerAnswer answer)
    : PostedMessageEvent(message, 0, static_cast<intptr_t>(answer.Id)),
      Run(run),
      Answer(std::move(answer)) {}

bool WorkerMessageEvent::Deliver() {
    if (Run != CurrentRun) {  // never 0: no run is current then
        return false;
    }
    const std::optional<ReplyBinding> binding =
        Answer.Id != 0 ? TakeReplyBinding(Answer.Id) : std::nullopt;
    ResolveSimulatedText(binding, &Answer.Value);
    if (binding) {
        StoreAnswer(*binding, Answer.Value);
        LastDeliveryText = CarriedText(*binding, Answer.Value);
    } else {
        LastDeliveryText.clear();
    }
    LastDeliveryAnswered = !std::holds_alternative<std::monostate>(Answer.Value);
    if (Counters) {
        NoteRunCounters(Run, *Counters);
    }
    if (!LinkError.empty()) {
        NoteLinkError(LinkError);
    }
    if (Message == MSG_CONNECT_FAILED) {
        NoteLinkError(Failure.Text);
        StandingFailure = std::move(Failure);
    } else if (Message == MSG_CONNECTED) {
        StandingFailure = {};
    }
    return true;
}

bool DeliveredReplyAnswered() {
    return LastDeliveryAnswered;
}

const std::string& DeliveredReplyText() {
    return LastDeliveryText;
}

const ConnectFailureNotice& DeliveredConnectFailure() {
    return StandingFailure;
}

bool StartWorkerThread() {
    if (ThreadParams.Running.load() != 0) {
        return false;
    }
    if (WorkerThreadHandle.joinable()) {
        WorkerThreadHandle.join();  // a worker that ended by itself (failed connection)
    }
    // Requests queued for an earlier run are never carried out on this one.
    ClearMsgQueue();
    WorkerRun run;
    run.Number = ++LastRun == 0 ? ++LastRun : LastRun;
    std::memcpy(run.PortName, ThreadParams.PortName, sizeof run.PortName);
    run.PortName[kPortNameSize - 1] = '\0';
    run.ConnectFailedSeam = ConnectFailedSeam;
    run.Original = OriginalAfterLastRun;
    // Marked running before the thread exists, so that a stop asked for at once is not lost.
    MarkStarted(&ThreadParams);
    try {
        WorkerThreadHandle =
            std::thread([run = std::move(run)] { WorkerThreadFunction(&ThreadParams, run); });
    } catch (const std::system_error&) {
        ThreadParams.Running.store(0);
        return false;
    }
    CurrentRun = LastRun;
    return true;
}

void StopWorkerThread() {
    // Nothing the run posted is acted on from now on, whatever is still queued for the window.
    CurrentRun = 0;
    int running = ThreadParams.Running.load();
    if (running != 0) {
        ThreadParams.StopRequest.store(1);
        WakeThreadMsgTaker();
        while (running != 0) {
            ThreadParams.Running.wait(running);
            running = ThreadParams.Running.load();
        }
    }
    if (WorkerThreadHandle.joinable()) {
        WorkerThreadHandle.join();
    }
}

bool WorkerRunIsCurrent() {
    return CurrentRun != 0;
}

uint32_t CurrentWorkerRun() {
    return CurrentRun;
}

void SetConnectFailedSeam(std::function<void()> seam) {
    ConnectFailedSeam = std::move(seam);
}
