#pragma once

#include <string>
#include <vector>

#include "search/experiences/experience_base.h"

namespace qel {

// Whether the motion between two joint states was valid when first checked.
// The states hold joint values only, so one record serves every time step.
class TransitionExperience : public ExperienceBase {
 public:
  TransitionExperience() : ExperienceBase(EXPERIENCE_TRANSITION) {}
  TransitionExperience(std::vector<double> parent, std::vector<double> child, bool valid)
      : ExperienceBase(EXPERIENCE_TRANSITION),
        parent_state(std::move(parent)),
        child_state(std::move(child)),
        valid(valid) {}

  // "TransitionExperience: [p0 p1 ] -> [c0 c1 ]" and a line feed.
  std::string toString() const override;

  std::vector<double> parent_state;
  std::vector<double> child_state;
  bool valid = false;
};

}  // namespace qel
