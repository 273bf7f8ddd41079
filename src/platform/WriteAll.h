#pragma once
// Writing a whole text to a descriptor: a write may take only part of it, or be interrupted by a
// signal, and neither is a failure.

#include <string_view>

// False, with errno set, once a write fails (EIO when it took nothing, as a full device may).
bool WriteAll(int fd, std::string_view text);
