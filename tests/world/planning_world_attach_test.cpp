// Attaching and detaching objects.

#include <algorithm>
#include <functional>
#include <optional>
#include <sstream>

#include <coal/shape/geometric_shapes.h>
#include <gtest/gtest.h>

#include "kinematics/pin_model.h"
#include "planning_world_fixtures.h"

namespace qel_world_test {
namespace {

using qel::collision_detection::CollisionPermission;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// Starts each test with a planned arm at the origin and an unplanned rover at x = 3, far enough
// off to stay out of the arm's contacts. At zero joints the hand's link frame is at (0, 0, 0.6),
// the number behind the expected poses below.
class AttachTest : public ::testing::Test {
 protected:
  void SetUp() override {
    arm_ = makeArm("arm");
    world_.addArticulation(arm_, true);
    rover_ = makeRover("rover");
    rover_->setBasePose(at(3, 0, 0));
    world_.addArticulation(rover_, false);
    hand_ = linkId("hand");
  }

  int linkId(const std::string& link) const {
    return arm_->getPinocchioModel()->getLinkIndex(arm_->toPrefixedName(link), true);
  }

  // An empty optional means that the matrix has no entry for the pair, which the tests tell apart
  // from an entry that allows it.
  std::optional<CollisionPermission> entry(const std::string& a, const std::string& b) const {
    return world_.getAllowedCollisionMatrix()->getEntry(a, b);
  }

  PlanningWorld world_;
  ArticulationPtr arm_;
  ArticulationPtr rover_;
  int hand_{-1};
};

// The shortcut builds the object name from articulation, link id and shape kind, so a second
// sphere on the same link maps to the same name and replaces the first.
TEST_F(AttachTest, SphereShortcutNamesAndReplaces) {
  const uint64_t start = world_.sceneVersion();
  world_.attachSphere(0.05, "arm", hand_, at(0, 0, 0.1));
  const std::string name = "arm_" + std::to_string(hand_) + "_sphere";
  ASSERT_TRUE(world_.isObjectAttached(name));
  EXPECT_EQ(world_.sceneVersion(), start + 2);  // add, attach
  const auto first = world_.getObject(name);
  // Hand height 0.6 plus the offset 0.1 gives 0.7; the replacement below ends at 0.6 + 0.2 = 0.8.
  EXPECT_TRUE(first->pose.translation().isApprox(Eigen::Vector3d(0, 0, 0.7)));

  world_.attachSphere(0.05, "arm", hand_, at(0, 0, 0.2));
  EXPECT_EQ(world_.sceneVersion(), start + 5);  // remove, add, attach
  // first still owns the old sphere, so its address cannot be reused and differing pointers prove
  // a new object.
  EXPECT_NE(world_.getObject(name), first);
  EXPECT_TRUE(world_.getObject(name)->pose.translation().isApprox(Eigen::Vector3d(0, 0, 0.8)));
  EXPECT_EQ(world_.getObjectNames().size(), 1u);

  world_.attachBox(Eigen::Vector3d(0.02, 0.04, 0.06), "arm", hand_, at(0, 0, 0.3));
  const auto box = world_.getObject("arm_" + std::to_string(hand_) + "_box");
  ASSERT_NE(box, nullptr);
  const auto* shape = dynamic_cast<const coal::Box*>(box->shapes[0]->collisionGeometry().get());
  ASSERT_NE(shape, nullptr);
  // attachBox() takes full side lengths while coal stores half sides: 0.02, 0.04, 0.06 become
  // 0.01, 0.02, 0.03.
  EXPECT_TRUE(shape->halfSide.isApprox(coal::Vec3s(0.01, 0.02, 0.03)));

  world_.attachMesh(dataPath("world_tetra.obj"), "arm", hand_, at(0, 0, 0.5), true);
  EXPECT_TRUE(world_.isObjectAttached("arm_" + std::to_string(hand_) + "_mesh"));
}

TEST_F(AttachTest, DetectedTouchLinksHoldEveryTouchingLink) {
  addBoxBetweenFingers(world_, "part");
  addBoxBetweenFingers(world_, "loose", 1.0);  // touches nothing
  // Without a list or a pose the call keeps the object where it is and takes as touch links what
  // it is in contact with at that moment.
  world_.attachObject("part", "arm", hand_);

  // The part touches both fingers; each must become a touch link, or the
  // second finger would report a collision with the part it holds.
  auto touch = world_.getAttachedObject("part")->getTouchLinks();
  std::sort(touch.begin(), touch.end());
  EXPECT_EQ(touch, (std::vector<std::string>{"arm_left_finger", "arm_right_finger"}));
  EXPECT_EQ(entry("part", "arm_left_finger"), CollisionPermission::ALLOWED);
  EXPECT_EQ(entry("part", "arm_right_finger"), CollisionPermission::ALLOWED);
  EXPECT_TRUE(world_.checkSelfCollision().empty());
  EXPECT_FALSE(world_.isStateColliding());

  world_.attachObject("loose", "arm", hand_);
  EXPECT_TRUE(world_.getAttachedObject("loose")->getTouchLinks().empty());
}

TEST_F(AttachTest, DetectedTouchLinksIncludeOtherAttachedBodies) {
  addBoxBetweenFingers(world_, "part");
  world_.attachObject("part", "arm", hand_);
  world_.addBox("cap", Eigen::Vector3d(0.02, 0.02, 0.02), at(0, 0, 0.655));  // on top of part
  world_.attachObject("cap", "arm", hand_);
  EXPECT_EQ(world_.getAttachedObject("cap")->getTouchLinks(), std::vector<std::string>{"part"});
  EXPECT_EQ(entry("cap", "part"), CollisionPermission::ALLOWED);
}

TEST_F(AttachTest, ReattachingReplacesOrKeepsTouchLinks) {
  addBoxBetweenFingers(world_, "part");
  world_.attachObject("part", "arm", hand_, {"arm_left_finger", "arm_right_finger"});
  const uint64_t version = world_.sceneVersion();

  // An explicit list replaces the old one, so the finger entries must leave the matrix along with
  // it, and the whole reattachment counts as one scene change. The identity offset then moves the
  // part to the hand frame at z = 0.6.
  world_.attachObject("part", "arm", hand_, Pose(), {"arm_hand"});
  EXPECT_EQ(world_.sceneVersion(), version + 1);
  EXPECT_FALSE(entry("part", "arm_left_finger").has_value());
  EXPECT_FALSE(entry("part", "arm_right_finger").has_value());
  EXPECT_EQ(entry("part", "arm_hand"), CollisionPermission::ALLOWED);
  EXPECT_TRUE(world_.getObject("part")->pose.translation().isApprox(Eigen::Vector3d(0, 0, 0.6)));

  // Automatic touch links on an attached object keep the list and entries.
  world_.attachObject("part", "arm", hand_, at(0, 0, 0.04));
  EXPECT_EQ(world_.getAttachedObject("part")->getTouchLinks(),
            std::vector<std::string>{"arm_hand"});
  EXPECT_EQ(entry("part", "arm_hand"), CollisionPermission::ALLOWED);
  EXPECT_FALSE(entry("part", "arm_left_finger").has_value());
  EXPECT_EQ(world_.sceneVersion(), version + 2);
}

TEST_F(AttachTest, AttachedWhereItStandsFollowsTheLink) {
  world_.addBox("part", Eigen::Vector3d(0.02, 0.02, 0.02), at(0.1, 0.2, 0.9));
  // Without a pose the current placement is kept. The empty vector is spelled out since bare
  // braces could also initialise a Pose parameter.
  world_.attachObject("part", "arm", hand_, std::vector<std::string>{});
  const auto part = world_.getObject("part");
  EXPECT_TRUE(part->pose.translation().isApprox(Eigen::Vector3d(0.1, 0.2, 0.9)));

  // From the hand at (0, 0, 0.6) the part's offset is (0.1, 0.2, 0.3). The quarter turn makes it
  // (-0.2, 0.1, 0.3), and adding the moved hand (0.5, 0, 0.7) gives (0.3, 0.1, 1.0).
  world_.setQpos("arm", Eigen::Vector3d(0.5, 0.1, M_PI / 2));
  world_.updateAttachedBodiesPose();
  // Turned a quarter about z around the hand at (0.5, 0, 0.7).
  EXPECT_TRUE(part->pose.translation().isApprox(Eigen::Vector3d(0.3, 0.1, 1.0), 1e-12))
      << part->pose.translation().transpose();
  // The collision shape has to move with the object, or contact queries would still see it at the
  // old place.
  EXPECT_TRUE(part->shapes[0]->getTranslation().isApprox(coal::Vec3s(0.3, 0.1, 1.0), 1e-12));

  // Going back to zero joints must bring back the first pose, which shows that refreshes do not
  // accumulate.
  world_.setQpos("arm", Eigen::Vector3d::Zero());
  world_.updateAttachedBodiesPose();
  EXPECT_TRUE(part->pose.translation().isApprox(Eigen::Vector3d(0.1, 0.2, 0.9), 1e-12));
}

TEST_F(AttachTest, IdentityPoseOnAMovedBaseIsTheLinkPose) {
  arm_->setBasePose(at(1, 0, 0));
  world_.addBox("part", Eigen::Vector3d(0.01, 0.01, 0.01), at(0, 0, 0));
  world_.attachObject("part", "arm", hand_, Pose(), {});
  EXPECT_TRUE(world_.getObject("part")->pose.isApprox(arm_->getCurrEEPose()));
  // The base shift adds to the hand's 0.6 height, giving (1, 0, 0.6); a pose taken relative to the
  // base would miss the 1.
  EXPECT_TRUE(world_.getObject("part")->pose.translation().isApprox(Eigen::Vector3d(1, 0, 0.6)));
}

TEST_F(AttachTest, FailedAttachLeavesTheWorldAsItWas) {
  addBoxBetweenFingers(world_, "part");
  world_.attachObject("part", "arm", hand_, {"arm_left_finger"});
  // The version, body pointer and names taken here are compared again at the end, so a call that
  // threw after doing half of its work would show.
  const uint64_t version = world_.sceneVersion();
  const auto body = world_.getAttachedObject("part");
  const auto names = world_.getObjectNames();

  const auto expectMessage = [](const std::function<void()>& call, const std::string& message) {
    try {
      call();
      FAIL() << "expected std::runtime_error: " << message;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), message);
    }
  };
  expectMessage([&] { world_.attachObject("nope", "arm", hand_); },
                "Object with name nope does not exist.");
  // The rover is in the world but unplanned, and for attaching that gives the same message as an
  // unknown name such as ghost.
  expectMessage([&] { world_.attachObject("part", "rover", 0, Pose(), {}); },
                "Planned articulation with name rover does not exist.");
  expectMessage([&] { world_.attachSphere(0.1, "rover", 0, Pose()); },
                "Planned articulation with name rover does not exist.");
  expectMessage([&] { world_.attachObject("part", "ghost", 0); },
                "Planned articulation with name ghost does not exist.");
  // Link ids outside the user links, in every form: the kinematic model's error.
  for (const int bad : {-1, 6, 100}) {
    // This call names arm_hand as touch link, so an entry written before the id check would be
    // caught by the last assertion.
    EXPECT_THROW(world_.attachObject("part", "arm", bad, Pose(), {"arm_hand"}), std::runtime_error);
    EXPECT_THROW(world_.attachObject("part", "arm", bad, Pose()), std::runtime_error);
    EXPECT_THROW(world_.attachObject("part", "arm", bad), std::runtime_error);
    EXPECT_THROW(
        world_.attachObject("part", std::make_shared<coal::Sphere>(0.1), "arm", bad, Pose()),
        std::runtime_error);
    EXPECT_THROW(world_.attachBox(Eigen::Vector3d::Ones(), "arm", bad, Pose()), std::runtime_error);
  }
  EXPECT_ANY_THROW(world_.attachMesh(dataPath("world_no_such_mesh.obj"), "arm", hand_, Pose()));

  EXPECT_EQ(world_.sceneVersion(), version);
  EXPECT_EQ(world_.getObjectNames(), names);
  EXPECT_EQ(world_.getAttachedObject("part"), body);
  EXPECT_EQ(entry("part", "arm_left_finger"), CollisionPermission::ALLOWED);
  EXPECT_FALSE(entry("part", "arm_hand").has_value());
}

TEST_F(AttachTest, DetachKeepsOrRemovesTheObject) {
  addBoxBetweenFingers(world_, "part");
  world_.attachObject("part", "arm", hand_);
  world_.setQpos("arm", Eigen::Vector3d(0.5, 0, 0));
  world_.updateAttachedBodiesPose();
  uint64_t version = world_.sceneVersion();

  EXPECT_TRUE(world_.detachObject("part", false));
  EXPECT_EQ(world_.sceneVersion(), ++version);
  EXPECT_FALSE(world_.isObjectAttached("part"));
  ASSERT_TRUE(world_.hasObject("part"));
  // The part stays where the arm had carried it: 0.5 along x from the joint move, and 0.64 from
  // its place 0.04 above the hand frame.
  EXPECT_TRUE(world_.getObject("part")->pose.translation().isApprox(Eigen::Vector3d(0.5, 0, 0.64)));
  EXPECT_FALSE(entry("part", "arm_left_finger").has_value());
  EXPECT_FALSE(entry("part", "arm_right_finger").has_value());
  // An ordinary obstacle again: the fingers now collide with it.
  EXPECT_TRUE(world_.isStateColliding("arm"));

  EXPECT_FALSE(world_.detachObject("part", false));
  EXPECT_EQ(world_.sceneVersion(), version);

  // The result tells whether the object was attached and not whether something was removed, so it
  // is false although the object goes and the version rises.
  EXPECT_FALSE(world_.detachObject("part", true));  // not attached, but removed
  EXPECT_EQ(world_.sceneVersion(), ++version);
  EXPECT_FALSE(world_.hasObject("part"));

  EXPECT_FALSE(world_.detachObject("nope", true));
  EXPECT_EQ(world_.sceneVersion(), version);
}

TEST_F(AttachTest, DetachAll) {
  EXPECT_FALSE(world_.detachAllObjects());
  world_.attachSphere(0.01, "arm", hand_, at(0, 0, 1));
  // The link id is part of the generated name, so the spheres on two links are two objects, and
  // detaching them adds two to the version.
  world_.attachSphere(0.01, "arm", linkId("column"), at(0, 0, 1));
  const uint64_t version = world_.sceneVersion();
  EXPECT_TRUE(world_.detachAllObjects(true));
  EXPECT_EQ(world_.sceneVersion(), version + 2);
  EXPECT_TRUE(world_.getObjectNames().empty());
  EXPECT_FALSE(world_.detachAllObjects(true));
}

TEST_F(AttachTest, PrintAttachedBodyPose) {
  world_.attachSphere(0.01, "arm", hand_, at(0, 0, 0.5));
  CaptureStdout();
  world_.printAttachedBodyPose();
  const std::string out = GetCapturedStdout();
  // The printed pose is global: hand height 0.6 plus the offset 0.5 gives 1.1.
  std::ostringstream expected;
  expected << "arm_" << hand_ << "_sphere global pose:\n" << at(0, 0, 1.1) << "\n";
  EXPECT_EQ(out, expected.str());
}

}  // namespace
}  // namespace qel_world_test
