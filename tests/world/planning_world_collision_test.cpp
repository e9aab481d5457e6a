// Collision queries: report kinds, names, scope and errors.

#include <algorithm>
#include <random>
#include <set>

#include <coal/shape/geometric_shapes.h>
#include <gtest/gtest.h>

#include "collision/coal_model.h"
#include "collision/coal_utils.h"
#include "planning_world_fixtures.h"

namespace qel_world_test {
namespace {

using qel::collision_detection::CollisionReport;

// Keeps order and duplicates, so comparing the result with a one-element vector also checks that
// there is exactly one report.
std::vector<std::string> kinds(const std::vector<CollisionReport>& reports) {
  std::vector<std::string> out;
  for (const auto& report : reports) out.push_back(report.kind);
  return out;
}

// A set, for checks where it does not matter which link of the pair comes first; tests that care
// about the order read first_link and second_link themselves.
std::set<std::string> links(const CollisionReport& report) {
  return {report.first_link, report.second_link};
}

int linkId(const ArticulationPtr& articulation, const std::string& link) {
  return articulation->getPinocchioModel()->getLinkIndex(articulation->toPrefixedName(link), true);
}

// Closing both fingers by 0.03 makes them overlap, which gives a test a self collision without
// touching the arm joints.
void closeFingers(PlanningWorld& world, const std::string& arm) {
  world.setGripperQpos(arm, Eigen::Vector2d(-0.03, -0.03));
}

TEST(PlanningWorldCollision, NothingInCollision) {
  PlanningWorld world;
  world.addArticulation(makeArm("arm"), true);
  world.addArticulation(makeRover("rover"), false);
  world.getArticulation("rover")->setBasePose(at(2, 0, 0));
  world.addBox("box", Eigen::Vector3d(0.1, 0.1, 0.1), at(0, 1, 0));
  EXPECT_TRUE(world.checkSelfCollision().empty());
  EXPECT_TRUE(world.checkRobotCollision().empty());
  EXPECT_TRUE(world.checkCollision().empty());
  EXPECT_FALSE(world.isStateColliding());
  EXPECT_FALSE(world.isStateColliding("arm"));
  EXPECT_FALSE(world.isRobotCollidingWithObjects("arm"));
}

TEST(PlanningWorldCollision, SelfReportsOfOneArm) {
  PlanningWorld world;
  world.addArticulation(makeArm("arm"), true);
  closeFingers(world, "arm");
  const auto reports = world.checkCollision(coal::CollisionRequest(), "");
  ASSERT_EQ(kinds(reports), std::vector<std::string>{"self"});
  EXPECT_EQ(links(reports[0]), (std::set<std::string>{"arm_left_finger", "arm_right_finger"}));
  EXPECT_TRUE(world.isStateColliding("arm"));
}

TEST(PlanningWorldCollision, TwoPlannedArmsAreCheckedOncePerPair) {
  PlanningWorld world;
  world.addArticulation(makeArm("a"), true);
  auto b = makeArm("b");
  b->setBasePose(at(0.15, 0, 0));  // the bases overlap, nothing else does
  world.addArticulation(b, true);

  // No names, one empty name and an explicit list in reversed order must give the same single
  // report, with a first and b second; the order of the caller's list does not show.
  for (const std::vector<std::string>& names :
       {std::vector<std::string>{}, std::vector<std::string>{""},
        std::vector<std::string>{"b", "a"}}) {
    const auto reports = world.checkSelfCollision(coal::CollisionRequest(), names);
    ASSERT_EQ(kinds(reports), std::vector<std::string>{"self_self"});
    EXPECT_EQ(reports[0].first_object, "a");
    EXPECT_EQ(reports[0].second_object, "b");
    EXPECT_EQ(links(reports[0]), (std::set<std::string>{"a_base", "b_base"}));
  }
  // One arm alone has nothing to collide with.
  EXPECT_TRUE(world.checkSelfCollision(coal::CollisionRequest(), {"a"}).empty());
  // Querying one arm by name leaves out the other planned arm, although the two overlap; the
  // unnamed query on the next line finds the pair.
  EXPECT_FALSE(world.isStateColliding("a"));
  EXPECT_TRUE(world.isStateColliding());
  // The other names join the self check, so naming b next to a brings the pair back in.
  EXPECT_EQ(kinds(world.checkCollision(coal::CollisionRequest(), "a", {"b"})),
            std::vector<std::string>{"self_self"});
}

TEST(PlanningWorldCollision, AttachedBodiesBelongToTheSelfSide) {
  PlanningWorld world;
  auto arm = makeArm("arm");
  world.addArticulation(arm, true);
  addBoxBetweenFingers(world, "part");
  const int hand = linkId(arm, "hand");
  EXPECT_TRUE(world.isStateColliding());  // an obstacle between the fingers
  // Naming the left finger alone takes the place of detection, which leaves the right finger as a
  // checked pair. From here the part counts as carried, so its contact moves from the robot query
  // to the self query.
  world.attachObject("part", "arm", hand, std::vector<std::string>{"arm_left_finger"});

  // Not part of the world any more; the right finger is not a touch link.
  EXPECT_TRUE(world.checkRobotCollision().empty());
  const auto reports = world.checkSelfCollision();
  ASSERT_EQ(kinds(reports), std::vector<std::string>{"self_attached"});
  EXPECT_EQ(reports[0].first_object, "arm");
  EXPECT_EQ(reports[0].second_object, "part");
  EXPECT_EQ(links(reports[0]), (std::set<std::string>{"arm_right_finger", "part"}));

  // The report lists the arm first and the part second, while the names here go the other way, so
  // the entry has to hold for both orders.
  world.setAllowedCollision("part", "arm_right_finger", true);
  EXPECT_FALSE(world.isStateColliding());
}

TEST(PlanningWorldCollision, AttachedPairsUnlessTheMatrixExemptsThem) {
  PlanningWorld world;
  auto arm = makeArm("arm");
  world.addArticulation(arm, true);
  const int hand = linkId(arm, "hand");
  // The sphere centres are 0.05 apart and the radii add up to 0.1, so the two overlap each other,
  // while the offset of 0.3 keeps them off the hand.
  world.attachObject("one", std::make_shared<coal::Sphere>(0.05), "arm", hand, at(0, 0, 0.3),
                     std::vector<std::string>{});
  world.attachObject("two", std::make_shared<coal::Sphere>(0.05), "arm", hand, at(0, 0.05, 0.3),
                     std::vector<std::string>{});

  const auto reports = world.checkSelfCollision();
  ASSERT_EQ(kinds(reports), std::vector<std::string>{"attached_attached"});
  // An attached body is reported without a separate link, so its name fills both the object and
  // the link field.
  EXPECT_EQ(reports[0].first_object, reports[0].first_link);
  EXPECT_EQ(reports[0].second_object, reports[0].second_link);
  EXPECT_EQ(links(reports[0]), (std::set<std::string>{"one", "two"}));
  EXPECT_EQ(reports[0].result.numContacts(), 1u);

  world.setAllowedCollision("two", "one", true);
  EXPECT_TRUE(world.checkSelfCollision().empty());
}

TEST(PlanningWorldCollision, RobotQueryLabelsRobotAndObjectContacts) {
  PlanningWorld world;
  world.addArticulation(makeArm("arm"), true);
  auto rover = makeRover("rover");
  rover->setBasePose(at(0.17, 0, 0));  // chassis into the base, clear of the carriage
  world.addArticulation(rover, false);
  world.addBox("box", Eigen::Vector3d(0.02, 0.02, 0.02), at(0, 0.03, 0.4));  // into the column

  const auto reports = world.checkRobotCollision(coal::CollisionRequest(), "arm");
  ASSERT_EQ(kinds(reports), (std::vector<std::string>{"self_articulation", "self_articulation"}));
  // The arm's link first, the world's item second, whatever order the
  // broad phase handed the pair over in.
  std::set<std::vector<std::string>> fields;
  for (const auto& report : reports) {
    // A set of full field tuples ignores the order of the two reports but still fixes which side
    // each name is on.
    fields.insert(
        {report.first_object, report.first_link, report.second_object, report.second_link});
  }
  // A world item is listed under its own name in both fields, so the rover appears as
  // rover_chassis and not as rover.
  EXPECT_EQ(fields, (std::set<std::vector<std::string>>{
                        {"arm", "arm_base", "rover_chassis", "rover_chassis"},
                        {"arm", "arm_column", "box", "box"}}));
  EXPECT_TRUE(world.isRobotCollidingWithObjects("arm"));
  EXPECT_TRUE(world.checkSelfCollision().empty());

  // The matrix exempts pairs in the world query too.
  world.setAllowedCollision("arm_column", "box", true);
  world.setAllowedCollision("arm_base", "rover_chassis", true);
  EXPECT_TRUE(world.checkRobotCollision().empty());
}

TEST(PlanningWorldCollision, AttachedBodyAgainstTheWorld) {
  PlanningWorld world;
  auto arm = makeArm("arm");
  world.addArticulation(arm, true);
  world.addArticulation(makeArm("other"), true);
  world.getArticulation("other")->setBasePose(at(0, 2, 0));
  world.addBox("wall", Eigen::Vector3d(0.1, 0.1, 0.1), at(0, 0, 1.0));
  // Hand height 0.6 plus 0.33 puts the tool's centre at 0.93, and its radius of 0.05 reaches 0.98,
  // past the underside of the wall centred at 1.0.
  world.attachObject("tool", std::make_shared<coal::Sphere>(0.05), "arm", linkId(arm, "hand"),
                     at(0, 0, 0.33), std::vector<std::string>{});

  const auto reports = world.checkRobotCollision();
  ASSERT_EQ(kinds(reports), std::vector<std::string>{"attached_world"});
  EXPECT_EQ(reports[0].first_object, "tool");
  EXPECT_EQ(reports[0].first_link, "tool");
  EXPECT_EQ(reports[0].second_object, "wall");
  EXPECT_EQ(reports[0].second_link, "wall");
  // Only the carrying articulation's bodies are checked for a given name.
  EXPECT_TRUE(world.checkRobotCollision(coal::CollisionRequest(), "other").empty());
  EXPECT_EQ(world.checkRobotCollision(coal::CollisionRequest(), "arm").size(), 1u);
  EXPECT_TRUE(world.isStateColliding("arm"));
  EXPECT_FALSE(world.isStateColliding("other"));
}

TEST(PlanningWorldCollision, UnplannedNamesAreErrors) {
  PlanningWorld world;
  world.addArticulation(makeArm("arm"), true);
  world.addArticulation(makeRover("rover"), false);
  // Catches std::exception because the calls below throw different types; FAIL() records a missing
  // throw and leaves the lambda.
  const auto expectMessage = [](const std::function<void()>& call, const std::string& message) {
    try {
      call();
      FAIL() << "expected an exception: " << message;
    } catch (const std::exception& e) {
      EXPECT_EQ(e.what(), message);
    }
  };
  expectMessage(
      [&] {
        world.checkSelfCollision(coal::CollisionRequest(), {"arm", "rover"});
      },
      "[checkSelfCollision] Articulation rover is not planned.");
  expectMessage([&] { world.checkRobotCollision(coal::CollisionRequest(), "rover"); },
                "[checkRobotCollision] Articulation rover is not planned.");
  expectMessage([&] { world.checkCollision(coal::CollisionRequest(), "arm", {"nope"}); },
                "[checkCollision] Articulation nope is not planned.");
  expectMessage([&] { world.isStateColliding("rover"); },
                "[isStateColliding] Articulation rover is not planned.");
  // The message carries the checkRobotCollision tag and not the name of the called method. A name
  // unknown to the world fails with a different type and text, as the next checks show.
  expectMessage([&] { world.isRobotCollidingWithObjects("rover"); },
                "[checkRobotCollision] Articulation rover is not planned.");
  EXPECT_THROW(world.isRobotCollidingWithObjects("nope"), std::out_of_range);
  expectMessage([&] { world.isRobotCollidingWithObjects("nope"); },
                "Articulation with name nope not found");
}

TEST(PlanningWorldCollision, SphereTestChecksOnlyTheNamedArticulation) {
  PlanningWorld world;
  auto arm = makeArm("arm");
  world.addArticulation(arm, true);
  auto rover = makeRover("rover");
  // Rover and box are placed 2 away from the arm, so the spheres below can be put on them without
  // reaching the arm.
  rover->setBasePose(at(2, 0, 0));
  world.addArticulation(rover, false);
  world.addBox("box", Eigen::Vector3d(0.2, 0.2, 0.2), at(0, 2, 0));
  const uint64_t version = world.sceneVersion();

  // The hand sits at (0.5, 0, 0.7) after the move.
  EXPECT_TRUE(world.isRobotCollidingWithSphere("arm", {0.5, 0.1, 0}, {0.5, 0, 0.7}, 0.01));
  // The query moves the arm to the given joints and leaves it there; for a planned articulation
  // this does not raise the scene version.
  EXPECT_DOUBLE_EQ(arm->getCurrQpos()[0], 0.5);
  EXPECT_EQ(world.sceneVersion(), version);
  // The hand has moved to x = 0.5, so a sphere on the axis at the same height finds nothing.
  EXPECT_FALSE(world.isRobotCollidingWithSphere("arm", {0.5, 0.1, 0}, {0, 0, 0.7}, 0.01));
  // Other robots and objects in the sphere do not count.
  EXPECT_FALSE(world.isRobotCollidingWithSphere("arm", {0, 0, 0}, {2, 0, 0.1}, 0.3));
  EXPECT_FALSE(world.isRobotCollidingWithSphere("arm", {0, 0, 0}, {0, 2, 0}, 0.3));

  EXPECT_TRUE(world.isRobotCollidingWithSphere("rover", {0}, {2, 0, 0.1}, 0.01));
  EXPECT_EQ(world.sceneVersion(), version + 1);  // unplanned articulation moved
  // An unknown name is rejected, and so is a single joint value for the arm, which takes three.
  EXPECT_THROW(world.isRobotCollidingWithSphere("nope", {0}, {0, 0, 0}, 1), std::runtime_error);
  EXPECT_THROW(world.isRobotCollidingWithSphere("arm", {0}, {0, 0, 0}, 1), std::runtime_error);
}

TEST(PlanningWorldCollision, PandaAtReadyPose) {
  PlanningWorld world;
  auto panda = makePanda("panda");
  world.addArticulation(panda, true);
  Eigen::VectorXd ready(7);
  ready << 0, -0.785, 0, -2.356, 0, 1.571, 0.785;
  world.setQpos("panda", ready);
  EXPECT_FALSE(world.isStateColliding("panda"));
  EXPECT_TRUE(world.checkSelfCollision().empty());

  // The joints have to be set before the hand pose is read, since the block is put at that pose.
  const Eigen::Vector3d hand = panda->getCurrEEPose().translation();
  world.addBox("block", Eigen::Vector3d(0.05, 0.05, 0.05), at(hand.x(), hand.y(), hand.z()));
  const auto reports = world.checkRobotCollision(coal::CollisionRequest(), "panda");
  ASSERT_FALSE(reports.empty());
  // More than one link may reach into the block, so the number of reports is left open and each
  // one is checked for naming it.
  for (const auto& report : reports) {
    EXPECT_EQ(report.kind, "self_articulation");
    EXPECT_TRUE(links(report).count("block")) << report.first_link << " " << report.second_link;
  }
  EXPECT_TRUE(world.isRobotCollidingWithSphere(
      "panda", std::vector<double>(ready.data(), ready.data() + 7), hand, 0.02));
}

}  // namespace
}  // namespace qel_world_test

namespace qel_world_test {
namespace {

// Planned links in contact with the world side, found pair by pair.
std::set<std::string> linksTouchingTheWorld(PlanningWorld& world) {
  // The links of unplanned articulations and the objects that are not attached form the world
  // side; attached objects travel with a robot and are left out.
  std::vector<qel::collision_detection::coal::COALObjectPtr<double>> world_side;
  for (const auto& name : world.getArticulationNames()) {
    if (world.isArticulationPlanned(name)) continue;
    for (const auto& link : world.getArticulation(name)->getCOALModel()->getCollisionObjects()) {
      world_side.push_back(link);
    }
  }
  for (const auto& name : world.getObjectNames()) {
    if (!world.isObjectAttached(name)) world_side.push_back(world.getObject(name));
  }
  std::set<std::string> touching;
  for (const auto& arm : world.getPlannedArticulations()) {
    for (const auto& link : arm->getCOALModel()->getCollisionObjects()) {
      for (const auto& other : world_side) {
        // A fresh result per pair, because a coal result collects contacts and would carry a hit
        // over to the next pair.
        coal::CollisionResult result;
        // Each pair goes straight to the shape test with no broad phase and no matrix, which makes
        // this a slow but independent reference.
        if (qel::collision_detection::coal::collide<double>(link, other, coal::CollisionRequest(),
                                                            result) > 0) {
          touching.insert(link->name);
        }
      }
    }
  }
  return touching;
}

// Makes random scene edits and compares the world's answer with the pairwise reference after each
// one, so a world side that is kept between queries and misses an edit would differ.
TEST(PlanningWorldCollision, KeptWorldSideAnswersLikeAFreshOneThroughSceneEdits) {
  PlanningWorld world;
  auto arm = makeArm("arm");
  world.addArticulation(arm, true);
  world.addArticulation(makeRover("rover"), false);
  // The fixed seed repeats the same walk, so a reported step number can be revisited.
  std::mt19937 rng(17);
  // Odd offsets keep faces from touching exactly, where the broad phase's
  // boxes and the narrow phase may disagree.
  std::uniform_real_distribution<double> u(-0.6, 0.6), q(-1.5, 1.5);
  std::uniform_int_distribution<int> action(0, 5);
  int boxes = 0, touched = 0;
  for (int step = 0; step < 150; ++step) {
    switch (action(rng)) {
      case 0:
        // The counter does not go down on removal, so box names are not reused.
        world.addBox("box" + std::to_string(boxes++), Eigen::Vector3d(0.2, 0.2, 0.2),
                     at(u(rng), u(rng), 0.3 + u(rng)));
        break;
      case 1:
        // The index may be that of a box already removed, so this also exercises absent names; the
        // pose update below does the same.
        if (boxes > 0) world.removeObject("box" + std::to_string(rng() % boxes));
        break;
      case 2:
        if (boxes > 0)
          world.updateObjectPose("box" + std::to_string(rng() % boxes), at(u(rng), u(rng), 0.43));
        break;
      case 3:
        world.getArticulation("rover")->setBasePose(at(u(rng), u(rng), 0.0));
        break;
      case 4:
        // Toggling moves the rover between the robot side and the world side, which changes both
        // what is queried and what it is queried against.
        world.setArticulationPlanned("rover", !world.isArticulationPlanned("rover"));
        break;
      default:
        break;
    }
    Eigen::VectorXd joints(static_cast<Eigen::Index>(arm->getQposDim()));
    for (Eigen::Index j = 0; j < joints.size(); ++j) joints[j] = q(rng);
    // Joints are set before the reference is computed, as both it and the query read the current
    // placements.
    world.setQpos("arm", joints);
    // Each report names the planned link among its two names.
    const auto expected = linksTouchingTheWorld(world);
    // Rebuilt in each step, because toggling the rover changes which links are planned.
    std::set<std::string> planned_links;
    for (const auto& planned : world.getPlannedArticulations()) {
      for (const auto& link : planned->getCOALModel()->getCollisionLinkNames())
        planned_links.insert(link);
    }
    std::set<std::string> reported;
    for (const auto& report : world.checkRobotCollision()) {
      if (report.kind != "self_articulation") continue;
      // The planned link comes first, the world's item second.
      EXPECT_EQ(planned_links.count(report.first_link), 1u) << report.first_link;
      EXPECT_EQ(planned_links.count(report.second_link), 0u) << report.second_link;
      EXPECT_EQ(report.second_object, report.second_link);
      // Links are compared and not pairs, since one link may touch several world items while the
      // reference keeps just its name.
      reported.insert(report.first_link);
    }
    EXPECT_EQ(reported, expected) << "step " << step;
    touched += expected.empty() ? 0 : 1;
  }
  // At least 21 of the 150 steps must have had a contact, or comparing empty sets would let the
  // test pass without showing much.
  EXPECT_GT(touched, 20);
}

// The broad-phase rule spelled out by name: distinct names the matrix does
// not allow, and for two links of one robot a pair its self checks keep.
bool testedByName(const qel::collision_detection::AllowedCollisionMatrix& acm, const std::string& a,
                  const std::string& b) {
  if (a == b) return false;
  const auto permission = acm.getAllowedCollision(a, b);
  // With no permission on record, or one other than ALLOWED, the pair is tested.
  return !(permission && *permission == qel::collision_detection::CollisionPermission::ALLOWED);
}

using NamePairs = std::set<std::pair<std::string, std::string>>;
using ObjectPtr = qel::collision_detection::coal::COALObjectPtr<double>;

// Pairs in contact, tested shape by shape under the name rule: the robot
// side against the world side; each planned robot's checked link pairs and
// its links against the attached bodies.
void contactsByName(PlanningWorld& world, NamePairs& robot, NamePairs& self) {
  const auto& acm = *world.getAllowedCollisionMatrix();
  std::vector<ObjectPtr> robot_side, world_side;
  for (const auto& name : world.getArticulationNames()) {
    auto& side = world.isArticulationPlanned(name) ? robot_side : world_side;
    for (const auto& link : world.getArticulation(name)->getCOALModel()->getCollisionObjects()) {
      side.push_back(link);
    }
  }
  for (const auto& name : world.getObjectNames()) {
    (world.isObjectAttached(name) ? robot_side : world_side).push_back(world.getObject(name));
  }
  // Attached bodies follow their link at a refresh and not at setQpos(), so without this the touch
  // tests would use stale poses. The pointers collected above see the new poses as they share the
  // objects.
  world.updateAttachedBodiesPose();
  const auto touch = [](const ObjectPtr& a, const ObjectPtr& b) {
    coal::CollisionResult result;
    return qel::collision_detection::coal::collide<double>(a, b, coal::CollisionRequest(), result) >
           0;
  };
  for (const auto& a : robot_side) {
    for (const auto& b : world_side) {
      // The name rule comes first, so a pair the matrix exempts is not put through the shape test.
      if (testedByName(acm, a->name, b->name) && touch(a, b)) robot.emplace(a->name, b->name);
    }
  }
  for (const auto& arm : world.getPlannedArticulations()) {
    const auto& model = *arm->getCOALModel();
    const auto& objects = model.getCollisionObjects();
    for (const auto& [i, j] : model.getCollisionPairs()) {
      if (testedByName(acm, objects[i]->name, objects[j]->name) && touch(objects[i], objects[j])) {
        // Both orders are stored, so that a self report may name the two links either way round.
        self.emplace(objects[i]->name, objects[j]->name);
        self.emplace(objects[j]->name, objects[i]->name);
      }
    }
    for (const auto& link : objects) {
      for (const auto& name : world.getObjectNames()) {
        if (!world.isObjectAttached(name)) continue;
        const auto body = world.getObject(name);
        if (testedByName(acm, link->name, body->name) && touch(link, body)) {
          // One order is enough here: a report of a link against a carried body is expected with
          // the link first.
          self.emplace(link->name, body->name);
        }
      }
    }
  }
}

TEST(PlanningWorldCollision, PairDecisionsFollowTheMatrixThroughEdits) {
  PlanningWorld world;
  auto arm = makeArm("arm");
  world.addArticulation(arm, true);
  world.addArticulation(makeRover("rover"), false);
  world.getArticulation("rover")->setBasePose(at(0.25, 0.1, 0.0));
  const int hand = linkId(arm, "hand");
  world.attachBox(Eigen::Vector3d(0.04, 0.04, 0.3), "arm", hand, at(0, 0, 0.1));
  // The attached box is the one object so far, so index 0 is its generated name.
  const std::string held = world.getObjectNames()[0];
  std::mt19937 rng(29);
  std::uniform_real_distribution<double> u(-0.5, 0.5), q(-1.5, 1.5);
  std::vector<std::string> boxes;
  for (int i = 0; i < 12; ++i) {
    boxes.push_back("box" + std::to_string(i));
    world.addBox(boxes.back(), Eigen::Vector3d(0.25, 0.25, 0.25),
                 at(u(rng), u(rng), 0.45 + u(rng)));
  }
  // Names on both sides and among the arm's own links, for the edits.
  std::vector<std::string> names = boxes;
  for (const auto& link : arm->getCOALModel()->getCollisionLinkNames()) names.push_back(link);
  for (const auto& link : world.getArticulation("rover")->getCOALModel()->getCollisionLinkNames()) {
    names.push_back(link);
  }
  names.push_back(held);
  std::uniform_int_distribution<std::size_t> pick(0, names.size() - 1);
  std::uniform_int_distribution<int> edit(0, 5);
  // A reference to the world's own matrix, so edits made through it reach both the queries and
  // contactsByName().
  auto& acm = *world.getAllowedCollisionMatrix();
  int robot_hits = 0, self_hits = 0, frees = 0;
  for (int step = 0; step < 300; ++step) {
    const std::string& a = names[pick(rng)];
    const std::string& b = names[pick(rng)];
    switch (edit(rng)) {
      case 0:
        acm.setEntry(a, b, true);
        break;
      case 1:
        acm.setEntry(a, b, false);
        break;
      case 2:
        acm.removeEntry(a, b);
        break;
      case 3:
        acm.setDefaultEntry(a, rng() % 2 == 0);
        break;
      case 4:
        acm.removeDefaultEntry(a);
        break;
      default:
        world.updateObjectPose(boxes[rng() % boxes.size()], at(u(rng), u(rng), 0.45 + u(rng)));
    }
    Eigen::VectorXd joints(static_cast<Eigen::Index>(arm->getQposDim()));
    for (Eigen::Index j = 0; j < joints.size(); ++j) joints[j] = q(rng);
    world.setQpos("arm", joints);
    // Depending on the draw, one finger is closed by 0.03 while the other stays at 0, so finger
    // contacts can come and go.
    world.setGripperQpos("arm", Eigen::Vector2d(rng() % 2 ? -0.03 : 0.0, 0.0));

    NamePairs robot, self;
    contactsByName(world, robot, self);
    std::set<std::string> expected_first, reported_first;
    // The query gives one report per robot shape in contact, so the set of first names is compared
    // in full, while the second name must merely belong to a touching pair.
    for (const auto& pair : robot) expected_first.insert(pair.first);
    for (const auto& report : world.checkRobotCollision()) {
      // One report per robot shape in contact, naming a pair the rule tests.
      EXPECT_EQ(robot.count({report.first_link, report.second_link}), 1u)
          << report.first_link << " " << report.second_link << " at step " << step;
      EXPECT_EQ(report.second_object, report.second_link);
      // The rover stays unplanned here, so a robot link belongs to arm, and the held box is the
      // one body that can show up as attached_world.
      EXPECT_EQ(report.first_object, report.kind == "attached_world" ? held : "arm");
      reported_first.insert(report.first_link);
    }
    EXPECT_EQ(reported_first, expected_first) << "step " << step;
    const auto self_reports = world.checkSelfCollision();
    // The self side is compared on emptiness and on membership of each report; the query need not
    // list each touching pair.
    EXPECT_EQ(self_reports.empty(), self.empty()) << "step " << step;
    for (const auto& report : self_reports) {
      EXPECT_EQ(self.count({report.first_link, report.second_link}), 1u)
          << report.first_link << " " << report.second_link << " at step " << step;
    }
    EXPECT_EQ(world.isRobotCollidingWithObjects("arm"), !robot.empty()) << "step " << step;
    // The yes or no answer must agree with the list from checkCollision(), which covers the self
    // side and the world side together.
    EXPECT_EQ(world.isStateColliding("arm"), !world.checkCollision().empty()) << "step " << step;
    robot_hits += robot.empty() ? 0 : 1;
    self_hits += self.empty() ? 0 : 1;
    // Steps with both kinds of contact count in robot_hits and in self_hits; frees counts those
    // with neither.
    frees += robot.empty() && self.empty() ? 1 : 0;
  }
  // The walk has to see all three outcomes to mean anything.
  EXPECT_GT(robot_hits, 30);
  EXPECT_GT(self_hits, 10);
  EXPECT_GT(frees, 30);
}

}  // namespace
}  // namespace qel_world_test
