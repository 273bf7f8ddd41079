#pragma once
// Serial port access for the instrument link: open with the instrument's line settings, read one
// character with a bounded wait, write text, close. All calls come from the thread owning the port.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

// A port handle is carried as a 32-bit value; 0 means "no port".
using PortHandle = uint32_t;

// Read and write bounds, in milliseconds.
constexpr int kReadIntervalTimeoutMs = 3;
constexpr int kReadTotalPerByteMs = 2;
constexpr int kReadTotalConstantMs = 150;
constexpr int kWriteTotalPerByteMs = 10;
constexpr int kWriteTotalConstantMs = 50;
// A one-character read gives up after this long without a byte.
constexpr int kCharReadTimeoutMs = kReadTotalConstantMs + kReadTotalPerByteMs;

// Opens the named port ("ttyUSB0" means /dev/ttyUSB0; a name with a slash is used as given).
// Returns 0 on failure; *errorCode then holds the errno of a failed open (0 if the port opened
// but refused its settings). A port another program holds gives EBUSY.
PortHandle OpenComPort(const char* portName, uint32_t baudRate, char parity, uint8_t dataBits,
                       float stopBits, uint32_t* errorCode);

// The next received byte 0..255, or -1 after about 152 ms of silence or on a failed read.
int GetComChar(PortHandle port);
// Names a flag that, once set, ends a wait for a character within a few milliseconds (GetComChar
// gives -1), so that the port's owner can stop without waiting out the time-out. nullptr: none.
void SetComCharAbort(const std::atomic<int>* abort);

// 0 when every byte was written within 10 ms per byte + 50 ms, -1 otherwise.
int WriteComStr(PortHandle port, const char* text);
int WriteComChar(PortHandle port, unsigned char byte);

// errno of an open attempt on the named port (0: present and free; ENOENT: no such port;
// EBUSY: in use; EACCES: not permitted; ENOTTY: not a terminal device).
uint32_t GetComPortState(const char* portName);

// The device a port name stands for, links resolved ("ttyUSB0" is /dev/ttyUSB0); empty when
// there is none.
std::string ComPortDevicePath(const char* portName);

// Closing 0 does nothing.
void CloseComPort(PortHandle port);

// An in-memory stand-in for a port, for tests and fuzzing: its reads serve a copy of the bytes
// in order and then fail at once, as a silent line would; its writes succeed and are discarded.
// One exists at a time (opening another replaces it); CloseComPort frees it.
PortHandle OpenMemoryPort(const uint8_t* bytes, size_t length);
// Reads asked of the memory port since it was opened, failed ones included.
size_t MemoryPortReads();

// Line-setting decisions, exposed so they can be checked without hardware.
enum class ParityCode : uint8_t { None = 0, Odd = 1, Even = 2, Mark = 3, Space = 4 };
ParityCode ParityFromLetter(char parity);  // case-insensitive O, E, M, S; anything else None
int StopBitsFromValue(float stopBits);     // 2 strictly between 1.9 and 2.1, else 1
