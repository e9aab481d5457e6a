#pragma once

#include <memory>
#include <utility>

namespace qel::pin {

/// Owns one T on the heap and copies it with its owner, as a member of type T
/// would be copied; a header that holds one needs only T's declaration. The
/// owner's constructors, copies and destructor must see T's definition.
template <typename T>
class ValuePtr {
 public:
  ValuePtr() : p_(std::make_unique<T>()) {}
  explicit ValuePtr(T value) : p_(std::make_unique<T>(std::move(value))) {}
  ValuePtr(const ValuePtr& other) : p_(std::make_unique<T>(*other.p_)) {}
  ValuePtr& operator=(const ValuePtr& other) {
    if (this != &other) p_ = std::make_unique<T>(*other.p_);
    return *this;
  }
  ~ValuePtr() = default;

  T& operator*() const { return *p_; }
  T* operator->() const { return p_.get(); }

 private:
  std::unique_ptr<T> p_;
};

}  // namespace qel::pin
