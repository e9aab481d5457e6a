#pragma once

#include <string>

namespace qel {

// Kind codes of the experience records.
enum ExperienceType : int {
  EXPERIENCE_BASE = -1,
  EXPERIENCE_TRANSITION = 1,
};

// One remembered result of earlier searches with the same action space.
class ExperienceBase {
 public:
  explicit ExperienceBase(int type = EXPERIENCE_BASE) : type(type) {}
  virtual ~ExperienceBase() = default;
  virtual std::string toString() const { return "ExperienceBase\n"; }

  int type;
};

}  // namespace qel
