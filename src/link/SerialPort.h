#pragma once
// Serial port access for the instrument link: open with the instrument's line settings, read one
// character with a bounded wait, write text, close. All calls come from the thread owning the port.

#include <cstdint>

// A port handle is carried as a 32-bit value; 0 means "no port".
using PortHandle = uint32_t;

// Opens the named port ("ttyUSB0" means /dev/ttyUSB0; a name with a slash is used as given).
// Returns 0 on failure; *errorCode then holds the errno of a failed open (0 if the port opened
// but refused its settings).
PortHandle OpenComPort(const char* portName, uint32_t baudRate, char parity, uint8_t dataBits,
                       float stopBits, uint32_t* errorCode);

// The next received byte 0..255, or -1 after about 152 ms of silence or on a failed read.
int GetComChar(PortHandle port);

// 0 when the write succeeded, -1 otherwise.
int WriteComStr(PortHandle port, const char* text);
int WriteComChar(PortHandle port, unsigned char byte);

// errno of an open attempt on the named port (0: present and free).
uint32_t GetComPortState(const char* portName);

// Closing 0 does nothing.
void CloseComPort(PortHandle port);

// Line-setting decisions, exposed so they can be checked without hardware.
enum class ParityCode : uint8_t { None = 0, Odd = 1, Even = 2, Mark = 3, Space = 4 };
ParityCode ParityFromLetter(char parity);
int StopBitsFromValue(float stopBits);  // 1 or 2
