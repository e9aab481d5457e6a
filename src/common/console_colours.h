#pragma once

// ANSI escape sequences that colour the diagnostics on a terminal.

namespace qel::colours {

inline constexpr const char* kRed = "\33[31m";
inline constexpr const char* kGreen = "\33[32m";
inline constexpr const char* kYellow = "\33[33m";
inline constexpr const char* kCyan = "\33[36m";
inline constexpr const char* kBoldGreen = "\33[1m\33[32m";
inline constexpr const char* kReset = "\33[0m";

}  // namespace qel::colours
