// Constraints, conflicts and multi-arm validity of the manipulation space,
// on two Pandas facing each other across a table.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <random>

#include <coal/collision.h>

#include "action_space/manipulation_action_space.h"
#include "action_space/manipulation_type.h"
#include "aspace_fixtures.h"
#include "collision/coal_model.h"
#include "search/common/collisions_collective.h"
#include "search/conflicts/edge_conflict.h"
#include "search/conflicts/vertex_conflict.h"
#include "search/constraints/edge_constraint.h"
#include "search/constraints/motion_clearance_constraint.h"
#include "search/constraints/partial_vertex_constraint.h"
#include "search/constraints/vertex_constraint.h"
#include "search/constraints/vertex_priority_constraint.h"

namespace {

using State = std::vector<double>;
using qel::ManipulationActionSpace;
using namespace qel_aspace_test;

State reach(double q0) { return {q0, 0.35, 0.0, -1.7, 0.0, 2.05, 0.785}; }
State timed(State q, double t) {
  q.push_back(t);
  return q;
}

class MultiArmSpaceTest : public testing::Test {
 protected:
  void SetUp() override {
    world_ = std::make_shared<PlanningWorld>();
    for (const auto& [name, x, yaw] :
         {std::make_tuple("arm0", 0.0, 0.0), std::make_tuple("arm1", 0.95, M_PI)}) {
      auto arm = makePanda(name);
      arm->setBasePose(
          qel::Pose<double>(Eigen::Vector3d(x, 0, 0),
                            Eigen::Quaterniond(Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()))));
      world_->addArticulation(arm, true);
    }
    testing::internal::CaptureStdout();
    const qel::ManipulationType type(std::string(QEL_CONFIG_DIR) + "/manip_7dof_timed_mprim.yaml");
    space_ = std::make_shared<ManipulationActionSpace>(world_, "arm0", type, nullptr);
    testing::internal::GetCapturedStdout();
    auto context = space_->constraints_collective_->getConstraintsContext();
    context->agent_names = {"arm0", "arm1"};
  }

  std::shared_ptr<PlanningWorld> world_;
  std::shared_ptr<ManipulationActionSpace> space_;
};

TEST_F(MultiArmSpaceTest, ConstraintsBlockOnlyWhatTheyName) {
  const State from = timed(reach(0.1), 3), to = timed(reach(0.2), 4);
  struct Case {
    std::shared_ptr<qel::Constraint> c;
    bool satisfied;
  };
  const std::vector<Case> cases = {
      {std::make_shared<qel::VertexConstraint>(to), false},
      {std::make_shared<qel::VertexConstraint>(timed(reach(0.2), 5)), true},  // other time
      {std::make_shared<qel::EdgeConstraint>(from, to), false},
      {std::make_shared<qel::EdgeConstraint>(timed(reach(0.1), 2), timed(reach(0.2), 3)), true},
      // Joint 0 alone, at any time.
      {std::make_shared<qel::PartialVertexConstraint>(timed(reach(0.2), 9),
                                                      std::vector<bool>{true}),
       false},
      {std::make_shared<qel::PartialVertexConstraint>(timed(reach(0.3), 4),
                                                      std::vector<bool>{true}),
       true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(space_->isSatisfyingConstraint(from, to, cases[i].c), cases[i].satisfied) << i;
  }
  auto message = [&](std::shared_ptr<qel::Constraint> c) {
    try {
      space_->isSatisfyingConstraint(from, to, c);
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(message(std::make_shared<qel::Constraint>(qel::ConstraintType::VERTEX)),
            "Could not cast constraint to vertex constraint");
  EXPECT_EQ(message(std::make_shared<qel::Constraint>(static_cast<qel::ConstraintType>(8))),
            "Constraint type not recognized: " +
                qel::Constraint(static_cast<qel::ConstraintType>(8)).toString());
  // A priority constraint at every step keeps arm0 clear of arm1's path.
  auto context = space_->constraints_collective_->getConstraintsContext();
  context->agent_paths[1] = {timed(reach(0.0), 0), timed(reach(0.0), 1)};
  const auto priority = std::make_shared<qel::VertexPriorityConstraint>(
      std::vector<int>{1}, std::vector<std::string>{"arm1"}, -1);
  EXPECT_FALSE(
      space_->isSatisfyingConstraint(timed(reach(0.0), 6), timed(reach(0.0), 7), priority));
  EXPECT_TRUE(
      space_->isSatisfyingConstraint(timed(reach(-0.9), 6), timed(reach(-0.9), 7), priority));
}

// A clearance constraint forbids the region where arm0 touches arm1, over
// its window, not one state: a small turn that still touches stays forbidden.
TEST_F(MultiArmSpaceTest, ClearanceConstraintsForbidTouchingTheOtherArmInTheirWindow) {
  using qel::MotionClearanceConstraint;
  const State middle = timed(reach(0.0), 4);
  const auto at4 = std::make_shared<MotionClearanceConstraint>(
      std::vector<int>{1}, std::vector<State>{middle}, std::vector<State>{middle}, 4, 4, false);
  // arm1 sweeping from arm0's left to its right over step 3 to 4.
  const auto sweep = std::make_shared<MotionClearanceConstraint>(
      std::vector<int>{1}, std::vector<State>{timed(reach(-0.3), 3)},
      std::vector<State>{timed(reach(0.9), 4)}, 4, 4, true);
  // arm1 parked in the middle from step 6 on.
  const auto parked = std::make_shared<MotionClearanceConstraint>(
      std::vector<int>{1}, std::vector<State>{middle}, std::vector<State>{middle}, 6, -1, true);
  struct Case {
    std::shared_ptr<qel::Constraint> c;
    State from, to;
    bool satisfied;
  };
  const std::vector<Case> cases = {
      {at4, timed(reach(0.1), 3), timed(reach(0.05), 4), false},  // another state, still touching
      {at4, timed(reach(-0.9), 3), timed(reach(-0.9), 4), true},
      {at4, timed(reach(0.1), 4), timed(reach(0.05), 5), true},  // after the window
      {sweep, timed(reach(0.9), 3), timed(reach(0.9), 4), true},
      {sweep, timed(reach(-0.9), 3), timed(reach(-0.9), 4), false},  // arm1 comes to it
      {parked, timed(reach(-0.9), 8), timed(reach(-0.8), 9), true},
      {parked, timed(reach(-0.3), 20), timed(reach(0.0), 21), false},
      {parked, timed(reach(-0.3), 4), timed(reach(0.0), 5), true},   // before the window
      {parked, timed(reach(0.0), 9), timed(reach(0.0), -1), false},  // a collapsed state is in it
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(space_->isSatisfyingConstraint(cases[i].from, cases[i].to, cases[i].c),
              cases[i].satisfied)
        << i;
  }
  EXPECT_EQ(parked->getTimeInterval(), std::make_pair(6, -1));
  space_->constraints_collective_->setConstraints({at4, parked});
  EXPECT_EQ(space_->constraints_collective_->getLastConstraintTime(), 6);
  space_->constraints_collective_->clearConstraints();
  EXPECT_THROW(MotionClearanceConstraint({1}, {middle}, {}, 4, 4, false), std::invalid_argument);
  EXPECT_THROW(MotionClearanceConstraint({1}, {middle}, {middle}, 5, 4, false),
               std::invalid_argument);
}

TEST_F(MultiArmSpaceTest, ConflictsBetweenPathsAndSubcosts) {
  auto paths = std::make_shared<std::unordered_map<int, qel::PathType>>();
  const std::vector<std::string> names{"arm0", "arm1"};
  const std::vector<qel::ConflictType> both{qel::ConflictType::VERTEX, qel::ConflictType::EDGE};
  // Far apart all along: nothing.
  (*paths)[0] = {timed(reach(-0.9), 0), timed(reach(-0.8), 1), timed(reach(-0.7), 2)};
  (*paths)[1] = {timed(reach(-0.9), 0), timed(reach(-0.8), 1)};
  std::vector<std::shared_ptr<qel::Conflict>> out;
  space_->getPathsConflicts(paths, out, both, -1, names);
  EXPECT_TRUE(out.empty());

  // Both swing to the middle: the first conflict is at the step that gets there.
  (*paths)[0] = {timed(reach(-0.9), 0), timed(reach(0.0), 1), timed(reach(0.0), 2)};
  (*paths)[1] = {timed(reach(-0.9), 0), timed(reach(0.0), 1)};
  space_->getPathsConflicts(paths, out, both, 1, names);
  ASSERT_EQ(out.size(), 1u);
  out.clear();
  space_->getPathsConflicts(paths, out, {qel::ConflictType::VERTEX}, -1, names);
  ASSERT_FALSE(out.empty());
  const auto& v = dynamic_cast<const qel::VertexConflict&>(*out.front());
  EXPECT_EQ(v.agent_ids, (std::vector<int>{0, 1}));
  EXPECT_EQ(v.states[0].back(), 1.0);
  EXPECT_EQ(v.states[1], timed(reach(0.0), 1));
  out.clear();
  EXPECT_THROW(
      {
        try {
          space_->getPathsConflicts(paths, out, {qel::ConflictType::EDGE_POINT3D}, -1, names);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "Edge point3d conflict is not supported.");
          throw;
        }
      },
      std::runtime_error);

  // Subcost: contacts with the other agent's path at the step's end.
  double cost = -1.0;
  space_->computeTransitionConflictsCost(timed(reach(0.0), 0), timed(reach(0.0), 1), cost);
  EXPECT_EQ(cost, 0.0);  // no other paths in the context
  auto context = space_->constraints_collective_->getConstraintsContext();
  context->agent_paths[1] = (*paths)[1];
  space_->computeTransitionConflictsCost(timed(reach(-0.9), 0), timed(reach(0.0), 1), cost);
  EXPECT_GT(cost, 0.0);
  space_->computeTransitionConflictsCost(timed(reach(-0.9), 0), timed(reach(-0.9), 1), cost);
  EXPECT_EQ(cost, 0.0);

  // Answers asked again come from memory, which must follow the world: an
  // arm's base moved away and back.
  const State still = reach(0.0);
  auto ask = [&] {
    std::pair<int, int> pair;
    space_->computeTransitionConflictsCost(timed(reach(-0.9), 0), timed(still, 1), cost);
    const State away = reach(-0.9);
    return std::make_pair(
        cost, space_->validity().areArmMotionsApart(names, {away, away}, {still, still}, pair));
  };
  const auto close = ask();
  EXPECT_GT(close.first, 0.0);
  EXPECT_FALSE(close.second);
  EXPECT_EQ(ask(), close);
  auto arm1 = world_->getArticulation("arm1");
  const auto base = arm1->getBasePose();
  arm1->setBasePose(qel::Pose<double>(Eigen::Vector3d(4.0, 0, 0), Eigen::Quaterniond::Identity()));
  EXPECT_EQ(ask(), std::make_pair(0.0, true));
  arm1->setBasePose(base);
  EXPECT_EQ(ask(), close);
}

// The inter-arm answers (the subcost's touching pairs, the certified motion
// test) against the world's own collision query and against coal on every
// shape pair at dense samples, over arms from far apart through near misses
// and grazing contact to deep contact: a pre-test (boxes, body or shape
// spheres, hulls) that calls touching shapes apart shows here.
TEST_F(MultiArmSpaceTest, ArmPairAnswersAgreeWithTheWorldsQuery) {
  auto touching = [&](const State& a, const State& b) {
    world_->setQpos("arm0", Eigen::Map<const Eigen::VectorXd>(a.data(), 7));
    world_->setQpos("arm1", Eigen::Map<const Eigen::VectorXd>(b.data(), 7));
    return world_->isStateColliding("");
  };
  auto blend = [](const State& a, const State& b, double f) {
    State out(a.size());
    for (std::size_t k = 0; k < a.size(); ++k) out[k] = a[k] + f * (b[k] - a[k]);
    return out;
  };
  auto context = space_->constraints_collective_->getConstraintsContext();
  // (arm0 from, arm0 to, arm1 from, arm1 to) by their first joint.
  std::vector<std::array<double, 4>> cases = {{-0.9, -0.6, -0.9, -0.9}, {-0.6, -0.2, -0.9, -0.5},
                                              {-0.3, 0.0, -0.2, 0.1},   {0.0, 0.3, 0.0, -0.3},
                                              {-0.45, -0.25, 0.3, 0.5}, {0.2, 0.5, -0.4, -0.1},
                                              {-0.2, 0.2, 0.2, -0.2},   {0.6, 0.9, 0.6, 0.9}};
  // Grazing contact, where only the surfaces of one pair of links meet:
  // arm0 swung to where it starts touching arm1, and just short of it.
  int grazes = 0;
  for (double other : {0.0, 0.3, -0.3}) {
    double apart_at = -1.2, touching_at = apart_at;
    ASSERT_FALSE(touching(reach(apart_at), reach(other)));
    while (touching_at < 1.2 && !touching(reach(touching_at), reach(other))) {
      apart_at = touching_at;
      touching_at += 0.05;
    }
    if (touching_at >= 1.2) continue;
    grazes += 1;
    for (int k = 0; k < 30; ++k) {
      const double mid = 0.5 * (apart_at + touching_at);
      (touching(reach(mid), reach(other)) ? touching_at : apart_at) = mid;
    }
    cases.push_back({apart_at - 0.3, touching_at + 1e-4, other, other});
    cases.push_back({apart_at - 0.3, apart_at - 1e-4, other, other});
  }
  // Every shape of one arm against every shape of the other by coal alone,
  // with none of the pre-tests (boxes, spheres, hulls) the subcost takes.
  auto meshesTouch = [&](const State& a, const State& b) {
    world_->setQpos("arm0", Eigen::Map<const Eigen::VectorXd>(a.data(), 7));
    world_->setQpos("arm1", Eigen::Map<const Eigen::VectorXd>(b.data(), 7));
    coal::CollisionRequest request;
    for (const auto& la : world_->getArticulation("arm0")->getCOALModel()->getCollisionObjects()) {
      for (const auto& lb :
           world_->getArticulation("arm1")->getCOALModel()->getCollisionObjects()) {
        for (const auto& sa : la->shapes) {
          for (const auto& sb : lb->shapes) {
            coal::CollisionResult result;
            if (coal::collide(sa.get(), sb.get(), request, result) > 0) return true;
          }
        }
      }
    }
    return false;
  };
  int touching_ends = 0, free_ends = 0, apart = 0, touching_samples = 0, free_samples = 0;
  for (const auto& c : cases) {
    const State a0 = reach(c[0]), a1 = reach(c[1]), b0 = reach(c[2]), b1 = reach(c[3]);
    bool any = false;
    for (int k = 0; k <= 100 && !any; ++k)
      any = touching(blend(a0, a1, k / 100.0), blend(b0, b1, k / 100.0));
    std::pair<int, int> pair{-1, -1};
    const bool shown_apart =
        space_->validity().areArmMotionsApart({"arm0", "arm1"}, {a0, b0}, {a1, b1}, pair);
    if (any) {
      EXPECT_FALSE(shown_apart) << "motion case " << c[0] << " " << c[2];
    }
    apart += shown_apart ? 1 : 0;

    const bool end_touching = touching(a1, b1);
    context->agent_paths[1] = {timed(b1, 0)};
    double cost = -1.0;
    space_->computeTransitionConflictsCost(timed(a0, 0), timed(a1, 0), cost);
    EXPECT_EQ(cost > 0.0, end_touching) << "end case " << c[1] << " " << c[3];
    (end_touching ? touching_ends : free_ends) += 1;

    // The subcost's touching pairs at dense samples of the motion, ends
    // included, against coal alone.
    for (int k = 0; k <= 40; ++k) {
      const State a = blend(a0, a1, k / 40.0), b = blend(b0, b1, k / 40.0);
      const bool truth = meshesTouch(a, b);
      context->agent_paths[1] = {timed(b, 0)};
      double sample_cost = -1.0;
      space_->computeTransitionConflictsCost(timed(a0, 0), timed(a, 0), sample_cost);
      EXPECT_EQ(sample_cost > 0.0, truth) << "sample " << k << " of case " << c[0] << " " << c[2];
      (truth ? touching_samples : free_samples) += 1;
    }
  }
  // The table holds both kinds of ends, grazing ones, and motions shown apart.
  EXPECT_GE(grazes, 2);
  EXPECT_GT(touching_ends, 0);
  EXPECT_GT(free_ends, 0);
  EXPECT_GT(apart, 0);
  EXPECT_GT(touching_samples, 0);
  EXPECT_GT(free_samples, 0);

  // Grazing contacts between arms in all sorts of poses: from a free pair of
  // random joint vectors towards a touching one, halved down to the first
  // contact, where a pre-test that claims too much space calls the pair
  // apart. Both sides of each contact are asked.
  std::mt19937 rng(7);
  const auto& limits = space_->arm().jointLimits();
  auto randomPose = [&] {
    State q(7);
    for (std::size_t k = 0; k < 7; ++k) {
      q[k] = std::uniform_real_distribution<double>(limits[k].first, limits[k].second)(rng);
    }
    return q;
  };
  int random_grazes = 0;
  for (int trial = 0; trial < 4000 && random_grazes < 40; ++trial) {
    const State a_free = randomPose(), b_free = randomPose();
    const State a_hit = randomPose(), b_hit = randomPose();
    if (meshesTouch(a_free, b_free) || !meshesTouch(a_hit, b_hit)) continue;
    double lo = 0.0, hi = 1.0;
    for (int k = 0; k < 30; ++k) {
      const double mid = 0.5 * (lo + hi);
      (meshesTouch(blend(a_free, a_hit, mid), blend(b_free, b_hit, mid)) ? hi : lo) = mid;
    }
    // Just short of the contact, and a ten-thousandth of the motion past
    // it: a touch of a fraction of a millimetre.
    for (const double f : {lo, hi + 1e-4}) {
      const State a = blend(a_free, a_hit, f), b = blend(b_free, b_hit, f);
      const bool truth = meshesTouch(a, b);
      context->agent_paths[1] = {timed(b, 0)};
      double cost = -1.0;
      space_->computeTransitionConflictsCost(timed(a, 0), timed(a, 0), cost);
      EXPECT_EQ(cost > 0.0, truth) << "random graze " << trial << " at " << f;
    }
    // The motion into that graze is not shown apart; the one that stops
    // just short of it may be, and then no dense sample of it touches.
    const double back = std::max(0.0, lo - 0.05);
    for (const double f : {lo, hi + 1e-4}) {
      const State a0 = blend(a_free, a_hit, back), b0 = blend(b_free, b_hit, back);
      const State a1 = blend(a_free, a_hit, f), b1 = blend(b_free, b_hit, f);
      std::pair<int, int> pair{-1, -1};
      const bool shown_apart =
          space_->validity().areArmMotionsApart({"arm0", "arm1"}, {a0, b0}, {a1, b1}, pair);
      bool any = false;
      for (int k = 0; k <= 50 && !any; ++k) {
        any = meshesTouch(blend(a0, a1, k / 50.0), blend(b0, b1, k / 50.0));
      }
      if (any) {
        EXPECT_FALSE(shown_apart) << "random graze motion " << trial << " to " << f;
      }
    }
    random_grazes += 1;
  }
  EXPECT_GE(random_grazes, 20);
}

TEST_F(MultiArmSpaceTest, MultiArmQueriesAndCertifiedMotions) {
  qel::CollisionsCollective collisions;
  EXPECT_FALSE(space_->isStateValid(reach(0.0), {"arm1"}, {reach(0.0)}, collisions));
  ASSERT_FALSE(collisions.empty());
  EXPECT_EQ(collisions.collisions.front().collision_type, 0);
  // Out of limits: invalid, and the record of the last query stays.
  State beyond = reach(-0.9);
  beyond[3] = 1.0;
  EXPECT_FALSE(space_->isStateValid(beyond, {"arm1"}, {reach(-0.9)}, collisions));
  EXPECT_FALSE(collisions.empty());
  EXPECT_TRUE(space_->isStateValid(reach(-0.9), {"arm1"}, {reach(-0.9)}, collisions));
  EXPECT_TRUE(collisions.empty());

  // Both arms swing through the middle in one step: the ends are free, the
  // motion is not.
  std::pair<int, int> pair{-1, -1};
  EXPECT_FALSE(space_->validity().areArmMotionsApart({"arm0", "arm1"}, {reach(-0.9), reach(-0.9)},
                                                     {reach(0.9), reach(0.9)}, pair));
  EXPECT_EQ(pair, std::make_pair(0, 1));
  // One arm stays on its side while the other sweeps its own: apart.
  EXPECT_TRUE(space_->validity().areArmMotionsApart({"arm0", "arm1"}, {reach(-0.9), reach(-0.9)},
                                                    {reach(-0.6), reach(-0.9)}, pair));
  EXPECT_FALSE(space_->isStateToStateValid(timed(reach(-0.9), 0), timed(reach(0.9), 1), {"arm1"},
                                           {reach(-0.9)}, {reach(0.9)}, collisions));
}

// arm0 turning from 0 to 0.2 while arm1 turns from 0.2 to 0.4: the scan's
// samples of the step are free, but the arms cannot be shown apart between
// them, so the scan reports the step. The clearance constraint that ends
// that conflict must refuse the same motion, or the child that carries it
// plans it again and the conflict comes back at every node.
TEST_F(MultiArmSpaceTest, ClearanceRefusesAMotionTheScanCannotShowApart) {
  const State a0 = reach(0.0), a1 = reach(0.2), b0 = reach(0.2), b1 = reach(0.4);
  for (int k = 1; k <= 10; ++k) {
    const double f = k / 10.0;
    State a = a0, b = b0;
    for (std::size_t j = 0; j < a.size(); ++j) {
      a[j] += f * (a1[j] - a0[j]);
      b[j] += f * (b1[j] - b0[j]);
    }
    qel::CollisionsCollective collisions;
    ASSERT_TRUE(space_->isStateValid(a, {"arm1"}, {b}, collisions)) << "sample " << f;
  }
  auto paths = std::make_shared<std::unordered_map<int, qel::PathType>>();
  (*paths)[0] = {timed(a0, 0), timed(a1, 1)};
  (*paths)[1] = {timed(b0, 0), timed(b1, 1)};
  std::vector<std::shared_ptr<qel::Conflict>> out;
  space_->getPathsConflicts(paths, out, {qel::ConflictType::VERTEX, qel::ConflictType::EDGE}, 1,
                            {"arm0", "arm1"});
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(out.front()->type, qel::ConflictType::EDGE);

  const auto clear = std::make_shared<qel::MotionClearanceConstraint>(
      std::vector<int>{1}, std::vector<State>{timed(b0, 0)}, std::vector<State>{timed(b1, 1)}, 1, 1,
      true);
  EXPECT_FALSE(space_->isSatisfyingConstraint(timed(a0, 0), timed(a1, 1), clear));
  EXPECT_TRUE(space_->isSatisfyingConstraint(timed(reach(-2.0), 0), timed(reach(-1.9), 1), clear));
}

}  // namespace
