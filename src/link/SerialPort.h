#pragma once
// Serial port access for the instrument link: open with the instrument's line settings, read one
// character with a bounded wait, write text, close. All calls come from the thread using the link.

#include <cstdint>
#include <string>

#include "link/LinkContext.h"

// Read and write bounds, in milliseconds.
constexpr int kReadIntervalTimeoutMs = 3;
constexpr int kReadTotalPerByteMs = 2;
constexpr int kReadTotalConstantMs = 150;
constexpr int kWriteTotalPerByteMs = 10;
constexpr int kWriteTotalConstantMs = 50;
// A one-character read gives up after this long without a byte.
constexpr int kCharReadTimeoutMs = kReadTotalConstantMs + kReadTotalPerByteMs;

// Opens the named port ("ttyUSB0" means /dev/ttyUSB0; a name with a slash is used as given) as
// the link's transport, closing the one it had. On failure the link has no port, and its
// SystemError holds the errno of the failed open (0 if the port opened but refused its
// settings). A port another program holds gives EBUSY.
LinkResult OpenComPort(LinkContext& link, const char* portName, uint32_t baudRate, char parity,
                       uint8_t dataBits, float stopBits);

// The next received byte 0..255, or -1 after about 152 ms of silence, on a failed read (recorded
// in the link) or soon after the link's abort flag is set.
int GetComChar(LinkContext& link);
// The same with a wait of its own: -1 after waitMs of silence.
int GetComCharWithin(LinkContext& link, int waitMs);

// Success when every byte was written within 10 ms per byte + 50 ms; a failure is recorded.
LinkResult WriteComStr(LinkContext& link, const char* text);
LinkResult WriteComChar(LinkContext& link, unsigned char byte);

// errno of an open attempt on the named port (0: present and free; ENOENT: no such port;
// EBUSY: in use; EACCES: not permitted; ENOTTY: not a terminal device).
uint32_t GetComPortState(const char* portName);

// The device a port name stands for, links resolved ("ttyUSB0" is /dev/ttyUSB0); empty when
// there is none.
std::string ComPortDevicePath(const char* portName);

// Closes the link's port; nothing happens when it has none.
void CloseComPort(LinkContext& link);

// Records a failed read, write or open in the link (its errno and a line naming what failed, as
// "read /dev/ttyUSB0: Input/output error") and logs it.
void RecordLinkFailure(LinkContext& link, const char* operation, const std::string& name,
                       const TransportFailure& failure);

// Line-setting decisions, exposed so they can be checked without hardware.
enum class ParityCode : uint8_t { None = 0, Odd = 1, Even = 2, Mark = 3, Space = 4 };
ParityCode ParityFromLetter(char parity);  // case-insensitive O, E, M, S; anything else None
int StopBitsFromValue(float stopBits);     // 2 strictly between 1.9 and 2.1, else 1
