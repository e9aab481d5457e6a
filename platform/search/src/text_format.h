#pragma once

// Private helpers for the text forms of constraints and conflicts.

#include <string>
#include <vector>

namespace qel {
namespace text {

// Each value with std::to_string, one blank after each.
template <class T>
inline void appendValues(std::string& out, const std::vector<T>& values) {
  for (const T& v : values) {
    out += std::to_string(v);
    out += ' ';
  }
}

inline void appendNames(std::string& out, const std::vector<std::string>& names) {
  for (const std::string& n : names) {
    out += n;
    out += ' ';
  }
}

inline void appendMask(std::string& out, const std::vector<bool>& mask) {
  for (bool b : mask) out += b ? "1 " : "0 ";
}

// Time step of a timed state: its last value truncated toward zero.
inline int timeOf(const std::vector<double>& state) {
  return state.empty() ? -1 : static_cast<int>(state.back());
}

}  // namespace text
}  // namespace qel
