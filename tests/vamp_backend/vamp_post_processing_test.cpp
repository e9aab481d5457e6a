// Post-processing on the sphere backend near contact: the finished path's
// check takes the pieces of a motion the spheres certified as valid without
// asking again, though the spheres, asked about a piece alone, may refuse it
// at the margin; and a long motion through a state the spheres find
// touching is refused without its walk, as the walk refuses it. Answers are
// re-checked on the link meshes of a robot loaded apart from the planning
// world, at fine steps.
#include <gtest/gtest.h>

#include <coal/collision.h>
#include <coal/shape/geometric_shapes.h>
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "collision/coal_model.h"
#include "trajectory_processing/path_geometry.h"
#include "trajectory_processing/post_process_path.h"
#include "trajectory_processing/refuting_validator.h"
#include "vamp_backend/vamp_backend.h"
#include "vamp_backend/vamp_facade.h"
#include "vamp_plate_scene.h"

namespace qel::vamp_backend {
namespace {

using State = std::vector<double>;
using Path = std::vector<State>;
using trajectory_processing::MotionValidator;

const State kReady{0.0, -0.785, 0.0, -2.356, 0.0, 1.571, 0.785};

// The backend as post-processing asks it: quick answers of the spheres,
// whose refusals are confirmed only for a shortcut's farthest target and
// for the finished path, one motion at a time.
class SphereValidator : public MotionValidator {
 public:
  explicit SphereValidator(VampBackend& backend) : backend_(backend) {
    quick_.confirm_refusals = false;
    confirmed_.confirm_refusals = true;
  }
  bool isMotionValid(const State& a, const State& b) const override {
    return backend_.isMotionValid(a, b, quick_);
  }
  std::vector<bool> areMotionsValid(const std::vector<Motion>& motions) const override {
    return backend_.areMotionsValid(motions, quick_);
  }
  std::size_t firstValidMotion(const std::vector<Motion>& motions) const override {
    for (std::size_t k = 0; k < motions.size(); ++k)
      if (backend_.isMotionValid(motions[k].first, motions[k].second, confirmed_)) return k;
    return motions.size();
  }
  bool allMotionsValid(const std::vector<Motion>& motions) const override {
    return std::all_of(motions.begin(), motions.end(), [&](const Motion& m) {
      return backend_.isMotionValid(m.first, m.second, confirmed_);
    });
  }
  bool quickRefusalsMayBeFree() const override { return true; }
  bool batchesMotions() const override { return true; }

 private:
  VampBackend& backend_;
  ValidityRequest quick_, confirmed_;
};

struct Scene : test::PlateScene {
  // A plate `gap` below the hand at the ready pose, under the hand's sweep
  // about the base and clear of the rest of the arm.
  void plateBelowHand(double gap) { PlateScene::plateBelowHand(gap, kReady, kReady, 0.3, 0.6); }
  // The gap below which the spheres' walk refuses the motion a -> b.
  double sphereBoundary(const MotionValidator& validator, const State& a, const State& b) {
    double free = 0.2, touching = -0.2;
    for (int i = 0; i < 30; ++i) {
      const double mid = 0.5 * (free + touching);
      plateBelowHand(mid);
      (validator.areMotionsValid({{a, b}})[0] ? free : touching) = mid;
    }
    return free;
  }
  trajectory_processing::RefutingValidator refuting(const MotionValidator& validator) {
    const auto [resolution, lanes] = vampWalkResolutionAndLanes(*backend);
    return trajectory_processing::RefutingValidator(
        validator,
        [this](const std::vector<State>& states) {
          return vampStatesTouchOnSpheres(*backend, states);
        },
        double(resolution), double(lanes));
  }
  // Every consecutive motion clear of the plate at 0.5 mrad steps.
  bool freeAtFineSteps(const Path& path) {
    for (std::size_t i = 0; i + 1 < path.size(); ++i)
      if (!PlateScene::freeAtFineSteps(path[i], path[i + 1])) return false;
    return true;
  }
};

// A sweep of the hand about the base at the ready pose's height, with a
// detour of the wrist, at gaps about where the spheres start to certify the
// straight sweep: just above it, a piece of the certified sweep may be
// refused when asked alone.
TEST(VampPostProcessing, PiecesOfCertifiedMotionsAreFreeOnTheMeshes) {
  QEL_SKIP_WITHOUT_FILES("panda");
  Scene s;
  auto turned = [](double base, double wrist) {
    State q = kReady;
    q[0] += base;
    q[6] += wrist;
    return q;
  };
  const Path path{turned(-0.5, 0.0), turned(-0.2, 0.4), turned(0.1, -0.3), turned(0.5, 0.0)};
  const SphereValidator validator(*s.backend);
  const double boundary = s.sphereBoundary(validator, path.front(), path.back());
  const trajectory_processing::PostProcessOptions options;
  for (const double offset : {-0.002, 0.00002, 0.0001, 0.0003, 0.001, 0.003}) {
    s.plateBelowHand(boundary + offset);
    ASSERT_TRUE(s.freeAtFineSteps(path)) << "offset " << offset;
    // The premise: a motion the spheres call valid has pieces that are free.
    std::vector<MotionValidator::Motion> motions{{path.front(), path.back()}};
    for (std::size_t i = 0; i + 1 < path.size(); ++i) motions.emplace_back(path[i], path[i + 1]);
    for (std::size_t i = 0; i < motions.size(); ++i) {
      const Path whole{motions[i].first, motions[i].second};
      if (!validator.areMotionsValid({motions[i]})[0]) continue;
      const Path pieces = trajectory_processing::densifyPath(whole, options.output_resolution);
      EXPECT_TRUE(s.freeAtFineSteps(pieces)) << "offset " << offset << ", motion " << i;
    }
    const Path out = trajectory_processing::postProcessPath(path, validator, options);
    // Refuting long motions by their midpoints changes no answer.
    EXPECT_EQ(trajectory_processing::postProcessPath(path, s.refuting(validator), options), out)
        << "offset " << offset;
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out.front(), path.front());
    EXPECT_EQ(out.back(), path.back());
    EXPECT_LE(trajectory_processing::pathLength(out),
              trajectory_processing::pathLength(path) + 1e-9)
        << "offset " << offset;
    EXPECT_TRUE(s.freeAtFineSteps(out)) << "offset " << offset;
  }
}

// Motions over and into the plate, at gaps from inside the meshes' reach to
// outside the spheres': each one the midpoint test refutes is one the walk
// refuses, and each one the walk calls valid is free on the meshes.
TEST(VampPostProcessing, ARefutedMotionIsOneTheWalkRefuses) {
  QEL_SKIP_WITHOUT_FILES("panda");
  Scene s;
  const SphereValidator validator(*s.backend);
  std::vector<MotionValidator::Motion> motions;
  for (const double base : {-0.6, -0.3, 0.3, 0.6})
    for (const double shoulder : {-0.2, 0.0, 0.15, 0.3}) {
      State a = kReady, b = kReady;
      a[0] -= base;
      b[0] += base;
      a[1] += shoulder;  // the hand lowered (or raised) at one end
      motions.emplace_back(a, b);
    }
  std::vector<State> midpoints;
  for (const auto& [a, b] : motions)
    midpoints.push_back(trajectory_processing::interpolateState(a, b, 0.5));
  int refuted = 0;
  for (const double gap : {-0.01, 0.0, 0.01, 0.02, 0.04}) {
    s.plateBelowHand(gap);
    const std::vector<bool> walked = validator.areMotionsValid(motions);
    EXPECT_EQ(s.refuting(validator).areMotionsValid(motions), walked) << "gap " << gap;
    const std::vector<bool> touching = vampStatesTouchOnSpheres(*s.backend, midpoints);
    for (std::size_t i = 0; i < motions.size(); ++i) {
      if (touching[i]) {
        ++refuted;
        EXPECT_FALSE(walked[i]) << "gap " << gap << ", motion " << i;
      }
      if (walked[i]) {
        EXPECT_TRUE(s.freeAtFineSteps({motions[i].first, motions[i].second}))
            << "gap " << gap << ", motion " << i;
      }
    }
  }
  EXPECT_GT(refuted, 0);
}

}  // namespace
}  // namespace qel::vamp_backend
