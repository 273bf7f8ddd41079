#pragma once
// Text helpers shared by the console commands.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>

// The text without the blanks (spaces, tabs, line ends) around it.
inline std::string Trimmed(const std::string& text) {
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    const auto begin = std::find_if_not(text.begin(), text.end(), blank);
    const auto end = std::find_if_not(text.rbegin(), text.rend(), blank).base();
    return begin < end ? std::string(begin, end) : std::string();
}

// A whole number in [low, high]; false for anything else.
inline bool ParseWholeNumber(const char* text, long low, long high, long* value) {
    errno = 0;
    char* end = nullptr;
    const long number = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || number < low || number > high) {
        return false;
    }
    *value = number;
    return true;
}
