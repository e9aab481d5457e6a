// Multi-arm validity of the manipulation space on the VAMP inter-arm path,
// against coal, on two (or three) Pandas facing each other across a gap.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <coal/collision_data.h>

#include "action_space/manipulation_action_space.h"
#include "action_space/manipulation_type.h"
#include "kinematics/pin_model.h"
#include "search/common/collisions_collective.h"
#include "vamp_backend/vamp_backend.h"
#include "vamp_backend/vamp_facade.h"
#include "vamp_backend/vamp_inter_arm_checker.h"
#include "vamp_backend/vamp_multi_arm_validity_checker.h"
#include "vamp_test_robots.h"

namespace qel::vamp_backend {
namespace {

using State = std::vector<double>;

class VampMultiArm : public testing::Test {
 protected:
  // Bases (x, y, yaw) of the arms: the first two face each other 0.95 apart.
  void build(const std::vector<std::string>& names) {
    const double bases[][3] = {{0.0, 0.0, 0.0}, {0.95, 0.0, M_PI}, {0.475, 0.8, -M_PI / 2}};
    world_ = std::make_shared<PlanningWorld>();
    for (std::size_t i = 0; i < names.size(); ++i) {
      auto arm = test::makeRobot("panda", names[i]);
      arm->setBasePose(Pose<double>(
          Eigen::Vector3d(bases[i][0], bases[i][1], 0),
          Eigen::Quaterniond(Eigen::AngleAxisd(bases[i][2], Eigen::Vector3d::UnitZ()))));
      world_->addArticulation(arm, true);
    }
    testing::internal::CaptureStdout();
    const ManipulationType type(std::string(QEL_CONFIG_DIR) + "/manip_7dof_timed_mprim.yaml");
    vamp_ = std::make_shared<ManipulationActionSpace>(world_, names[0], type, nullptr);
    coal_ = std::make_shared<ManipulationActionSpace>(world_, names[0], type, nullptr);
    const auto backend = createVampBackend(world_, names[0], "panda");
    vamp_->validity().setValidityChecker(backend);
    multi_ = std::make_shared<VampMultiArmValidityChecker>(world_, names[0], backend);
    vamp_->validity().setMultiArmChecker(multi_);
    testing::internal::GetCapturedStdout();
  }

  // Reaching towards the partner, within the Panda's limits.
  State sample(std::mt19937& rng) {
    const double lo[7] = {-1.2, -0.3, -1.5, -2.8, -1.5, 0.5, -2.0};
    const double hi[7] = {1.2, 1.4, 1.5, -0.6, 1.5, 3.0, 2.0};
    State q(7);
    for (int j = 0; j < 7; ++j) q[j] = std::uniform_real_distribution<double>(lo[j], hi[j])(rng);
    return q;
  }

  // The arm of a link object ("panda1_panda_hand").
  static std::string armOf(const std::string& object) { return object.substr(0, object.find('_')); }

  std::vector<collision_detection::CollisionReport> coalReports(
      const std::vector<std::string>& names, const std::vector<State>& qs) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      world_->setQpos(names[i], Eigen::Map<const Eigen::VectorXd>(qs[i].data(), 7));
    }
    const std::vector<std::string> others(names.begin() + 1, names.end());
    return world_->checkCollision(::coal::CollisionRequest(), names[0], others);
  }

  // Whether coal finds links of two different arms touching.
  bool coalArmsTouch(const std::vector<std::string>& names, const std::vector<State>& qs) {
    for (const auto& report : coalReports(names, qs)) {
      if (armOf(report.first_object) != armOf(report.second_object)) return true;
    }
    return false;
  }

  // Each arm clear of itself, as the states of planned paths are.
  bool eachArmSelfFree(const std::vector<std::string>& names, const std::vector<State>& qs) {
    for (const auto& report : coalReports(names, qs)) {
      if (armOf(report.first_object) == armOf(report.second_object)) return false;
    }
    return true;
  }

  std::shared_ptr<PlanningWorld> world_;
  std::shared_ptr<ManipulationActionSpace> vamp_, coal_;
  std::shared_ptr<VampMultiArmValidityChecker> multi_;  // vamp_'s
};

// The spheres, which cover every link, never call two arms apart that coal
// finds touching.
TEST_F(VampMultiArm, SpheresNeverMissAContactCoalFinds) {
  build({"panda0", "panda1"});
  CollisionsCollective scratch;
  ASSERT_TRUE(multi_->ensureInterArmChecker({"panda1"}));
  const auto& checker = *multi_->interArmChecker();
  std::mt19937 rng(7);
  int touching = 0, apart = 0;
  for (int k = 0; k < 3000; ++k) {
    const std::vector<State> qs{sample(rng), sample(rng)};
    const bool coal_touch = coalArmsTouch({"panda0", "panda1"}, qs);
    const bool spheres_apart = checker.areArmsApart(qs);
    EXPECT_FALSE(coal_touch && spheres_apart) << "sample " << k;
    EXPECT_EQ(spheres_apart, checker.check(qs).empty()) << "sample " << k;
    touching += coal_touch;
    apart += spheres_apart;
  }
  // Both outcomes occur, so the agreement says something.
  EXPECT_GT(touching, 100);
  EXPECT_GT(apart, 100);
}

// With coal confirming (the default) the answer and its records are coal's,
// state by state and along motions; only the clear states skip coal.
TEST_F(VampMultiArm, AnswersAndRecordsAreCoals) {
  build({"panda0", "panda1"});
  std::mt19937 rng(11);
  int invalid = 0;
  for (int k = 0; k < 400; ++k) {
    const State a = sample(rng), b = sample(rng);
    // Another arm's own collisions are its agent's business: the VAMP path
    // does not look for them.
    if (!eachArmSelfFree({"panda0", "panda1"}, {a, b})) continue;
    CollisionsCollective on_vamp, on_coal;
    const bool v = vamp_->isStateValid(a, {"panda1"}, {b}, on_vamp);
    const bool c = coal_->isStateValid(a, {"panda1"}, {b}, on_coal);
    ASSERT_EQ(v, c) << "sample " << k;
    EXPECT_EQ(on_vamp.numContacts(), on_coal.numContacts()) << "sample " << k;
    invalid += !v;
  }
  EXPECT_GT(invalid, 20);
  EXPECT_FALSE(multi_->interArmVampDisabled());

  const State from = {-0.9, 0.35, 0.0, -1.7, 0.0, 2.05, 0.785, 0.0};
  State to = from;
  to[0] = 0.9;
  to[7] = 1.0;
  State other_from = {0.9, 0.35, 0.0, -1.7, 0.0, 2.05, 0.785}, other_to = other_from;
  other_to[0] = -0.9;
  CollisionsCollective on_vamp, on_coal;
  EXPECT_EQ(vamp_->isStateToStateValid(from, to, {"panda1"}, {other_from}, {other_to}, on_vamp),
            coal_->isStateToStateValid(from, to, {"panda1"}, {other_from}, {other_to}, on_coal));
  EXPECT_EQ(on_vamp.numContacts(), on_coal.numContacts());
}

// Without coal's confirmation the records are the checker's: one per arm
// pair, one contact per overlapping sphere pair, named by the arms.
TEST_F(VampMultiArm, UnconfirmedRecordsNameTheArms) {
  build({"panda0", "panda1"});
  multi_->backend().confirm_collisions_with_coal = false;
  const State reach = {0.0, 1.2, 0.0, -0.9, 0.0, 2.0, 0.785};
  CollisionsCollective collisions;
  EXPECT_FALSE(vamp_->isStateValid(reach, {"panda1", "panda1", "panda0"}, {reach, reach, reach},
                                   collisions));
  ASSERT_EQ(collisions.getCollisions().size(), 1u);
  const Collision& record = collisions.getCollisions().front();
  EXPECT_EQ(record.body_name_1, "panda0");
  EXPECT_EQ(record.body_name_2, "panda1");
  EXPECT_EQ(record.collision_type, 0);
  ASSERT_FALSE(record.contacts.empty());
  EXPECT_EQ(record.contacts.front().link_name_1, "panda0");
  EXPECT_GT(record.contacts.front().point.x(), 0.0);  // between the bases
  EXPECT_LT(record.contacts.front().point.x(), 0.95);
  // Repeats and the own name were dropped: the checker has the two arms.
  EXPECT_EQ(multi_->interArmNames(), (std::vector<std::string>{"panda0", "panda1"}));

  // Out of the limits: invalid, no records, on either path.
  State beyond = reach;
  beyond[3] = 0.5;
  for (auto* space : {vamp_.get(), coal_.get()}) {
    CollisionsCollective none;
    EXPECT_FALSE(space->isStateValid(beyond, {"panda1"}, {reach}, none));
    EXPECT_TRUE(none.empty());
  }
}

TEST_F(VampMultiArm, CheckerFollowsTheArmListAndAllowedLinkPairs) {
  build({"panda0", "panda1", "panda2"});
  const State q = {0.0, 0.35, 0.0, -1.7, 0.0, 2.05, 0.785};
  CollisionsCollective collisions;
  vamp_->isStateValid(q, {"panda1", "panda2"}, {q, q}, collisions);
  const auto first = multi_->interArmChecker();
  vamp_->isStateValid(q, {"panda1", "panda2"}, {q, q}, collisions);
  EXPECT_EQ(multi_->interArmChecker(), first);
  vamp_->isStateValid(q, {"panda2", "panda1"}, {q, q}, collisions);
  EXPECT_NE(multi_->interArmChecker(), first);
  EXPECT_EQ(multi_->interArmNames(), (std::vector<std::string>{"panda0", "panda2", "panda1"}));

  // Hands that meet: allowing the hand pair in the matrix before the checker
  // exists keeps them apart on the spheres of those links.
  build({"panda0", "panda1"});
  multi_->backend().confirm_collisions_with_coal = false;
  std::vector<std::string> links;
  for (auto l : multi_->backend().robotInterface().sphereLinks()) links.emplace_back(l);
  multi_->setVampSphereLinkNames("panda0", links);
  multi_->setVampSphereLinkNames("panda1", links);
  const State reach = {0.0, 1.2, 0.0, -0.9, 0.0, 2.0, 0.785};
  vamp_->isStateValid(reach, {"panda1"}, {reach}, collisions);
  const auto& pairs = multi_->interArmChecker()->check({reach, reach});
  ASSERT_FALSE(pairs.empty());
  std::set<std::pair<std::string, std::string>> touching;
  for (const auto& [a, b] : pairs.front().sphere_pairs) touching.emplace(links[a], links[b]);
  for (const auto& [la, lb] : touching) {
    EXPECT_GT(multi_->allowVampInterArmLinkPair("panda0", la, "panda1", lb), 0u);
  }
  collisions.clear();
  EXPECT_TRUE(vamp_->isStateValid(reach, {"panda1"}, {reach}, collisions));
  // The allowed pairs outlive a re-created checker.
  vamp_->isStateValid(reach, {}, {}, collisions);
  EXPECT_TRUE(vamp_->isStateValid(reach, {"panda1"}, {reach}, collisions));
}

// Sphere pairs allowed while no checker exists hold for the next one; link
// pairs the world's matrix allows are taken over by the exclusions.
TEST_F(VampMultiArm, AllowedSpherePairsAndMatrixExclusionsReachEveryChecker) {
  build({"panda0", "panda1"});
  multi_->backend().confirm_collisions_with_coal = false;
  const State reach = {0.0, 1.2, 0.0, -0.9, 0.0, 2.0, 0.785};
  CollisionsCollective collisions;
  ASSERT_TRUE(multi_->ensureInterArmChecker({"panda1"}));
  const auto hits = multi_->interArmChecker()->check({reach, reach});
  ASSERT_EQ(hits.size(), 1u);
  const auto touching = hits.front().sphere_pairs;
  ASSERT_FALSE(touching.empty());
  EXPECT_FALSE(vamp_->isStateValid(reach, {"panda1"}, {reach}, collisions));

  // No other arm: the checker goes; the pairs are kept for the next one.
  ASSERT_TRUE(multi_->ensureInterArmChecker({}));
  ASSERT_EQ(multi_->interArmChecker(), nullptr);
  for (const auto& [i, j] : touching) multi_->allowVampInterArmSpherePair("panda1", j, "panda0", i);
  collisions.clear();
  EXPECT_TRUE(vamp_->isStateValid(reach, {"panda1"}, {reach}, collisions));
  EXPECT_TRUE(collisions.empty());

  // A fresh space: the same contact allowed through the world's matrix, by
  // the links the spheres belong to.
  build({"panda0", "panda1"});
  multi_->backend().confirm_collisions_with_coal = false;
  std::vector<std::string> links;
  for (auto l : multi_->backend().robotInterface().sphereLinks()) links.emplace_back(l);
  auto prefixed = [&links](const std::string& arm) {
    std::vector<std::string> out;
    for (const auto& l : links) out.push_back(arm + "_" + l);
    return out;
  };
  ASSERT_TRUE(multi_->ensureInterArmChecker({"panda1"}));
  multi_->setVampSphereLinkNames("panda0", prefixed("panda0"));
  multi_->setVampSphereLinkNames("panda1", prefixed("panda1"));
  EXPECT_FALSE(multi_->interArmChecker()->areArmsApart({reach, reach}));
  const auto& acm = world_->getAllowedCollisionMatrix();
  for (const auto& [i, j] : touching)
    acm->setEntry(prefixed("panda0")[i], prefixed("panda1")[j], true);
  multi_->applyInterArmExclusions({"panda0", "panda1"});
  EXPECT_TRUE(multi_->interArmChecker()->areArmsApart({reach, reach}));
  collisions.clear();
  EXPECT_TRUE(vamp_->isStateValid(reach, {"panda1"}, {reach}, collisions));
}

// What another arm carries goes with that arm's hand.
TEST_F(VampMultiArm, OtherArmsAttachmentRidesWithItsHand) {
  build({"panda0", "panda1"});
  auto arm1 = world_->getArticulation("panda1");
  const int hand = arm1->getPinocchioModel()->getLinkIndex(arm1->getPrefixedLinkName("panda_hand"));
  world_->attachBox(Eigen::Vector3d(0.02, 0.02, 0.2), "panda1", hand,
                    Pose<double>(Eigen::Vector3d(0, 0, 0.3), Eigen::Quaterniond::Identity()));
  ASSERT_TRUE(multi_->ensureInterArmChecker({"panda1"}));
  const auto& checker = *multi_->interArmChecker();
  ASSERT_TRUE(checker.armAttachment("panda1"));
  const State q = {0.3, 0.5, 0.0, -1.5, 0.0, 2.0, 0.785};
  world_->setQpos("panda1", Eigen::Map<const Eigen::VectorXd>(q.data(), 7));
  const auto spheres = checker.worldSpheres(checker.arms()[1], q);
  const std::size_t own = checker.arms()[1].robot->numSpheres();
  ASSERT_GT(spheres.size(), own);
  Eigen::Vector3d centre = Eigen::Vector3d::Zero();
  for (std::size_t k = own; k < spheres.size(); ++k)
    centre += Eigen::Vector3d(spheres[k].x, spheres[k].y, spheres[k].z);
  centre /= double(spheres.size() - own);
  const auto box = world_->getAttachedObject("panda1_" + std::to_string(hand) + "_box");
  EXPECT_LT((centre - box->getGlobalPose().translation()).norm(), 0.03);
}

// An arm that is no VAMP robot switches the space to coal for good, saying
// so once.
TEST_F(VampMultiArm, ArmWithoutRobotModuleFallsBackToCoalOnce) {
  build({"panda0", "other1"});
  const State q = {0.0, 1.2, 0.0, -0.9, 0.0, 2.0, 0.785};
  CollisionsCollective on_vamp, on_coal;
  testing::internal::CaptureStdout();
  const bool v = vamp_->isStateValid(q, {"other1"}, {q}, on_vamp);
  vamp_->isStateValid(q, {"other1"}, {q}, on_vamp);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(v, coal_->isStateValid(q, {"other1"}, {q}, on_coal));
  EXPECT_FALSE(v);
  EXPECT_EQ(on_vamp.numContacts(), on_coal.numContacts());
  EXPECT_TRUE(multi_->interArmVampDisabled());
  const std::string notice = "delegating multi-agent validity queries to the coal backend";
  ASSERT_NE(out.find(notice), std::string::npos) << out;
  EXPECT_EQ(out.find(notice, out.find(notice) + 1), std::string::npos) << out;
}

}  // namespace
}  // namespace qel::vamp_backend
