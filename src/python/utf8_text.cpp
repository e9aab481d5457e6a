/*
 * Checks that text from Python is valid UTF-8 and keeps C++ error messages printable when they are
 * not. The check functions all end in checkUtf8Name, which throws std::invalid_argument at the
 * first bad byte. Separately, installReadableErrors adds a translator that escapes bad bytes in
 * exception messages. Both sides rest on utf8SequenceAt, which steps through a string one sequence
 * at a time.
 */
#include "python/utf8_text.h"

#include <cstdio>
#include <exception>
#include <new>
#include <stdexcept>

#include <pybind11/pybind11.h>

namespace qel::python {

namespace py = pybind11;

namespace {

// Length of the UTF-8 sequence at `s[i]`, or 0 when none starts there
// (strict: no overlong forms, surrogates or values beyond U+10FFFF).
std::size_t utf8SequenceAt(const std::string& s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return 1;
  std::size_t n = 0;
  // Bounds for the second byte, narrowed below for four lead bytes. For ED A0 80, a surrogate, hi
  // is 9F, so A0 fails and the result is 0; C3 A9 keeps the full range and gives 2.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // Has to come before the reads below: a string ending in a lone C3 would need one byte more than
  // it has.
  if (i + n > s.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return n;
}

std::string bytesText(const std::string& s) {
  std::string out = "b'";
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    // Quotes and backslashes are escaped as well, so the output is unambiguous, and being pure
    // ASCII it can go into an error message.
    if (b >= 0x20 && b < 0x7F && b != '\\' && b != '\'') {
      out += c;
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", b);
      out += hex;
    }
  }
  return out + "'";
}

bool isUtf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = utf8SequenceAt(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Valid sequences as they are, every other byte as \xNN.
std::string readable(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = utf8SequenceAt(s, i);
    if (n > 0) {
      out.append(s, i, n);
      i += n;
      continue;
    }
    // Room for a backslash, x, two hex digits and the terminator. The cast to unsigned char keeps
    // a negative char from printing as ffffffc3.
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(s[i]));
    out += hex;
    ++i;
  }
  return out;
}

// The Python type pybind11's own translation gives `e`.
PyObject* pythonTypeOf(const std::exception& e) {
  if (dynamic_cast<const std::bad_alloc*>(&e)) return PyExc_MemoryError;
  if (dynamic_cast<const std::out_of_range*>(&e)) return PyExc_IndexError;
  if (dynamic_cast<const std::overflow_error*>(&e)) return PyExc_OverflowError;
  if (dynamic_cast<const std::domain_error*>(&e) ||
      dynamic_cast<const std::invalid_argument*>(&e) ||
      dynamic_cast<const std::length_error*>(&e) || dynamic_cast<const std::range_error*>(&e)) {
    return PyExc_ValueError;
  }
  return PyExc_RuntimeError;
}

}  // namespace

void checkUtf8Name(const std::string& operation, const std::string& name) {
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t n = utf8SequenceAt(name, i);
    if (n == 0) {
      throw std::invalid_argument(operation + ": the name " + bytesText(name) +
                                  " is not valid UTF-8; names must be text.");
    }
    i += n;
  }
}

void checkUtf8Argument(const char* operation, const std::string& text) {
  checkUtf8Name(operation, text);
}

void checkUtf8Argument(const char* operation, const std::vector<std::string>& texts) {
  for (const auto& text : texts) checkUtf8Name(operation, text);
}

void checkUtf8Argument(
    const char* operation,
    const std::map<std::string, std::variant<std::string, std::vector<std::string>>>& context) {
  for (const auto& [key, value] : context) {
    checkUtf8Name(operation, key);
    if (const auto* text = std::get_if<std::string>(&value)) {
      checkUtf8Name(operation, *text);
    } else {
      // The variant has two alternatives, so a value that is not a string is the list.
      checkUtf8Argument(operation, std::get<std::vector<std::string>>(value));
    }
  }
}

void installReadableErrors() {
  // pybind11 tries the newest translator first, and rethrowing passes the exception on to the
  // earlier ones.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const py::builtin_exception&) {
      throw;  // pybind11's own types carry their Python type
    } catch (const py::error_already_set&) {
      // Both pybind11 types derive from std::exception, so their handlers must stand before the
      // general one, which could replace their Python type.
      throw;
    } catch (const std::exception& e) {
      const std::string message = e.what();
      if (isUtf8(message)) throw;
      // PyErr_SetString decodes its text as UTF-8; given the raw bytes, it would raise a
      // UnicodeDecodeError in place of the real error.
      PyErr_SetString(pythonTypeOf(e), readable(message).c_str());
    }
  });
}

}  // namespace qel::python
