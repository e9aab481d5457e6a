#pragma once

#include <memory>
#include <optional>
#include <vector>

namespace qel {

class ActionSpace;

// Kind codes of conditions. Codes 2 to 4 are reserved for condition kinds
// this library does not provide.
enum ConditionType : int {
  CONDITION_STATE_EQUALITY = 1,
  CONDITION_REPRESENTATIVE_STATE = 5,
  CONDITION_STATE_MAPPED_REGION = 6,
};

// A start or goal condition over the states of an action space. Concrete
// conditions that can name a representative state (or mapped state) carry
// the matching mixin and say so through representativeState
// (representativeStateMapped), which is how users ask.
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

  // One state that satisfies the condition (a joint goal); none by default.
  virtual std::optional<std::vector<double>> representativeState() const;
  // The condition's representative mapped state (a pose goal's
  // [x, y, z, roll, pitch, yaw]); none by default.
  virtual std::optional<std::vector<double>> representativeStateMapped() const;

  int type;
};

// The same questions of a condition that may be missing (none then).
inline std::optional<std::vector<double>> representativeStateOf(
    const std::shared_ptr<Condition>& condition) {
  return condition ? condition->representativeState() : std::nullopt;
}
inline std::optional<std::vector<double>> representativeStateMappedOf(
    const std::shared_ptr<Condition>& condition) {
  return condition ? condition->representativeStateMapped() : std::nullopt;
}

}  // namespace qel
