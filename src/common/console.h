#pragma once

// The one way the library talks to a terminal: a line in a tone, on a
// stream. Tones colour the whole line: plain info, cyan debug, green notice
// of what the planner does, bold green success, yellow warning, red error.
//
//   console::warning(std::cerr) << "SRDF " << file << ": ...";
//
// The line is written when the statement ends (colour, text, reset, newline,
// flush), in one write, so lines from two threads do not interleave. A line
// may be kept in a variable and added to before it goes out of scope.

#include <iostream>
#include <sstream>

#include "common/console_colours.h"

namespace qel::console {

class Line {
 public:
  Line(std::ostream& stream, const char* colour) : stream_(stream), colour_(colour) {}
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;
  ~Line() {
    std::ostringstream out;
    if (colour_) out << colour_;
    out << text_.str();
    if (colour_) out << colours::kReset;
    out << '\n';
    stream_ << out.str() << std::flush;
  }

  // After the first value the caller holds a plain std::ostream, so every
  // operator<< the caller sees applies.
  template <typename T>
  friend std::ostream& operator<<(Line& line, const T& value) {
    return line.text_ << value;
  }
  template <typename T>
  friend std::ostream& operator<<(Line&& line, const T& value) {
    return line.text_ << value;
  }

 private:
  std::ostream& stream_;
  const char* colour_;
  std::ostringstream text_;
};

inline Line info(std::ostream& stream = std::cout) { return Line(stream, nullptr); }
inline Line debug(std::ostream& stream = std::cout) { return Line(stream, colours::kCyan); }
inline Line notice(std::ostream& stream = std::cout) { return Line(stream, colours::kGreen); }
inline Line success(std::ostream& stream = std::cout) { return Line(stream, colours::kBoldGreen); }
inline Line warning(std::ostream& stream = std::cout) { return Line(stream, colours::kYellow); }
inline Line error(std::ostream& stream = std::cout) { return Line(stream, colours::kRed); }

}  // namespace qel::console
