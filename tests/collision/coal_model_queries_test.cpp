#include "collision/coal_model.h"

#include <fstream>
#include <limits>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <coal/collision_object.h>
#include <coal/shape/geometric_shapes.h>
#include <gtest/gtest.h>

#include "collision/coal_utils.h"
#include "collision/collision_callback_d.h"
#include "collision/collision_callback_robot.h"
#include "collision/object_user_data.h"
#include "model_fixtures.h"
#include "pinocchio/multibody.hpp"
#include "support/robots.h"

namespace {

using namespace qel_test;
using NamePairs = std::vector<std::pair<std::string, std::string>>;
constexpr double kMax = std::numeric_limits<double>::max();

std::set<std::string> names(const qel::collision_detection::CollisionReport& r) {
  return {r.first_link, r.second_link};
}

coal::CollisionRequest contacts(size_t n) {
  coal::CollisionRequest request;
  request.num_max_contacts = n;
  return request;
}

// joint_a = -1 puts link_a on top of base.
const std::vector<double> kBaseOnA{-1, 0, 0, 0};

TEST(SelfCollision, ReportsTheCollidingLinks) {
  FourLinks robot;
  EXPECT_FALSE(robot.model->isStateColliding(robot.acm));
  robot.pose(kBaseOnA);
  ASSERT_TRUE(robot.model->isStateColliding(robot.acm));
  const auto reports = robot.model->checkSelfCollision({}, robot.acm);
  ASSERT_EQ(reports.size(), 1u);
  const auto& r = reports[0];
  EXPECT_EQ(r.kind, "self");
  EXPECT_EQ(names(r), (std::set<std::string>{"base", "link_a"}));
  EXPECT_EQ(r.first_object, r.first_link);
  EXPECT_EQ(r.second_object, r.second_link);
  EXPECT_EQ(r.result.numContacts(), 1u);
  EXPECT_EQ(robot.model->collidingLinkPairs(), (NamePairs{{"base", "link_a"}}));
}

TEST(SelfCollision, SrdfAndMatrixFilterPairs) {
  FourLinks srdf(dataFile("four_links.srdf"));
  srdf.pose(kBaseOnA);
  EXPECT_TRUE(srdf.model->checkSelfCollision({}, srdf.acm).empty());
  EXPECT_TRUE(srdf.model->collidingLinkPairs().empty());

  FourLinks robot;
  robot.pose(kBaseOnA);
  robot.acm->setEntry("base", "link_a", true);
  EXPECT_FALSE(robot.model->isStateColliding(robot.acm));
  // The pair test ignores the matrix.
  EXPECT_EQ(robot.model->collidingLinkPairs(), (NamePairs{{"base", "link_a"}}));

  // A default lets a pair through only when the pair has no explicit entry.
  robot.acm->clear();
  robot.acm->setDefaultEntry("base", true);
  EXPECT_FALSE(robot.model->isStateColliding(robot.acm));
  robot.acm->setEntry("base", "link_a", false);
  EXPECT_TRUE(robot.model->isStateColliding(robot.acm));
}

TEST(SelfCollision, ReportIsNamedWhenFewerContactsThanAllowed) {
  FourLinks robot;
  robot.pose(kBaseOnA);
  const auto reports = robot.model->checkSelfCollision(contacts(10), robot.acm);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_LT(reports[0].result.numContacts(), 10u);
  EXPECT_EQ(names(reports[0]), (std::set<std::string>{"base", "link_a"}));

  // Three links on one spot: contacts of several pairs, named after one of them.
  robot.pose({-1, -1, 0, 0});
  const auto several = robot.model->checkSelfCollision(contacts(10), robot.acm);
  ASSERT_EQ(several.size(), 1u);
  EXPECT_GE(several[0].result.numContacts(), 3u);
  EXPECT_EQ(robot.model->collidingLinkPairs().size(), 3u);
  const std::set<std::string> links{"base", "link_a", "link_b"};
  EXPECT_TRUE(links.count(several[0].first_link) && links.count(several[0].second_link));
  EXPECT_NE(several[0].first_link, several[0].second_link);
}

TEST(ObjectCollision, OneReportPerTouchingShape) {
  FourLinks robot;
  robot.model->setName("arm");
  const auto obstacle = boxes("crate", {{2, 0, 0.5}, {9, 9, 9}, {2, 1, 0}});
  const auto reports = robot.model->checkCollisionWith(obstacle, {}, robot.acm);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].kind, "self_object");
  EXPECT_EQ(reports[0].first_object, "arm");
  EXPECT_EQ(reports[0].second_object, "crate");
  EXPECT_EQ(reports[0].first_link, "link_b");  // its sphere
  EXPECT_EQ(reports[0].second_link, "crate");
  EXPECT_EQ(reports[1].first_link, "link_d");

  robot.acm->setEntry("link_b", "crate", true);
  const auto allowed = robot.model->checkCollisionWith(obstacle, {}, robot.acm);
  ASSERT_EQ(allowed.size(), 1u);
  EXPECT_EQ(allowed[0].first_link, "link_d");

  const auto many =
      robot.model->checkCollisionWith(boxes("crate", {{2, 1, 0}}), contacts(5), robot.acm);
  ASSERT_EQ(many.size(), 1u);
  EXPECT_EQ(many[0].first_link, "link_d");
}

TEST(ObjectCollision, BroadPhaseFollowsMovedLinks) {
  // The model's manager was filled at construction; the links move later.
  FourLinks robot;
  const auto crate = boxes("crate", {{2, 4, 0}});
  EXPECT_TRUE(robot.model->checkCollisionWith(crate, {}, robot.acm).empty());

  robot.pose({0, 0, 0, 3});  // link_d slides into the crate
  const auto hit = robot.model->checkCollisionWith(crate, {}, robot.acm);
  ASSERT_EQ(hit.size(), 1u);
  EXPECT_EQ(hit[0].first_link, "link_d");

  robot.pose({0, 0, 0, 0});  // and out again
  EXPECT_TRUE(robot.model->checkCollisionWith(crate, {}, robot.acm).empty());

  // The same holds between two models, whichever of them moves.
  FourLinks other;
  other.pose({2, 0, 0, 0}, Eigen::Vector3d(20, 0, 0));
  EXPECT_TRUE(robot.model->checkCollisionWith(other.model, {}, robot.acm).empty());
  other.pose({2, 0, 0, 0}, Eigen::Vector3d(2, 1, 0));  // its base onto link_d
  EXPECT_EQ(robot.model->checkCollisionWith(other.model, {}, robot.acm).size(), 1u);
  robot.pose({0, 0, 0, 2});
  EXPECT_TRUE(robot.model->checkCollisionWith(other.model, {}, robot.acm).empty());
}

TEST(ModelCollision, NamesThisModelFirst) {
  FourLinks robot, other;
  robot.model->setName("left");
  other.model->setName("right");
  // Only the other's base lands on this model's link_d at (2, 1, 0).
  other.pose({2, 0, 0, 0}, Eigen::Vector3d(2, 1, 0));
  for (const auto& request : {coal::CollisionRequest(), contacts(4)}) {
    const auto reports = robot.model->checkCollisionWith(other.model, request, robot.acm);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].kind, "self_articulation");
    EXPECT_EQ(reports[0].first_object, "left");
    EXPECT_EQ(reports[0].second_object, "right");
    EXPECT_EQ(reports[0].first_link, "link_d");
    EXPECT_EQ(reports[0].second_link, "base");
  }
  const auto back = other.model->checkCollisionWith(robot.model, {}, robot.acm);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].first_link, "base");
  EXPECT_EQ(back[0].second_link, "link_d");

  robot.acm->setEntry("link_d", "base", true);
  EXPECT_TRUE(robot.model->checkCollisionWith(other.model, {}, robot.acm).empty());
}

TEST(Distance, SelfDistanceKeepsTheFirstOfEqualPairs) {
  // At rest base-link_a, link_a-link_b and link_b-link_d are all 0.8 apart.
  FourLinks robot;
  robot.model->setName("arm");
  const auto report = robot.model->distanceSelf({}, robot.acm);
  EXPECT_NEAR(report.distance, 0.8, 1e-9);
  EXPECT_EQ(report.distance, report.result.min_distance);
  EXPECT_EQ(report.kind, "self");
  EXPECT_EQ(report.first_object, "arm");
  EXPECT_EQ(report.second_object, "arm");
  EXPECT_EQ(report.first_link, "base");
  EXPECT_EQ(report.second_link, "link_a");

  robot.acm->setEntry("base", "link_a", true);
  const auto next = robot.model->distanceSelf({}, robot.acm);
  EXPECT_EQ(next.first_link, "link_a");
  EXPECT_EQ(next.second_link, "link_b");

  robot.acm->setDefaultEntry(robot.model->getCollisionLinkNames(), true);
  const auto none = robot.model->distanceSelf({}, robot.acm);
  EXPECT_EQ(none.distance, kMax);
  EXPECT_EQ(none.kind, "");
  EXPECT_EQ(none.first_link, "");
  EXPECT_EQ(robot.model->distanceToSelfCollision(robot.acm), kMax);
}

TEST(Distance, ToObjectAndModel) {
  FourLinks robot, other;
  robot.model->setName("left");
  other.model->setName("right");
  const auto crate = boxes("crate", {{4, 0, 0}});
  const auto to_crate = robot.model->distanceWith(crate, {}, robot.acm);
  EXPECT_NEAR(to_crate.distance, 1.8, 1e-9);
  EXPECT_EQ(to_crate.kind, "self_object");
  EXPECT_EQ(to_crate.first_object, "left");
  EXPECT_EQ(to_crate.second_object, "crate");
  EXPECT_EQ(to_crate.first_link, "link_b");
  EXPECT_EQ(to_crate.second_link, "crate");
  EXPECT_NEAR(robot.model->distanceToCollisionWith(crate, robot.acm), 1.8, 1e-9);

  // Undecided answers skip a distance pair too; here the defaults skip all.
  robot.acm->setDefaultEntry("crate", true);
  EXPECT_EQ(robot.model->distanceToCollisionWith(crate, robot.acm), kMax);
  robot.acm->clear();

  other.pose({0, 0, 0, 0}, Eigen::Vector3d(10, 0, 0));
  const auto to_other = robot.model->distanceWith(other.model, {}, robot.acm);
  EXPECT_NEAR(to_other.distance, 7.8, 1e-9);
  EXPECT_EQ(to_other.kind, "self_articulation");
  EXPECT_EQ(to_other.first_object, "left");
  EXPECT_EQ(to_other.second_object, "right");
  EXPECT_EQ(to_other.first_link, "link_b");
  EXPECT_EQ(to_other.second_link, "base");
  EXPECT_NEAR(robot.model->distanceToCollisionWith(other.model, robot.acm), 7.8, 1e-9);
}

// ---------------------------------------------------------------- Panda

struct Panda {
  std::shared_ptr<qel::pin::PinModel> pin;
  std::shared_ptr<Model> model;
  std::shared_ptr<AllowedCollisionMatrix> acm = std::make_shared<AllowedCollisionMatrix>();

  Panda() {
    std::ifstream file(qel::test::pandaUrdf());
    std::stringstream urdf;
    urdf << file.rdbuf();
    pin = std::make_shared<qel::pin::PinModel>(urdf.str(), qel::test::robotsPackageDir(),
                                               Eigen::Vector3d(0, 0, -9.81),
                                               qel::pin::PinModel::FromXMLTag{});
    model = std::make_shared<Model>(pin, qel::test::pandaSrdf());
  }
  void pose(const std::vector<double>& q) const {
    model->updateCollisionObjects(linkPoses(*pin, q));
  }
};

const std::vector<double> kReady{0, -0.785, 0, -2.356, 0, 1.571, 0.785, 0.02, 0.02};

TEST(PandaCollision, MeshLinksAgainstThemselvesAndBoxes) {
  Panda panda;
  ASSERT_GE(panda.model->getCollisionObjects().size(), 8u);
  panda.pose(kReady);
  EXPECT_FALSE(panda.model->isStateColliding(panda.acm));
  EXPECT_TRUE(panda.model->collidingLinkPairs().empty());
  EXPECT_GT(panda.model->distanceToSelfCollision(panda.acm), 0.0);

  // Over random joint vectors the broad-phase self check and the direct test
  // of the checked pairs agree, and some of the vectors do collide.
  const auto& m = panda.pin->model();
  std::mt19937 rng(7);
  int colliding = 0;
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<double> q(static_cast<size_t>(m.nq));
    for (Eigen::Index j = 0; j < m.nq; ++j) {
      q[static_cast<size_t>(j)] = std::uniform_real_distribution<double>(
          m.lowerPositionLimit[j], m.upperPositionLimit[j])(rng);
    }
    panda.pose(q);
    const auto reports = panda.model->checkSelfCollision({}, panda.acm);
    const auto pairs = panda.model->collidingLinkPairs();
    ASSERT_EQ(reports.empty(), pairs.empty()) << trial;
    if (reports.empty()) continue;
    ++colliding;
    const std::pair<std::string, std::string> named{reports[0].first_link, reports[0].second_link};
    const std::pair<std::string, std::string> swapped{named.second, named.first};
    EXPECT_TRUE(std::find(pairs.begin(), pairs.end(), named) != pairs.end() ||
                std::find(pairs.begin(), pairs.end(), swapped) != pairs.end())
        << named.first << " " << named.second;
  }
  EXPECT_GT(colliding, 0);

  // A box at the hand of the ready pose touches the hand.
  panda.pose(kReady);
  const auto& links = panda.model->getCollisionLinkNames();
  const size_t hand =
      static_cast<size_t>(std::find(links.begin(), links.end(), "panda_hand") - links.begin());
  ASSERT_LT(hand, links.size());
  const Eigen::Vector3d at_hand = panda.model->getCollisionObjects()[hand]->pose.translation();
  const auto box = boxes("box", {at_hand});
  const auto hit = panda.model->checkCollisionWith(box, {}, panda.acm);
  ASSERT_EQ(hit.size(), 1u);
  coal::CollisionResult direct;
  const auto hit_link = std::find(links.begin(), links.end(), hit[0].first_link) - links.begin();
  ASSERT_LT(static_cast<size_t>(hit_link), links.size());
  EXPECT_GT(qel::collision_detection::coal::collide<double>(
                panda.model->getCollisionObjects()[static_cast<size_t>(hit_link)], box, {}, direct),
            0u);
  const auto near = panda.model->distanceWith(box, {}, panda.acm);
  EXPECT_LE(near.distance, 0.0);
  EXPECT_FALSE(near.first_link.empty());
}

}  // namespace

namespace {

TEST(CollisionCallbackD, NamesThePairThatReachedTheContactLimit) {
  using qel::collision_detection::coal::CollisionCallbackD;
  using qel::collision_detection::coal::ObjectUserData;
  ObjectUserData a_data{"a"}, b_data{"b"}, far_data{"far"};
  auto box = std::make_shared<coal::Box>(0.2, 0.2, 0.2);
  coal::CollisionObject a(box), b(box), far(box);
  b.setTranslation(coal::Vec3s(0.1, 0, 0));
  far.setTranslation(coal::Vec3s(5, 0, 0));
  a.setUserData(&a_data);
  b.setUserData(&b_data);
  far.setUserData(&far_data);
  a.computeAABB();
  b.computeAABB();
  far.computeAABB();

  CollisionCallbackD callback(contacts(1),
                              std::make_shared<qel::collision_detection::AllowedCollisionMatrix>());
  callback.init();
  EXPECT_FALSE(callback.collide(&a, &far));
  EXPECT_TRUE(callback.first_name.empty());
  EXPECT_TRUE(callback.collide(&a, &b));
  EXPECT_TRUE(callback.done);
  EXPECT_EQ(callback.first_name, "a");
  EXPECT_EQ(callback.second_name, "b");
  callback.init();
  EXPECT_TRUE(callback.first_name.empty() && callback.second_name.empty());
}

// The pair decisions of both callbacks, on boxes: "a" and "b" overlap, as
// do the two shapes of "a"; "far" touches nothing.
TEST(CollisionCallbackD, PairDecisionsSkipOneBodyAllowedAndUntestedPairs) {
  using qel::collision_detection::AllowedCollisionMatrix;
  using qel::collision_detection::coal::BodyPairTable;
  using qel::collision_detection::coal::CollisionCallbackD;
  using qel::collision_detection::coal::CollisionCallbackRobot;
  using qel::collision_detection::coal::ObjectUserData;
  ObjectUserData a_data{"a"}, b_data{"b"}, c_data{"c"}, far_data{"far"};
  auto box = std::make_shared<coal::Box>(0.2, 0.2, 0.2);
  coal::CollisionObject a(box), a2(box), b(box), c(box), far(box);
  b.setTranslation(coal::Vec3s(0.1, 0, 0));
  c.setTranslation(coal::Vec3s(0, 0.1, 0));
  a2.setTranslation(coal::Vec3s(0, 0, 0.1));
  far.setTranslation(coal::Vec3s(5, 0, 0));
  for (auto [shape, data] :
       {std::pair{&a, &a_data}, {&a2, &a_data}, {&b, &b_data}, {&c, &c_data}, {&far, &far_data}}) {
    shape->setUserData(data);
    shape->computeAABB();
  }
  auto acm = std::make_shared<AllowedCollisionMatrix>();
  acm->setEntry("a", "c", true);

  const struct {
    const char* what;
    coal::CollisionObject* first;
    coal::CollisionObject* second;
    bool stop;
  } cases[] = {
      {"shapes of one body", &a, &a2, false},
      {"a pair the matrix allows", &a, &c, false},
      {"bodies apart", &a, &far, false},
      {"bodies touching", &a, &b, true},
  };
  for (const auto& pair : cases) {
    CollisionCallbackD callback(contacts(1), acm);
    callback.init();
    EXPECT_EQ(callback.collisionFunction(pair.first, pair.second), pair.stop) << pair.what;
    EXPECT_EQ(callback.result.isCollision(), pair.stop) << pair.what;
  }

  // The robot's callback decides by its table: only the pair (a, c) of its
  // rows is tested, matrix or not, and b is a column.
  BodyPairTable table;
  table.addShape(&a);
  table.addShape(&a2);
  table.addShape(&c);
  table.closeRows();
  table.addShape(&b);
  table.limitRowPairs({{0, 1}});
  const AllowedCollisionMatrix none;
  table.refresh(none);
  CollisionCallbackRobot robot(contacts(1), table, acm);
  // Its link names and checked pairs are the table's.
  EXPECT_EQ(robot.link_names, (std::vector<std::string>{"a", "c", "b"}));
  EXPECT_EQ(robot.checked_pairs, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}}));
  robot.init();
  EXPECT_FALSE(robot.collisionCallBackSelf(&a, &a2));
  EXPECT_FALSE(robot.result.isCollision());
  EXPECT_TRUE(robot.collisionCallBackSelf(&a, &c));
  EXPECT_EQ(robot.first_name, "a");
  EXPECT_EQ(robot.second_name, "c");
  // Once at the limit, every further pair stops the run untested.
  const std::size_t found = robot.result.numContacts();
  EXPECT_TRUE(robot.collisionCallBackSelf(&b, &far));
  EXPECT_EQ(robot.result.numContacts(), found);
  // The broad phase's entry makes the same decision.
  robot.init();
  EXPECT_TRUE(robot.collide(&c, &a));
}

}  // namespace
