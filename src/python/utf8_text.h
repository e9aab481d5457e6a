#pragma once

// Python hands strings over as UTF-8, but a bytes object passes for a
// std::string too: names and paths given so are refused, and messages that
// quote such text are made readable before Python sees them.

#include <map>
#include <string>
#include <variant>
#include <vector>

namespace qel::python {

// Throws std::invalid_argument naming `operation` and showing the bytes of
// `name` unless it is valid UTF-8: Python could not read it back.
void checkUtf8Name(const std::string& operation, const std::string& name);

// The same for each text an argument holds; other arguments pass.
template <class T>
void checkUtf8Argument(const char*, const T&) {}
void checkUtf8Argument(const char* operation, const std::string& text);
void checkUtf8Argument(const char* operation, const std::vector<std::string>& texts);
void checkUtf8Argument(
    const char* operation,
    const std::map<std::string, std::variant<std::string, std::vector<std::string>>>& context);
template <class V>
void checkUtf8Argument(const char* operation, const std::map<std::string, V>& map) {
  for (const auto& entry : map) checkUtf8Argument(operation, entry.first);
}

// Lets exceptions whose message is not valid UTF-8 reach Python with the
// bad bytes written as \xNN, under the type pybind11 gives them, instead of
// with an empty message; once, when the module is loaded.
void installReadableErrors();

}  // namespace qel::python
