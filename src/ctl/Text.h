#pragma once
// Text helpers shared by the console commands.

#include <algorithm>
#include <cctype>
#include <string>

// The text without the blanks (spaces, tabs, line ends) around it.
inline std::string Trimmed(const std::string& text) {
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    const auto begin = std::find_if_not(text.begin(), text.end(), blank);
    const auto end = std::find_if_not(text.rbegin(), text.rend(), blank).base();
    return begin < end ? std::string(begin, end) : std::string();
}
