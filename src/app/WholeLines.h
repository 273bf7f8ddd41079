#pragma once
// Lines appended to a log file whole or not at all: a part of a row would read as a wrong value
// (a flow of 12 where 12.5 was measured), so a failed write cuts the file back to its last whole
// line. Shared by the front end's flow log and k740ctl's.

#include <sys/types.h>

#include <string_view>

// Appends the text at *whole (the file's length in whole lines), which moves past it on success.
// 0, or the errno value of the failure (ENOSPC for a write that took nothing); the file then ends
// at *whole again.
int AppendWholeLines(int fd, std::string_view text, off_t* whole);
