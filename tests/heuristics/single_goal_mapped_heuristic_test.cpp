/*
 * Tests how a heuristic with mapped goals picks its calculation from a condition's kind number. A
 * probe subclass overrides the three forms and records which one was reached; fake conditions with
 * odd or false kinds drive the error branches. The goal setters are tested the same way, including
 * what remains stored after a refusal.
 */
#include "heuristics/single_goal_mapped_heuristic.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "heuristics/ee_region_condition.h"
#include "search/conditions/state_equality_condition.h"

namespace {

// Records which form the condition dispatch reached.
class Probe : public qel::SingleGoalMappedHeuristic {
 public:
  using qel::SingleGoalMappedHeuristic::getHeuristic;
  bool getHeuristic(const std::vector<double>&, const std::vector<double>&, double&) override {
    return false;
  }
  // Copies the first entry into dist, so the caller can check that the condition's own vector
  // arrived as well as which form ran.
  bool getHeuristic(const std::vector<double>& s, double& dist) override {
    last = "state";
    dist = s.at(0);
    return true;
  }
  bool getHeuristicMapped(const std::vector<double>& m, double& dist) override {
    last = "mapped";
    dist = m.at(0);
    return true;
  }
  // Opens the inherited goal vector to the tests, which compare it with the condition's
  // state_mapped.
  const std::vector<double>& goalMapped() const { return goal_state_mapped_; }
  std::string last;
};

// Kind 2 matches neither supported branch, so dispatch must refuse it before any cast.
class OtherKind : public qel::Condition {
 public:
  OtherKind() : Condition(2) {}
  bool isSatisfiedBy(int, const std::shared_ptr<qel::ActionSpace>&) override { return false; }
};

// Kind 6 without the mapped mixin, kind 1 without the state mixin.
class Mislabelled : public qel::Condition {
 public:
  explicit Mislabelled(int kind) : Condition(kind) {}
  bool isSatisfiedBy(int, const std::shared_ptr<qel::ActionSpace>&) override { return false; }
};

std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// A region goes to the mapped form and a state equality to the state form. The different first
// entries, 6 and 1, prove that out was rewritten by the second call.
TEST(SingleGoalMappedHeuristicTest, ConditionDispatchByKind) {
  Probe h;
  double out = 0;
  EXPECT_TRUE(
      h.getHeuristic(std::shared_ptr<qel::Condition>(std::make_shared<qel::EERegionCondition>(
                         std::vector<double>{6, 0, 0}, 0.05, 0.05)),
                     out));
  EXPECT_EQ(h.last, "mapped");
  EXPECT_EQ(out, 6);
  EXPECT_TRUE(
      h.getHeuristic(std::shared_ptr<qel::Condition>(
                         std::make_shared<qel::StateEqualityCondition>(std::vector<double>{1})),
                     out));
  EXPECT_EQ(h.last, "state");
  EXPECT_EQ(out, 1);

  EXPECT_EQ(messageOf([&] {
              h.getHeuristic(std::shared_ptr<qel::Condition>(std::make_shared<OtherKind>()), out);
            }),
            "Condition type not supported in getHeuristic.");
  // The branch is chosen by kind alone and the cast follows, so a false kind is caught by the
  // failed cast and reported with a text of its own.
  EXPECT_EQ(messageOf([&] {
              h.getHeuristic(std::shared_ptr<qel::Condition>(std::make_shared<Mislabelled>(1)),
                             out);
            }),
            "Failed to cast state equality condition.");
  EXPECT_EQ(messageOf([&] {
              h.getHeuristic(std::shared_ptr<qel::Condition>(std::make_shared<Mislabelled>(6)),
                             out);
            }),
            "Failed to cast state mapped equality condition.");
}

TEST(SingleGoalMappedHeuristicTest, GoalSettersAndTheirRefusals) {
  Probe h;
  auto region =
      std::make_shared<qel::EERegionCondition>(std::vector<double>{1, 2, 3, 0, 0, 0}, 0.05, 0.05);
  h.setGoalCondition(region);
  EXPECT_EQ(h.goalMapped(), region->state_mapped);

  auto joints = std::make_shared<qel::StateEqualityCondition>(std::vector<double>{1});
  EXPECT_EQ(messageOf([&] { h.setGoalCondition(joints); }),
            "[SingleGoalMappedHeuristic] Goal condition does not have a representative state.");
  // The condition is stored before the check that throws, so the refused one is what the getter
  // returns afterwards.
  EXPECT_EQ(h.getGoalCondition(), joints);
  EXPECT_EQ(messageOf([&] { h.setGoalStateValue({1}); }),
            "Not implemented. Logic for mapping a state is required.");

  qel::SingleGoalMappedHeuristic& base = h;
  double out = 0;
  // The qualified name switches off virtual dispatch and runs the base body, which Probe's
  // override would otherwise hide.
  EXPECT_EQ(messageOf([&] {
              base.qel::SingleGoalMappedHeuristic::getHeuristic(std::vector<double>{1}, out);
            }),
            "The getHeuristic function should be implemented by the derived class. This must "
            "include logic for mapping the state argument.");
}

}  // namespace
