#pragma once

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>

namespace qel {

/// Shape dimensions come from users; coal takes negative or non-finite ones
/// silently and then answers nonsense.
template <typename S>
void requirePositiveFinite(const char* operation, const char* what, const std::string& name,
                           S value) {
  if (value > S(0) && std::isfinite(static_cast<double>(value))) return;
  std::ostringstream message;
  message << operation << ": " << what << " of object " << name
          << " must be positive and finite, got " << value;
  throw std::invalid_argument(message.str());
}

}  // namespace qel
