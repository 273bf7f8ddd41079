#include "worker/WorkerThread.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "link/LegacyBoardUtils.h"
#include "platform/Messages.h"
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

// Carries out one request on the instrument; returns the message to post.
uint32_t CarryOutRequest(PortHandle port, uint32_t kind, const char* command, uint32_t replyMessage,
                         uint32_t format, void* destination, uint32_t capacity) {
    switch (kind) {
        case REQ_TEXT_COMMAND: {
            WriteComStr(port, command);
            char* reply = nullptr;
            int count = 0;
            if (GetAsciiResponse(port, &reply, &count) && destination != nullptr) {
                StoreTextReply(reply, format, destination, capacity);
            }
            return replyMessage;
        }
        case REQ_FLOW_VALUES: {
            FlowValues scratch;
            FlowValues* values =
                destination != nullptr ? static_cast<FlowValues*>(destination) : &scratch;
            GetLegacyFlowVals(port, values);
            return replyMessage;
        }
        case REQ_BOARD_STATE: {
            BoardState scratch;
            BoardState* state =
                destination != nullptr ? static_cast<BoardState*>(destination) : &scratch;
            GetLegacyBoardStateVals(port, state);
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

void FillSimulatedBoardState(BoardState* state, float setPoint, bool graphOpen) {
    // With the graph open its flow-values requests keep the simulated flow fresh.
    const float flow = graphOpen ? SimulatedFlow : NextSimulatedFlow(setPoint);
    state->MeasurementWord = SimulatedMeasurementWord(setPoint, flow);
    state->Flow = flow;
    state->SetPoint = setPoint;
    state->Value3 = kSimValue3;
    state->Value4 = kSimValue4;
    state->Value5 = kSimValue5;
    state->Value6 = kSimValue6;
    state->TotalizedFlow = flow;
    state->ValveStatus = kSimValveStatus;
    state->StateWord = kSimStateWord;
    state->AlarmBits = kSimAlarmBits;
    state->ActiveGas = kSimActiveGas;
    // The valve and setpoint modes keep whatever the destination held.
}

// Carries out one request with made-up values; returns the message to post.
uint32_t CarryOutSimulated(const WorkerParams* params, uint32_t kind, uint32_t replyMessage,
                           uint32_t format, void* destination, uint32_t capacity) {
    const float setPoint = params->SimSetPoint.load();
    switch (kind) {
        case REQ_TEXT_COMMAND:
            if (destination == nullptr) {
                break;
            }
            if (format == FMT_TEXT) {
                CopyText(static_cast<char*>(destination), capacity, kSimTextReply);
            } else if (format == FMT_DECIMAL || format == FMT_HEX) {
                *static_cast<int32_t*>(destination) = kSimIntegerReply;
            } else if (format == FMT_FLOAT) {
                *static_cast<float*>(destination) = kSimFloatReply;
            }
            break;
        case REQ_FLOW_VALUES: {
            auto* values = static_cast<FlowValues*>(destination);
            for (int i = 0; i < kSimFlowValuesPerReading; ++i) {
                const float flow = NextSimulatedFlow(setPoint);
                if (values != nullptr) {
                    values->Values[i] = flow;
                }
            }
            if (values != nullptr) {
                values->Count = kSimFlowValuesPerReading;
            }
            break;
        }
        case REQ_BOARD_STATE:
            if (destination != nullptr) {
                FillSimulatedBoardState(static_cast<BoardState*>(destination), setPoint,
                                        params->SimGraphOpen.load() != 0);
            }
            break;
        default:
            return MSG_INVALID_REQUEST_SIMULATED;
    }
    return replyMessage;
}

void Connect(WorkerParams* params) {
    // A local, always terminated copy: the name is the GUI's text.
    char portName[kPortNameSize];
    std::memcpy(portName, params->PortName, sizeof portName);
    portName[kPortNameSize - 1] = '\0';

    // A stop request cuts short whatever reply the link is waiting for, so the GUI thread never
    // waits out a time-out when it stops the worker.
    SetExchangeAbort(&params->StopRequest);
    PortHandle port = params->PortHandle.load();
    if (ConnectToK740(portName, &port)) {
        params->Connected.store(1);
        params->ConnectFailed.store(0);
        params->PortHandle.store(port);
        PostMessage(params->MainWindow, MSG_CONNECTED, 0, 0);
    } else {
        params->Connected.store(0);
        params->PortHandle.store(0);
        params->ConnectFailed.store(1);
        PostMessage(params->MainWindow, MSG_CONNECT_FAILED, 0, 0);
        params->StopRequest.store(1);
    }
}

// One pass: at most one request carried out and its reply posted.
void ServeOneRequest(WorkerParams* params) {
    const bool simulated = params->SimulatedMode.load() != 0;
    if (!simulated && params->Connected.load() == 0) {
        return;
    }
    uint32_t kind = 0;
    char* command = nullptr;
    uint32_t replyMessage = 0;
    uint32_t format = 0;
    void* destination = nullptr;
    uint32_t capacity = 0;
    if (!DequeueThreadMsg(&kind, &command, &replyMessage, &format, &destination, &capacity)) {
        return;
    }
    const uint32_t message =
        simulated ? CarryOutSimulated(params, kind, replyMessage, format, destination, capacity)
                  : CarryOutRequest(params->PortHandle.load(), kind, command, replyMessage, format,
                                    destination, capacity);
    PostMessage(params->MainWindow, message, 0, reinterpret_cast<intptr_t>(destination));
}

void MarkStarted(WorkerParams* params) {
    params->StopRequest.store(0);
    params->Running.store(1);
}

// Everything after the start marks: connect, serve, disconnect, clear the flags.
void RunWorker(WorkerParams* params) {
    if (params->SimulatedMode.load() == 0) {
        Connect(params);
    }
    while (params->StopRequest.load() == 0) {
        ServeOneRequest(params);
        if (GetSerialPortErrors() != 0) {
            PostMessage(params->MainWindow, MSG_SERIAL_ERROR, 0, 0);
        }
        if (params->StopRequest.load() != 0) {
            break;
        }
        std::this_thread::sleep_for(kPassInterval);
    }

    const PortHandle port = params->PortHandle.load();
    if (port != 0) {
        DisconnectFromK740(port);
    }
    params->Connected.store(0);
    params->PortHandle.store(0);
    params->SimulatedMode.store(0);
    params->StopRequest.store(0);
    params->Running.store(0);
    params->Running.notify_all();
}

}  // namespace

void WorkerThreadFunction(WorkerParams* params) {
    MarkStarted(params);
    RunWorker(params);
}

bool StartWorkerThread() {
    if (ThreadParams.Running.load() != 0) {
        return false;
    }
    if (WorkerThreadHandle.joinable()) {
        WorkerThreadHandle.join();  // a worker that ended by itself (failed connection)
    }
    // Marked running before the thread exists, so that a stop asked for at once is not lost.
    MarkStarted(&ThreadParams);
    try {
        WorkerThreadHandle = std::thread(RunWorker, &ThreadParams);
    } catch (const std::system_error&) {
        ThreadParams.Running.store(0);
        return false;
    }
    return true;
}

void StopWorkerThread() {
    int running = ThreadParams.Running.load();
    if (running != 0) {
        ThreadParams.StopRequest.store(1);
        while (running != 0) {
            ThreadParams.Running.wait(running);
            running = ThreadParams.Running.load();
        }
    }
    if (WorkerThreadHandle.joinable()) {
        WorkerThreadHandle.join();
    }
}
