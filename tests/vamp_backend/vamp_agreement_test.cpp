// What the sphere backend calls free is free for the meshes: random states,
// self-colliding ones among them, with boxes and a second planned copy of the
// robot, on bases moved off the origin, on each instruction set's kernels;
// the AVX2 and SSE units answer alike; and a module is attached only to the
// robot it was made from.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <coal/BVH/BVH_model.h>

#include "action_space/validity/coal_validity_checker.h"
#include "collision/coal_model.h"
#include "kinematics/pin_model.h"
#include "vamp/robots/fetch.hh"
#include "vamp/robots/panda.hh"
#include "vamp/robots/ridgeback_ur10e.hh"
#include "vamp/robots/ur5.hh"
#include "vamp_backend/vamp_backend.h"
#include "vamp_backend/vamp_module_match.h"
#include "vamp_backend/vamp_robot_registry.h"
#include "vamp_test_robots.h"

namespace qel::vamp_backend {
namespace {

using State = std::vector<double>;

Pose<double> at(double x, double y, double z, double yaw = 0.0) {
  return Pose<double>(Eigen::Vector3d(x, y, z),
                      Eigen::Quaterniond(Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ())));
}

// Uniform within the move group's limits (wrapped joints within one turn).
State randomState(std::mt19937& gen, const Articulation& art) {
  const auto limits = art.getPinocchioModel()->getJointsPositionLimits(true);
  State q;
  for (const std::size_t j : art.getMoveGroupJointIndices()) {
    // The clamp gives the distribution finite ends when a limit is infinite or spans several
    // turns. It applies to each joint of the group whatever its kind, and narrower limits stay as
    // they are.
    const double lo = std::max(double(limits[j](0, 0)), -M_PI);
    const double hi = std::min(double(limits[j](0, 1)), M_PI);
    q.push_back(std::uniform_real_distribution<double>(lo, hi)(gen));
  }
  return q;
}

// Views q's storage as an Eigen vector; q lists the move group's joints in the order randomState
// pushes them.
void place(Articulation& art, const State& q) {
  art.setQpos(Eigen::Map<const Eigen::VectorXd>(q.data(), Eigen::Index(q.size())));
}

// Sets QEL_VAMP_ISA for the life of the guard: "sse" forces the SSE units.
class IsaOverride {
 public:
  explicit IsaOverride(const char* isa) { setenv("QEL_VAMP_ISA", isa, 1); }
  // Unsets the variable and does not bring back an earlier value, so guards must not be nested:
  // the inner one would end the outer one's setting too.
  ~IsaOverride() { unsetenv("QEL_VAMP_ISA"); }
  // A copy's destructor would lift the setting while the other guard still stands.
  IsaOverride(const IsaOverride&) = delete;
  IsaOverride& operator=(const IsaOverride&) = delete;
};

// The parameters are the robot's key, which picks its files and is the module key expected, and
// the instruction set, "sse" or "avx2".
class VampAgreement : public ::testing::TestWithParam<std::tuple<const char*, const char*>> {};

// The check is one-sided: whatever the spheres call free must be free for coal, while a state only
// the spheres refuse is no failure. Each of the eight scenes draws new obstacles and a new pose of
// the second robot, then compares 50 random states, motions out of the free ones, and states
// bisected to just past a contact. The counters gathered on the way are printed, and some are held
// to a minimum at the end.
TEST_P(VampAgreement, SpheresNeverCallFreeWhatCoalCallsColliding) {
  const std::string which = std::get<0>(GetParam());
  const std::string isa = std::get<1>(GetParam());
  QEL_SKIP_WITHOUT_FILES(which);
  if (isa == "avx2" && !VampRobotRegistry::avx2Available())
    GTEST_SKIP() << "no AVX2 and FMA on this CPU";
  // Has to stand before the backend is created, as the kernels are picked then; the lane count
  // below confirms the choice. The guard lifts the setting however the test is left.
  const IsaOverride use(isa.c_str());
  auto world = std::make_shared<PlanningWorld>();
  // Loaded under its robot's name: the registry picks the module by containment.
  const std::string name = test::robotFiles(which).vamp_name;
  auto arm = test::makeRobot(which, name);
  auto other = test::makeRobot(which, name + "2");
  world->addArticulation(arm, true);
  world->addArticulation(other, true);  // planned too: an obstacle where it stands
  arm->setBasePose(at(0.1, -0.05, 0.02, 0.3));
  other->setBasePose(at(1.1, 0.2, 0.0, M_PI));
  auto backend = VampBackend::create(world, name, name);
  ASSERT_EQ(backend->robotKey(), which);
  // An AVX2 register holds eight floats and an SSE one four, so the lane count tells which unit
  // was made.
  ASSERT_EQ(backend->robotInterface().laneCount(), isa == "avx2" ? 8u : 4u);
  // Built on the same world as the backend, so both judge the same scene as it changes below.
  CoalValidityChecker coal(world, name);

  // Every 0.005 rad along a motion the spheres call free, coal's exact
  // state check agrees.
  int motions = 0, free_motions = 0, missed_motions = 0;
  auto expectFreeOnMeshes = [&](const State& a, const State& b, const char* kind) {
    ++free_motions;
    double longest = 0.0;
    for (std::size_t j = 0; j < b.size(); ++j) longest = std::max(longest, std::fabs(b[j] - a[j]));
    // The joint that moves furthest sets the count: 0.012 rad gives 3 steps of 0.004 rad, so four
    // states with both ends. A motion of no length still gets one step, which keeps the division
    // below defined.
    const int steps = std::max(1, int(std::ceil(longest / 0.005)));
    for (int t = 0; t <= steps; ++t) {
      State m = a;
      // m[j] still equals a[j] on the right-hand side, so t = 0 gives a and t = steps gives b. The
      // product comes first, so t / steps is not taken as an integer division.
      for (std::size_t j = 0; j < m.size(); ++j) m[j] += (b[j] - m[j]) * t / steps;
      if (!coal.isStateValid(m)) {
        // Counted once for a motion, at its first contact; the return skips the rest of it.
        ++missed_motions;
        ADD_FAILURE() << which << ": spheres call a " << kind
                      << " motion free that passes through a contact";
        return;
      }
    }
  };

  // The number of draws does not depend on what the spheres answer, so a robot meets the same
  // scenes and states on both instruction sets. A draw added anywhere shifts all those after it.
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  // Somewhere in a ring about the base, clear of a mobile robot's body, in
  // any orientation (or turned about z only).
  auto turned = [&](bool about_z_only) {
    // With u in [-1, 1) the angle covers a full turn, the reach runs from 0.5 to 0.8 m and the
    // height below from 0.3 to 0.9 m.
    const double angle = M_PI * u(gen), reach = 0.65 + 0.15 * u(gen);
    const Eigen::Vector3d axis = about_z_only
                                     ? Eigen::Vector3d::UnitZ()
                                     : Eigen::Vector3d(u(gen), u(gen), u(gen)).normalized();
    return Pose<double>(
        Eigen::Vector3d(reach * std::cos(angle), reach * std::sin(angle), 0.6 + 0.3 * u(gen)),
        Eigen::Quaterniond(Eigen::AngleAxisd(M_PI * u(gen), axis)));
  };
  auto replace = [&](const std::string& object) {
    // Names are used again in each scene, so the last scene's object has to go before its
    // successor is added; the first scene finds none to remove.
    if (world->hasObject(object)) world->removeObject(object);
  };
  int compared = 0, self_colliding = 0, sphere_free = 0, missed = 0;
  // These count the probes around a bisected contact. near_free, the probes just before it that
  // the spheres already call free, shows how tightly the spheres fit and is only printed.
  int near_colliding = 0, near_missed = 0, near_free = 0;
  for (int scene = 0; scene < 8; ++scene) {
    for (int k = 0; k < 5; ++k) {
      const std::string box = "box" + std::to_string(k);
      replace(box);
      // The size entries run from 0.04 to 0.34 in x and y and from 0.02 to 0.22 in z. Centres lie
      // between -0.5 and 0.7 in x, so a box may stand right at the base.
      world->addBox(box,
                    Eigen::Vector3d(0.04 + 0.15 * (u(gen) + 1), 0.04 + 0.15 * (u(gen) + 1),
                                    0.02 + 0.1 * (u(gen) + 1)),
                    at(0.6 * u(gen) + 0.1, 0.6 * u(gen), 0.4 + 0.4 * u(gen)));
    }
    // Turned boxes, a cylinder and a 2 cm board, each in any orientation.
    for (int k = 0; k < 2; ++k) {
      const std::string box = "tilted" + std::to_string(k);
      replace(box);
      world->addBox(box,
                    Eigen::Vector3d(0.05 + 0.1 * (u(gen) + 1), 0.05 + 0.1 * (u(gen) + 1),
                                    0.03 + 0.05 * (u(gen) + 1)),
                    turned(false));
    }
    replace("cylinder");
    world->addCylinder("cylinder", 0.03 + 0.025 * (u(gen) + 1), 0.2 + 0.1 * (u(gen) + 1),
                       turned(false));
    replace("board");
    world->addBox("board", Eigen::Vector3d(0.5, 0.02, 0.6), turned(true));
    // The second robot takes its pose once a scene and holds it while the first one is tried.
    place(*other, randomState(gen, *other));
    // Empty at the start of each scene, so no motion begins at a state that was free only among
    // the previous obstacles.
    State previous_free;
    std::vector<State> exact_free, exact_colliding;
    // Motions of one joint out of each free state, checked in one batch as
    // the search's successors are.
    std::vector<std::pair<State, State>> one_joint;
    for (int i = 0; i < 50; ++i) {
      const State q = randomState(gen, *arm);
      // The self-collision query takes no joint values and reads the arm where it stands, so the
      // arm is placed first; the two validity checks are given q itself.
      place(*arm, q);
      self_colliding += !world->checkSelfCollision(coal::CollisionRequest(), {name}).empty();
      const bool spheres = backend->isStateValidOnSpheres(q);
      const bool exact = coal.isStateValid(q);
      ++compared;
      sphere_free += spheres;
      (exact ? exact_free : exact_colliding).push_back(q);
      if (spheres && !exact) {
        ++missed;
        const auto contact = coal.findContact(q);
        ADD_FAILURE() << which << ": spheres call a state free where coal finds "
                      << (contact ? contact->first + " / " + contact->second
                                  : std::string("a contact"));
      }
      // Motions start only at states the spheres call free.
      if (!spheres) continue;
      State b = q;
      // One joint moves by 0.4, chosen in turn by i, up for odd i and down for even: with seven
      // joints, i = 9 moves joint 2 by +0.4. Nothing holds the end within the joint's limits.
      b[std::size_t(i) % b.size()] += (i % 2 ? 0.4 : -0.4);
      one_joint.emplace_back(q, b);
      // A motion toward this state from the last free one.
      if (!previous_free.empty()) {
        State c = previous_free;
        // Goes three tenths of the way to q. A part of the segment is free at least as often as
        // the whole, and only motions called free are followed on the meshes.
        for (std::size_t j = 0; j < c.size(); ++j) c[j] += 0.3 * (q[j] - c[j]);
        if (backend->isStateValidOnSpheres(c)) {
          // Switched off around the call so that the answer is the spheres' own and coal does not
          // overrule a refusal, then switched on again.
          backend->confirm_collisions_with_coal = false;
          const bool sphere_motion = backend->isMotionValid(previous_free, c);
          backend->confirm_collisions_with_coal = true;
          ++motions;
          if (sphere_motion) expectFreeOnMeshes(previous_free, c, "straight");
        }
      }
      previous_free = q;
    }
    // States just past the first contact on a segment from a free state to a
    // colliding one (bisected with coal): 0.01 mm in, then about 0.5 mm
    // further each time. Spheres that hold the meshes call every one
    // colliding. (Closer than that, a model whose spheres are the URDF's own
    // collision spheres meets float rounding.)
    for (std::size_t k = 0;
         k < std::min<std::size_t>({exact_free.size(), exact_colliding.size(), 6}); ++k) {
      // The k-th free state is paired with the k-th colliding one, at most six pairs a scene, and
      // none when either list is empty.
      const State& a = exact_free[k];
      const State& b = exact_colliding[k];
      auto along = [&](double t) {
        State m = a;
        for (std::size_t j = 0; j < m.size(); ++j) m[j] += t * (b[j] - a[j]);
        return m;
      };
      // Coal calls the state at free_t free and the one at hit_t colliding, before and after each
      // round. After 24 halvings the two are 2^-24 of the segment apart, about 6e-8. Where the
      // segment passes in and out of contact several times, this closes in on one of the entries,
      // not necessarily the first.
      double free_t = 0.0, hit_t = 1.0;
      for (int i = 0; i < 24; ++i) {
        // The conditional below picks the variable that mid is assigned to, which keeps one end
        // free and the other colliding.
        const double mid = 0.5 * (free_t + hit_t);
        (coal.isStateValid(along(mid)) ? free_t : hit_t) = mid;
      }
      // Step so that no sphere centre moves more than about 0.5 mm.
      const auto s0 = backend->robotInterface().sphereFk(along(hit_t));
      const auto s1 = backend->robotInterface().sphereFk(along(hit_t + 0.01));
      // Becomes the travel of the fastest sphere centre per unit of t, in metres, estimated over a
      // hundredth of the segment. The tiny start value keeps the division below finite if no
      // centre moves.
      double reach = 1e-9;
      for (std::size_t i = 0; i < s0.size(); ++i)
        reach = std::max(
            reach,
            double(std::hypot(s1[i].x - s0[i].x, s1[i].y - s0[i].y, s1[i].z - s0[i].z)) / 0.01);
      // If the fastest centre moves 8 mm over that hundredth, reach is 0.8 and the step is
      // 0.000625 of the segment.
      const double step = 0.0005 / reach;
      for (int i = 0; i <= 6; ++i) {
        // The first probe is 0.02 of a step, which is 0.01 mm; i = 6 gives 3 mm. Near the end of
        // the segment the min below holds t at 1, so later probes may repeat b.
        const double depth = std::max(0.02, double(i));  // in steps of 0.5 mm
        const State in = along(std::min(1.0, hit_t + depth * step));
        // Coal is asked again because the segment may leave the contact within these few
        // millimetres; only states it still calls colliding count.
        if (!coal.isStateValid(in)) {
          ++near_colliding;
          if (backend->isStateValidOnSpheres(in)) {
            ++near_missed;
            ADD_FAILURE() << which << ": spheres call free a state " << depth * 0.5
                          << " mm past contact";
          }
        }
        // The same distance on the free side of the contact, held at the segment's start; a
        // refusal here is allowed.
        near_free += backend->isStateValidOnSpheres(along(std::max(0.0, free_t - depth * step)));
      }
    }
    backend->confirm_collisions_with_coal = false;
    // Run while the scene's obstacles and second robot are unchanged, so the free starts are still
    // free. The answers come in the order of the motions.
    const auto batched = backend->areMotionsValid(one_joint);
    backend->confirm_collisions_with_coal = true;
    // The single check samples the motion apart from the batch (a whole
    // number of lane blocks), so each is re-checked on its own.
    for (std::size_t m = 0; m < one_joint.size(); ++m) {
      const auto& [a, b] = one_joint[m];
      // Each motion is answered twice, by the batch and on its own.
      motions += 2;
      if (batched[m]) expectFreeOnMeshes(a, b, "batched one-joint");
      // Put to the robot interface directly, so the backend's confirmation, on again by now, plays
      // no part.
      if (backend->robotInterface().isMotionValid(a, b)) expectFreeOnMeshes(a, b, "one-joint");
    }
  }
  std::printf(
      "  %s on %s: %d states (%d self-colliding), %d free on spheres, %d missed; "
      "%d motions, %d free on spheres, %d missed; %d states up to 3 mm past contact, %d missed "
      "(%d of those as close before it free on spheres)\n",
      which.c_str(), isa.c_str(), compared, self_colliding, sphere_free, missed, motions,
      free_motions, missed_motions, near_colliding, near_missed, near_free);
  // These floors keep the test from passing on scenes that compare nothing. There are 8 x 50 = 400
  // random states, and at most 8 x 6 x 7 = 336 probes past a contact, of which more than 100 must
  // really collide.
  EXPECT_GT(self_colliding, 0);
  EXPECT_GT(sphere_free, 20);
  EXPECT_GT(near_colliding, 100);
}

// Five robots by two instruction sets make ten tests, named like "panda_mbm_sse". GoogleTest takes
// only letters, digits and underscores in these names, so a new key has to keep to them.
INSTANTIATE_TEST_SUITE_P(Robots, VampAgreement,
                         ::testing::Combine(::testing::Values("panda", "panda_mbm", "ur5", "fetch",
                                                              "ridgeback_ur10e"),
                                            ::testing::Values("sse", "avx2")),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param)) + "_" +
                                  std::get<1>(info.param);
                         });

// Lower bounds first, copied into the vectors of double that the backend's states use.
template <typename Robot>
std::pair<State, State> boundsOf() {
  return {State(Robot::lower_bounds.begin(), Robot::lower_bounds.end()),
          State(Robot::upper_bounds.begin(), Robot::upper_bounds.end())};
}

// Any name but the first three falls through to the last robot, so a robot added to the test below
// needs its own line here.
std::pair<State, State> jointBounds(const std::string& which) {
  using namespace vamp::robots;
  if (which == "panda") return boundsOf<Panda>();
  if (which == "ur5") return boundsOf<UR5>();
  if (which == "fetch") return boundsOf<Fetch>();
  return boundsOf<RidgebackUR10e>();
}

// The units of both instruction sets give the same answers, state for state
// and motion for motion, on random scenes; so do their kinematics.
TEST(VampIsa, AvxAndSseUnitsAnswerAlike) {
  if (!VampRobotRegistry::avx2Available())
    GTEST_SKIP() << "no AVX2 and FMA on this CPU: only the SSE units run";
  const auto& registry = VampRobotRegistry::instance();
  std::mt19937 gen(23);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (const char* which : {"panda", "ur5", "fetch", "ridgeback_ur10e"}) {
    SCOPED_TRACE(which);
    // The instruction set is named outright, so units of both kinds stand side by side in one
    // process.
    const auto sse = registry.create(which, VampIsa::sse);
    const auto avx = registry.create(which, VampIsa::avx2);
    ASSERT_EQ(sse->laneCount(), 4u);
    ASSERT_EQ(avx->laneCount(), 8u);
    vamp::collision::Environment<float> env;
    // Boxes in a ring about the base, clear of a mobile robot's body.
    for (int k = 0; k < 8; ++k) {
      const float angle = 3.1416f * u(gen), reach = 0.8f + 0.2f * u(gen);
      // The arguments are the centre, three unit axes, here the world's own, and half edge
      // lengths: 5 to 15 cm in x and y, 5 cm in z. Centres lie 0.6 to 1 m from the base axis.
      env.cuboids.emplace_back(
          reach * std::cos(angle), reach * std::sin(angle), 0.7f + 0.5f * u(gen), 1, 0, 0, 0, 1, 0,
          0, 0, 1, 0.05f + 0.1f * std::fabs(u(gen)), 0.05f + 0.1f * std::fabs(u(gen)), 0.05f);
    }
    // A sphere and a capsule join the boxes, so the comparison does not rest on one kind of
    // obstacle.
    env.spheres.emplace_back(0.6f, 0.6f, 0.6f, 0.15f);
    env.capsules.emplace_back(-0.7f, 0.2f, 0.3f, -0.6f, -0.5f, 0.9f, 0.05f);
    sse->setEnvironment(env);
    avx->setEnvironment(env);
    const auto [lower, upper] = jointBounds(which);
    // Before C++20 a lambda cannot capture structured bindings, hence the named captures of lower
    // and upper.
    auto random_state = [&, &lower = lower, &upper = upper] {
      State q(lower.size());
      for (std::size_t j = 0; j < q.size(); ++j)
        q[j] = lower[j] + (upper[j] - lower[j]) * 0.5 * (1.0 + double(u(gen)));
      return q;
    };
    std::vector<State> states;
    // 203 leaves a remainder of 3 over blocks of four and of eight alike, so both units also have
    // to handle a last block that is only partly filled.
    for (int i = 0; i < 203; ++i) states.push_back(random_state());
    const auto s_states = sse->areStatesValid(states), a_states = avx->areStatesValid(states);
    // Short motions out of free states: some free, some not.
    std::vector<std::pair<State, State>> motions;
    for (std::size_t i = 0; i < states.size(); ++i) {
      // Motions start where the SSE units find the state free, and move each joint by at most
      // 0.15.
      if (!s_states.valid[i]) continue;
      State b = states[i];
      for (auto& v : b) v += 0.15 * u(gen);
      motions.emplace_back(states[i], b);
    }
    const auto s_motions = sse->areMotionsValid(motions), a_motions = avx->areMotionsValid(motions);
    EXPECT_EQ(s_states.valid, a_states.valid);
    EXPECT_EQ(s_motions.valid, a_motions.valid);
    int free_states = 0, free_motions = 0;
    for (std::size_t i = 0; i < states.size(); ++i) {
      free_states += s_states.valid[i];
      // Also ties the single-state call to the batch: AVX2 on its own must repeat what SSE
      // answered in the batch.
      EXPECT_EQ(avx->isStateValid(states[i]), s_states.valid[i]) << "state " << i;
    }
    for (std::size_t i = 0; i < motions.size(); ++i) {
      free_motions += s_motions.valid[i];
      // Single calls are compared with each other and not with the batch, since the two may sample
      // a motion at different points and so differ rightly.
      EXPECT_EQ(avx->isMotionValid(motions[i].first, motions[i].second),
                sse->isMotionValid(motions[i].first, motions[i].second))
          << "motion " << i;
    }
    // Both answers occur, or the comparison says little. (The UR5's default
    // self pairs refuse most motions: its neighbouring links' spheres meet
    // once inflated for the travel.)
    EXPECT_GT(free_states, 10);
    // Together with the line above, at least eleven of the 203 states are free and at least eleven
    // are not.
    EXPECT_LT(free_states, 193);
    EXPECT_GT(free_motions, 2);
    // Asks for at least one refused motion, beside the three or more free ones.
    EXPECT_LT(free_motions, int(motions.size()));
    const auto s_spheres = sse->sphereFk(states[0]), a_spheres = avx->sphereFk(states[0]);
    ASSERT_EQ(s_spheres.size(), a_spheres.size());
    for (std::size_t i = 0; i < s_spheres.size(); ++i) {
      // Centres are compared within 0.01 mm and not bit for bit, as the two units may round
      // differently.
      EXPECT_NEAR(s_spheres[i].x, a_spheres[i].x, 1e-5f);
      EXPECT_NEAR(s_spheres[i].y, a_spheres[i].y, 1e-5f);
      EXPECT_NEAR(s_spheres[i].z, a_spheres[i].z, 1e-5f);
    }
    const auto s_ee = sse->endEffectorFk(states[0]), a_ee = avx->endEffectorFk(states[0]);
    // Covers all sixteen entries of the 4x4 end-effector matrix.
    for (std::size_t i = 0; i < 16; ++i) EXPECT_NEAR(s_ee[i], a_ee[i], 1e-5f) << i;
  }
}

// An instruction set named in the call decides; without one the CPU does, unless QEL_VAMP_ISA
// forces SSE. The call that leaves it to the CPU counts on the variable being unset around the
// test.
TEST(VampIsa, DispatchFollowsTheCpuUnlessForced) {
  const auto& registry = VampRobotRegistry::instance();
  EXPECT_EQ(registry.create("panda", VampIsa::sse)->laneCount(), 4u);
  EXPECT_EQ(registry.create("panda")->laneCount(), VampRobotRegistry::avx2Available() ? 8u : 4u);
  {
    // The inner scope ends the override before the AVX2 requests that follow.
    const IsaOverride use("sse");
    EXPECT_EQ(VampRobotRegistry::automaticIsa(), VampIsa::sse);
    EXPECT_EQ(registry.create("panda")->laneCount(), 4u);
  }
  if (VampRobotRegistry::avx2Available()) {
    EXPECT_EQ(registry.create("panda", VampIsa::avx2)->laneCount(), 8u);
  } else {
    // Caught by hand so that the whole message can be compared, which EXPECT_THROW would not
    // allow.
    try {
      registry.create("panda", VampIsa::avx2);
      ADD_FAILURE() << "AVX2 kernels made on a CPU without them";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()),
                "VAMP robot registry: robot 'panda' asked for AVX2 kernels, but this build or "
                "this CPU has no AVX2 and FMA.");
    }
  }
}

// The Panda's URDF with some edits, written beside the test's temporary files.
std::string editedPanda(const std::vector<std::pair<std::string, std::string>>& edits,
                        const std::string& tag) {
  std::ifstream in(test::robotFiles("panda").urdf);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Edits apply in order, each to the first match in the text the earlier ones left. A search text
  // that is not found fails the test, since the robot would otherwise be tried unchanged.
  for (const auto& [find, replace] : edits) {
    const auto at_text = text.find(find);
    EXPECT_NE(at_text, std::string::npos) << find;
    if (at_text != std::string::npos) text.replace(at_text, find.size(), replace);
  }
  const std::string path = ::testing::TempDir() + "panda_" + tag + ".urdf";
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before its path is returned.
  std::ofstream(path) << text;
  return path;
}

// Must equal the URDF's text down to spaces and line breaks, as editedPanda searches for it
// literally. It stops before the closing tags, so a replacement has to leave the geometry and
// collision elements open as well.
std::string collisionMesh(const std::string& mesh) {
  return "<collision>\n            <geometry>\n                <mesh "
         "filename=\"package://example-robot-data/robots/"
         "panda_description/meshes/collision/" +
         mesh + ".stl\" />";
}

// The collision element of `link` replaced by a box of its mesh's exact bounds.
std::pair<std::string, std::string> boxOfBounds(const Articulation& panda, const std::string& link,
                                                const std::string& mesh) {
  const auto& model = *panda.getCOALModel();
  for (std::size_t i = 0; i < model.getCollisionObjects().size(); ++i) {
    const auto& object = *model.getCollisionObjects()[i];
    if (panda.getUserLinkNames()[model.getCollisionLinkUserIndices()[i]] != link) continue;
    // Only for a link whose first collision shape is a mesh: the cast is unchecked, and further
    // shapes are not looked at.
    const auto& bvh =
        static_cast<const coal::BVHModelBase&>(*object.shapes.at(0)->collisionGeometry());
    // The bounds start inside out, at 1e9 and -1e9, so the first vertex sets both. Each vertex
    // goes through the shape's pose first, because the box's origin in the URDF is given in the
    // link's frame.
    Eigen::Vector3d lo = Eigen::Vector3d::Constant(1e9), hi = -lo;
    for (const auto& v : *bvh.vertices) {
      lo = lo.cwiseMin(object.shape_poses[0] * v);
      hi = hi.cwiseMax(object.shape_poses[0] * v);
    }
    const Eigen::Vector3d c = 0.5 * (lo + hi), size = hi - lo;
    std::ostringstream box;
    // The stream's default of six digits would round the bounds more coarsely.
    box.precision(9);
    box << "<collision><origin xyz=\"" << c.x() << " " << c.y() << " " << c.z()
        << "\"/><geometry><box size=\"" << size.x() << " " << size.y() << " " << size.z() << "\"/>";
    return {collisionMesh(mesh), box.str()};
  }
  ADD_FAILURE() << "no collision link " << link;
  return {};
}

// Loads the robot alone into a world of its own and returns why the backend refuses it, or an
// empty string if it does not. The name serves for both the articulation and the robot. Joint
// positions are compared before and after, because asking must not move the robot.
std::string reasonFor(const std::string& urdf, const std::string& srdf, const std::string& name,
                      const std::string& end_effector) {
  auto world = std::make_shared<PlanningWorld>();
  auto art = std::make_shared<Articulation>(urdf, srdf, name);
  art->setMoveGroup(end_effector);
  world->addArticulation(art, true);
  const Eigen::VectorXd before = art->getCurrQpos();
  const auto reason = VampBackend::supportReason(world, name, name);
  EXPECT_TRUE(art->getCurrQpos().isApprox(before)) << "the check left the articulation moved";
  return reason.value_or("");
}

TEST(VampMatch, EveryRobotMatchesTheFilesItsModuleWasMadeFrom) {
  for (const char* which : {"panda", "panda_mbm", "ur5", "fetch", "ridgeback_ur10e"}) {
    // A robot whose files are absent is passed over without failing the others.
    if (!test::missingFiles(which).empty()) continue;
    const auto f = test::robotFiles(which);
    // Set before the URDF is loaded, so that its package paths can be resolved.
    if (!f.package_path.empty()) setenv("ROS_PACKAGE_PATH", f.package_path.c_str(), 1);
    EXPECT_EQ(reasonFor(f.urdf, f.srdf, f.vamp_name, f.end_effector), "") << which;
    auto art = test::makeRobot(which, f.vamp_name);
    // The empty reason above says only that some module fits; the key says it is the one made from
    // these files.
    EXPECT_EQ(chooseRobotModule(*art, f.vamp_name).key, which);
  }
}

TEST(VampMatch, ARobotThatDiffersFromTheModuleIsRefusedNamingTheLink) {
  qel::test::usePandaPackagePath();
  const std::string srdf = test::robotFiles("panda").srdf;
  const auto panda = qel::test::makePanda("panda");
  struct Case {
    std::string tag;
    std::vector<std::pair<std::string, std::string>> edits;
    std::string expected;
  };
  // Each case gives a tag for the file name, the edits, and a piece of the reason expected. They
  // add a link, shift a mesh by 1 cm, enlarge one by 5 percent, put boxes in place of two meshes,
  // and lengthen a joint's offset from 0.384 to 0.404 m, which is 20 mm.
  const std::vector<Case> cases = {
      {"tool",
       {{"</robot>",
         "<link name=\"panda_tool\"><collision><origin xyz=\"0 0 0.15\"/><geometry><box "
         "size=\"0.02 0.02 0.3\"/>"
         "</geometry></collision></link><joint name=\"panda_tool_joint\" type=\"fixed\"><parent "
         "link=\"panda_hand\"/>"
         "<child link=\"panda_tool\"/><origin xyz=\"0 0 0.1\"/></joint></robot>"}},
       "link 'panda_tool' has collision geometry that the module does not cover."},
      {"shifted_mesh",
       {{collisionMesh("link5"),
         "<collision>\n            <origin xyz=\"0 0.01 0\"/><geometry>\n                <mesh "
         "filename=\"package://example-robot-data/robots/panda_description/meshes/collision/"
         "link5.stl\" />"}},
       "the collision geometry of link 'panda_link5' sticks out"},
      {"scaled_mesh",
       {{"collision/link5.stl\" />", "collision/link5.stl\" scale=\"1.05 1.05 1.05\" />"}},
       "the collision geometry of link 'panda_link5' sticks out"},
      // The same extents as the meshes: only containment tells them apart.
      {"boxes_of_bounds",
       {boxOfBounds(*panda, "panda_link5", "link5"), boxOfBounds(*panda, "panda_hand", "hand")},
       "the collision geometry of link 'panda_link5' sticks out"},
      {"longer_link",
       {{"<origin rpy=\"-1.5707963267948966 0 0\" xyz=\"-0.0825 0.384 0\"/>",
         "<origin rpy=\"-1.5707963267948966 0 0\" xyz=\"-0.0825 0.404 0\"/>"}},
       "mm from where the module puts it"},
  };
  for (const auto& c : cases) {
    const std::string reason = reasonFor(editedPanda(c.edits, c.tag), srdf, "panda", "panda_hand");
    // rfind from position 0 can match only at the very start, so the reason has to open with this
    // sentence.
    EXPECT_EQ(reason.rfind("VAMP robot module 'panda' does not match articulation 'panda': ", 0),
              0u)
        << reason;
    EXPECT_NE(reason.find(c.expected), std::string::npos) << c.tag << ": " << reason;
    // Every module of the name was tried.
    EXPECT_NE(reason.find("VAMP robot module 'panda_mbm' does not match articulation 'panda': "),
              std::string::npos)
        << c.tag << ": " << reason;
  }
  // example-robot-data's UR5 has no gripper: not the robot of the "ur5" module.
  const std::string erd = qel::test::robotsDir();
  setenv("ROS_PACKAGE_PATH", qel::test::robotsPackageDir().c_str(), 1);
  const std::string ur5 = reasonFor(erd + "/ur_description/urdf/ur5_robot.urdf",
                                    erd + "/ur_description/srdf/ur5.srdf", "ur5", "ee_link");
  EXPECT_EQ(ur5.rfind("VAMP robot module 'ur5' does not match articulation 'ur5': ", 0), 0u) << ur5;
}

// Scenes the spheres cannot express: refused on "vamp", answered by coal
// when the backend may fall back.
TEST(VampFallback, TwoAttachedBodiesAreCheckedWithCoal) {
  auto world = std::make_shared<PlanningWorld>();
  auto arm = test::makeRobot("panda", "panda");
  world->addArticulation(arm, true);
  const int hand = arm->getPinocchioModel()->getLinkIndex(arm->getPrefixedLinkName("panda_hand"));
  // Two bodies on the hand are what the spheres cannot express; either one alone would be
  // accepted, as the end of the test shows.
  world->attachBox(Eigen::Vector3d(0.02, 0.02, 0.02), "panda", hand, at(0, 0, 0.12));
  world->attachSphere(0.02, "panda", hand, at(0, 0, 0.2));
  EXPECT_THROW(VampBackend::create(world, "panda", "panda"), std::runtime_error);

  // Capturing starts before the backend is created, so the notice is caught whether it is printed
  // there or at a later check.
  testing::internal::CaptureStdout();
  // The last argument permits the fallback; the call above, without it, throws on the same scene.
  auto backend = VampBackend::create(world, "panda", "panda", {}, true);
  EXPECT_TRUE(backend->answeringWithCoal());
  CoalValidityChecker coal(world, "panda");
  std::mt19937 gen(2);
  // Added after both checkers were made, so the fallback also has to take in later changes to the
  // world.
  world->addBox("wall", Eigen::Vector3d(0.05, 1.0, 1.0), at(0.45, 0.0, 0.5));
  for (int i = 0; i < 30; ++i) {
    const State q = randomState(gen, *arm);
    // With coal answering, the two must agree on colliding states as well as free ones.
    EXPECT_EQ(backend->isStateValid(q), coal.isStateValid(q));
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("cannot be checked on spheres"), std::string::npos) << out;
  EXPECT_TRUE(backend->answeringWithCoal());
  // One body left: the spheres answer again.
  for (const auto& object : world->getObjectNames())
    if (world->isObjectAttached(object)) {
      // The break leaves the other body attached, so the spheres are tried with one body and not
      // with none.
      world->detachObject(object, true);
      break;
    }
  // The answer is not used: the check makes the backend judge the changed scene before it is asked
  // which of the two is answering.
  backend->isStateValid(randomState(gen, *arm));
  EXPECT_FALSE(backend->answeringWithCoal());
}

TEST(VampClone, AModuleWhoseOwnNameDiffersFromItsKeyClones) {
  auto world = std::make_shared<PlanningWorld>();
  world->addArticulation(test::makeRobot("ridgeback_ur10e", "ridgeback_ur10e"), true);
  auto backend = VampBackend::create(world, "ridgeback_ur10e", "ridgeback_ur10e");
  // The clone gets a copied world, so it does not share the original's.
  auto copy = std::make_shared<PlanningWorld>(*world);
  auto clone = std::dynamic_pointer_cast<VampBackend>(backend->cloneFor(copy));
  // The cast gives null for any other type, and the lines below dereference the result.
  ASSERT_TRUE(clone);
  EXPECT_EQ(clone->robotKey(), "ridgeback_ur10e");
  // Nine values of 0.1. Parentheses matter here: braces would make a vector of the two numbers 9
  // and 0.1.
  const State q(9, 0.1);
  EXPECT_EQ(clone->isStateValid(q), backend->isStateValid(q));
}

}  // namespace
}  // namespace qel::vamp_backend
