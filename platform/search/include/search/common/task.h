#pragma once

#include <memory>

namespace qel {

class Condition;

// Optional search context handed to action spaces: where the query started
// and what it must reach.
struct Task {
  Task() = default;
  Task(std::shared_ptr<Condition> start, std::shared_ptr<Condition> goal)
      : start_condition(std::move(start)), goal_condition(std::move(goal)) {}

  std::shared_ptr<Condition> start_condition;
  std::shared_ptr<Condition> goal_condition;
};

}  // namespace qel
