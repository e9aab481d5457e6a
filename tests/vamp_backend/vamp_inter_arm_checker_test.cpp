// The inter-arm sphere sweep on a stand-in robot whose spheres sit at exact
// binary positions, so that touching and overlapping are exact.
#include "vamp_backend/vamp_inter_arm_checker.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qel::vamp_backend {
namespace {

using Spheres = std::vector<vamp::collision::Sphere<float>>;

// Two spheres of radius 0.5 on the x axis, at q[0] and q[0] + 4; the end
// effector sits at (q[0], 0, 1).
class BeadRobot final : public VampRobotInterface {
 public:
  std::size_t dimension() const override { return 1; }
  std::size_t resolution() const override { return 32; }
  std::size_t laneCount() const override { return 4; }
  float minRadius() const override { return 0.5f; }
  float maxRadius() const override { return 0.5f; }
  float pointcloudQueryRadius() const override { return 0.5f; }
  std::size_t numSpheres() const override { return 2; }
  std::string_view name() const override { return "beads"; }
  bool isStateValid(const State&) const override { return true; }
  BatchResult areStatesValid(const std::vector<State>& s) const override {
    return {std::vector<bool>(s.size(), true), 0, {}};
  }
  bool isMotionValid(const State&, const State&) const override { return true; }
  BatchResult areMotionsValid(const std::vector<std::pair<State, State>>& m) const override {
    return {std::vector<bool>(m.size(), true), 0, {}};
  }
  MotionVerdict undecidedMotion(const State&, const State&) const override { return {}; }
  void setEnvironment(const vamp::collision::Environment<float>&) override {}
  vamp::collision::Frame endEffectorFk(const State& q) const override {
    vamp::collision::Frame t = vamp::collision::identityFrame();
    // The frame is a flat array with the translation at indices 12 to 14, so 12 is x and 14 is z;
    // the rotation part stays the identity.
    t[12] = float(q[0]);
    t[14] = 1.0f;
    return t;
  }
  RrtConnectResult planRrtConnect(const State&, const State&,
                                  const RrtConnectOptions&) const override {
    return {};
  }
  std::vector<vamp::collision::Sphere<float>> sphereFk(const State& q) const override {
    // The order fixes the sphere indices the tests expect: 0 is the near bead, 1 the far one.
    // sphereLinks must keep the same order, since link names are matched to spheres by position.
    return {{float(q[0]), 0.0f, 0.0f, 0.5f}, {float(q[0]) + 4.0f, 0.0f, 0.0f, 0.5f}};
  }
  std::vector<std::string_view> sphereLinks() const override { return {"near", "far"}; }
  const CoverRecord& cover() const override {
    // Static, because a reference is returned and the record has to outlive the call.
    static const CoverRecord record;
    return record;
  }
  std::vector<std::string_view> jointNames() const override { return {"slide"}; }
  std::vector<SelfPairCandidate> selfPairCandidates() const override { return {}; }
  bool withinBounds(const State&) const override { return true; }
};

VampInterArmChecker::Arm bead(const std::string& name, float x = 0.0f) {
  VampInterArmChecker::Arm arm;
  arm.name = name;
  arm.robot = std::make_shared<BeadRobot>();
  // Only the x translation is written here; the rest of the transform keeps what a new Arm starts
  // with, and facing builds on that.
  arm.base_transform(0, 3) = x;
  return arm;
}

// Turned half a turn about z: its beads run towards -x from its base.
VampInterArmChecker::Arm facing(const std::string& name, float x) {
  auto arm = bead(name, x);
  // Negating both the x and y diagonal entries gives a rotation, not a mirror image. A bead at
  // local x lands at base minus x: with the base at 1.0 and q = 0.0625 the beads sit at 0.9375 and
  // -3.0625.
  arm.base_transform(0, 0) = -1.0f;
  arm.base_transform(1, 1) = -1.0f;
  return arm;
}

// Returns the message so that a test can compare the whole text. Only std::runtime_error is
// caught; another exception type escapes and fails the test. A call that does not throw yields "no
// error", which then shows up as a mismatch.
std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "no error";
}

TEST(VampInterArmChecker, RefusesBadArmLists) {
  const std::string p = "VAMP inter-arm checker: ";
  auto no_robot = bead("b");
  no_robot.robot.reset();
  auto bad_links = bead("b");
  bad_links.sphere_link_names = {"near"};
  const std::vector<std::pair<std::vector<VampInterArmChecker::Arm>, std::string>> cases = {
      {{}, p + "needs at least 2 arms to sweep, got 0."},
      {{bead("a")}, p + "needs at least 2 arms to sweep, got 1."},
      {{bead("a"), no_robot},
       p + "articulation 'b' has no registered Robot_Module (null robot handle)."},
      {{bead("a"), bead("a")},
       p + "articulation 'a' appears more than once in the arm list; names must be unique."},
      {{bead("a"), bad_links},
       p + "articulation 'b' was given 1 sphere link names but its Robot_Module 'beads' has 2 "
           "collision spheres; "
           "the attribution must be parallel to sphere_fk's output."},
  };
  for (const auto& [arms, message] : cases)
    EXPECT_EQ(errorOf([&] { VampInterArmChecker c(arms); }), message);

  const std::string unknown = errorOf([] {
    VampInterArmChecker::create({{"panda0", "", {}, {}, {}}, {"robby", "", {}, {}, {}}});
  });
  // Searching backwards from position 0 can only match at the very start, so a result of 0 means
  // the message begins with this text. Whatever follows the registry's first sentence is left
  // open.
  EXPECT_EQ(unknown.rfind(
                p + "articulation 'robby' has no registered Robot_Module. VAMP robot registry: no "
                    "Robot_Module registered for robot 'robby'.",
                0),
            0u)
      << unknown;
  // Registered robots, the digit suffix falling back to the stem.
  const auto real =
      VampInterArmChecker::create({{"panda0", "", {}, {}, {}}, {"right", "panda", {}, {}, {}}});
  // An arm's name need not be its robot's: the arm at index 1 is called "right" and gets its robot
  // through the "panda" in its second field.
  EXPECT_EQ(real->arms()[1].robot->name(), "panda");
}

TEST(VampInterArmChecker, NamesAndAllowlist) {
  VampInterArmChecker c({bead("a"), bead("b", 10.0f)});
  // The key does not depend on argument order: the arm name that sorts first leads, and each
  // sphere index moves with its name.
  EXPECT_EQ(VampInterArmChecker::allowlistKey("b", 3, "a", 7),
            VampInterArmChecker::allowlistKey("a", 7, "b", 3));
  EXPECT_EQ(VampInterArmChecker::allowlistKey("b", 3, "a", 7),
            std::make_tuple(std::string("a"), 7, std::string("b"), 3));
  // With equal names the smaller index goes first, so 9 and 2 become 2 and 9.
  EXPECT_EQ(VampInterArmChecker::allowlistKey("a", 9, "a", 2),
            std::make_tuple(std::string("a"), 2, std::string("a"), 9));
  // Indices 3 and 7 lie beyond the two beads, yet the pair is recorded: this call does not check
  // them against the robot.
  c.allowSpherePair("b", 3, "a", 7);
  EXPECT_TRUE(c.isSpherePairAllowed("a", 7, "b", 3));
  // Swapping the indices between the arms makes a different pair, which stays forbidden.
  EXPECT_FALSE(c.isSpherePairAllowed("a", 3, "b", 7));

  EXPECT_EQ(c.armIndex("b"), 1u);
  // An unknown name gives the number of arms, one past the last valid index, so the result must be
  // checked before it is used to index arms().
  EXPECT_EQ(c.armIndex("z"), 2u);
  EXPECT_TRUE(c.sphereLinkNames("z").empty());
  EXPECT_EQ(c.allowLinkPair("a", "near", "b", "near"), 0u);  // no attribution yet
  c.setSphereLinkNames("a", {"near", "far"});
  c.setSphereLinkNames("b", {"near", "far"});
  // The return value counts sphere pairs newly allowed. One "near" sphere times one "far" sphere
  // gives 1; the repeat below adds nothing and gives 0, as do a pair within one arm and an unknown
  // arm.
  EXPECT_EQ(c.allowLinkPair("a", "near", "b", "far"), 1u);
  EXPECT_EQ(c.allowLinkPair("a", "near", "b", "far"), 0u);
  EXPECT_EQ(c.allowLinkPair("a", "near", "a", "far"), 0u);
  EXPECT_EQ(c.allowLinkPair("a", "near", "z", "far"), 0u);
  // Link pairs end up in the same allowlist as sphere pairs: "near" on a is sphere 0 and "far" on
  // b is sphere 1.
  EXPECT_TRUE(c.isSpherePairAllowed("b", 1, "a", 0));

  const std::string p = "VAMP inter-arm checker: ";
  EXPECT_EQ(errorOf([&] {
              c.setSphereLinkNames("a", {"x", "y", "z"});
            }),
            p + "setSphereLinkNames got 3 link names for articulation 'a', whose Robot_Module "
                "'beads' has 2 "
                "collision spheres; the attribution must be parallel to sphere_fk's output.");
  // The refused call left the two earlier names in place.
  EXPECT_EQ(c.sphereLinkNames("a").size(), 2u);
  EXPECT_EQ(errorOf([&] { c.setArmAttachment("z", std::nullopt); }),
            p + "setArmAttachment names articulation 'z', which is not one of this checker's arms "
                "('a', 'b').");
  EXPECT_EQ(errorOf([&] { c.armAttachment("z"); }),
            p + "armAttachment names articulation 'z', which is not one of this checker's arms "
                "('a', 'b').");
  // An empty list is exempt from the length rule and clears the attribution.
  c.setSphereLinkNames("a", {});
  EXPECT_TRUE(c.sphereLinkNames("a").empty());
}

TEST(VampInterArmChecker, SweepsPairsTouchingIsFree) {
  // Arm b faces arm a, its near bead 1.0 from a's: touching. A hair closer:
  // that one pair.
  VampInterArmChecker c({bead("a"), facing("b", 1.0f), bead("c", 100.0f)});
  // The centre distance 1.0 equals the radius sum 0.5 + 0.5, and only a strictly smaller distance
  // counts as a hit.
  EXPECT_TRUE(c.check({{0.0}, {0.0}, {0.0}}).empty());
  const auto hits = c.check({{0.0}, {0.0625}, {0.0}});
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].arm_a, "a");
  EXPECT_EQ(hits[0].arm_b, "b");
  EXPECT_EQ(hits[0].sphere_pair_count, 1u);
  EXPECT_EQ(hits[0].sphere_pairs, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 0}}));
  // The midpoint lies halfway between the centres, (0 + 0.9375) / 2 = 0.46875. Each value is a
  // binary fraction, so exact float comparison holds.
  EXPECT_EQ(hits[0].midpoints, (std::vector<std::array<float, 3>>{{0.46875f, 0.0f, 0.0f}}));
  // Arm c on arm a's far bead as well: pairs in sweep order.
  const auto two = c.check({{0.0}, {0.0625}, {-96.0}});
  // Arm c's near bead lands at 100 - 96 = 4, right on a's far bead, while b's near bead at 0.9375
  // stays clear of it.
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].arm_a, "a");
  EXPECT_EQ(two[1].arm_b, "c");
  // The first index belongs to arm_a and the second to arm_b, so this is a's far bead against c's
  // near one.
  EXPECT_EQ(two[1].sphere_pairs, (std::vector<std::pair<std::size_t, std::size_t>>{{1, 0}}));

  c.allowSpherePair("b", 0, "a", 0);
  // When the only overlapping pair is allowed, the arm pair gets no record at all, not one with a
  // count of zero.
  EXPECT_TRUE(c.check({{0.0}, {0.0625}, {0.0}}).empty());

  EXPECT_EQ(errorOf([&] {
              c.check({{0.0}, {0.0}});
            }),
            "VAMP inter-arm checker: got 2 configurations for 3 arms; the configuration list must "
            "be parallel to "
            "the arm list.");
}

TEST(VampInterArmChecker, AttachmentSpheresFollowTheEndEffectorAfterTheRobotsSpheres) {
  VampInterArmChecker c({bead("a"), facing("b", 2.0f)});
  // A bead carried 1 above the end effector, i.e. at (q, 0, 2) for arm a.
  vamp::collision::Attachment<float> carried;
  carried.spheres.emplace_back(0.0f, 0.0f, 1.0f, 0.25f);
  c.setArmAttachment("a", carried);
  ASSERT_TRUE(c.armAttachment("a").has_value());
  const auto spheres = c.worldSpheres(c.arms()[0], {0.5});
  // The robot's own spheres fill indices 0 and 1, so the carried sphere is index 2.
  ASSERT_EQ(spheres.size(), 3u);
  EXPECT_EQ(spheres[1].x, 4.5f);
  EXPECT_EQ(spheres[2].x, 0.5f);
  EXPECT_EQ(spheres[2].z, 2.0f);

  // Arm b carries one too; its near bead and its load come 0.25 from a's.
  c.setArmAttachment("b", carried);
  // Arm b's near bead and load both come to x = 2 - 1.75 = 0.25. The loads overlap because 0.25 is
  // less than 0.25 + 0.25, while each load rides 2 above the beads and misses them.
  const auto hits = c.check({{0.0}, {1.75}});
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].sphere_pairs,
            (std::vector<std::pair<std::size_t, std::size_t>>{{0, 0}, {2, 2}}));
  c.setArmAttachment("a", std::nullopt);
  // Arm b still carries its load, but with a's removed nothing is left at that height to meet it.
  EXPECT_EQ(c.check({{0.0}, {1.75}})[0].sphere_pairs,
            (std::vector<std::pair<std::size_t, std::size_t>>{{0, 0}}));
}

}  // namespace
}  // namespace qel::vamp_backend
