#pragma once

#include <memory>

namespace qel {

class ActionSpace;

// Kind codes of conditions, read before casting to a mixin. Codes 2 to 4 are
// reserved for condition kinds this library does not provide.
enum ConditionType : int {
  CONDITION_STATE_EQUALITY = 1,
  CONDITION_REPRESENTATIVE_STATE = 5,
  CONDITION_STATE_MAPPED_REGION = 6,
};

// A start or goal condition over the states of an action space. Concrete
// conditions expose a representative state (or mapped state) through the
// mixins, found by dynamic_cast.
class Condition {
 public:
  explicit Condition(int type) : type(type) {}
  virtual ~Condition() = default;

  int getType() const { return type; }

  virtual bool isSatisfiedBy(int state_id, const std::shared_ptr<ActionSpace>& action_space) = 0;
  // Timed form: `time` is the earliest time step at which the condition may
  // hold. Throws unless a condition supports timed states.
  virtual bool isSatisfiedBy(int state_id, int time,
                             const std::shared_ptr<ActionSpace>& action_space);

  int type;
};

}  // namespace qel
