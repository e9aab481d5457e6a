/*
 * Checks that a joint path gets knot times whose rest-to-rest cubic spline keeps within per-joint
 * speed and acceleration limits. Paths go through timeParameterize, and the result is measured
 * twice: by splineExtremaOf and by a dense sampler that evaluates the cubic from knots, positions
 * and second derivatives. Comparing the two guards the measuring code as well as the timing.
 * Further tests cover degenerate paths, rejected limits and the spline fit itself, against values
 * solved by hand.
 */
#include "trajectory_processing/time_parameterization.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "trajectory_processing/rest_to_rest_spline.h"

namespace {

using namespace qel::trajectory_processing;
using Path = std::vector<std::vector<double>>;

// NaN compares false with every number, so a check written as "limit <= 0" would let it through;
// the message cases need it rejected.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TimingLimits uniform(std::size_t dof, double v, double a) {
  return {std::vector<double>(dof, v), std::vector<double>(dof, a)};
}

// A 7-joint path with uneven steps and reversals.
Path wavyPath(int n) {
  Path p;
  for (int i = 0; i < n; ++i) {
    std::vector<double> s(7);
    // The i % 3 term adds steps of +0.01, +0.01 and -0.02 in turn, which makes the steps uneven,
    // and j + 1 gives each joint its own frequency.
    for (int j = 0; j < 7; ++j) s[j] = 0.8 * std::sin(0.07 * i * (j + 1) + j) + 0.01 * (i % 3);
    p.push_back(s);
  }
  return p;
}

// Speed and acceleration of joint j's spline, sampled densely from the
// trajectory's own knots, positions and second derivatives.
void sampledPeaks(const qel::Trajectory& t, std::size_t j, double& vmax, double& amax) {
  vmax = amax = 0.0;
  for (std::size_t i = 0; i + 1 < t.times.size(); ++i) {
    const double h = t.times[i + 1] - t.times[i];
    const double a = t.accelerations[i][j];
    const double b = t.accelerations[i + 1][j];
    const double dy = t.positions[i + 1][j] - t.positions[i][j];
    for (int k = 0; k <= 400; ++k) {
      const double s = k / 400.0;
      // The second derivative runs linearly from a to b, and integrating it over h * s gives this
      // speed. With h = 1, dy = 1, a = 3, b = 0 it starts at 1 - 1 = 0 and ends at 0 + 3 - 1.5 =
      // 1.5.
      const double v = dy / h - h * (2 * a + b) / 6 + h * a * s + h * (b - a) * s * s / 2;
      vmax = std::max(vmax, std::abs(v));
      // Linear in s, so the peak falls on a knot, and both knots are sampled. It is therefore
      // exact up to rounding, while the speed peak may lie between samples.
      amax = std::max(amax, std::abs(a * (1 - s) + b * s));
    }
  }
}

TEST(TimeParameterizeTest, EmptyAndSingleState) {
  const qel::Trajectory empty = timeParameterize({}, TimingLimits{});
  EXPECT_TRUE(empty.positions.empty() && empty.velocities.empty() && empty.accelerations.empty() &&
              empty.times.empty());
  const qel::Trajectory one = timeParameterize({{0.3, -0.2}}, uniform(2, 1.0, 1.0));
  EXPECT_EQ(one.positions, (Path{{0.3, -0.2}}));
  EXPECT_EQ(one.velocities, (Path{{0.0, 0.0}}));
  EXPECT_EQ(one.accelerations, (Path{{0.0, 0.0}}));
  EXPECT_EQ(one.times, (std::vector<double>{0.0}));
}

TEST(TimeParameterizeTest, TwoStatesGetAMidpoint) {
  // Two knots alone fit a straight line at constant speed, which cannot start and stop at rest;
  // the added middle knot makes zero end speeds possible.
  const qel::Trajectory t = timeParameterize({{0.0}, {1.0}}, uniform(1, 1.0, 1.0));
  EXPECT_EQ(t.positions, (Path{{0.0}, {0.5}, {1.0}}));
  ASSERT_EQ(t.times.size(), 3u);
  EXPECT_EQ(t.times[0], 0.0);
  EXPECT_LT(t.times[0], t.times[1]);
  EXPECT_LT(t.times[1], t.times[2]);
  EXPECT_NEAR(t.velocities.front()[0], 0.0, 1e-12);
  EXPECT_NEAR(t.velocities.back()[0], 0.0, 1e-12);
  const auto peaks = splineExtremaOf(t);
  EXPECT_LE(peaks.first[0], 1.0 + 1e-6);
  EXPECT_LE(peaks.second[0], 1.0 + 1e-6);
}

TEST(TimeParameterizeTest, RespectsLimitsAtTheSplineExtrema) {
  const Path path = wavyPath(60);
  TimingLimits limits;
  limits.velocity = {1.0, 0.8, 1.2, 0.5, 2.0, 1.5, 0.9};
  limits.acceleration = {2.0, 5.0, 1.0, 3.0, 8.0, 0.7, 4.0};
  const qel::Trajectory t = timeParameterize(path, limits);
  ASSERT_EQ(t.positions, path);
  ASSERT_EQ(t.velocities.size(), path.size());
  ASSERT_EQ(t.accelerations.size(), path.size());
  ASSERT_EQ(t.times.size(), path.size());
  EXPECT_EQ(t.times.front(), 0.0);
  for (std::size_t i = 1; i < t.times.size(); ++i) EXPECT_GT(t.times[i], t.times[i - 1]);

  const auto extrema = splineExtremaOf(t);
  for (std::size_t j = 0; j < 7; ++j) {
    double vmax, amax;
    sampledPeaks(t, j, vmax, amax);
    EXPECT_LE(vmax, limits.velocity[j] * (1 + 1e-6)) << j;
    EXPECT_LE(amax, limits.acceleration[j] * (1 + 1e-6)) << j;
    // The measured extrema bound the dense samples.
    EXPECT_GE(extrema.first[j], vmax - 1e-9) << j;
    EXPECT_NEAR(extrema.second[j], amax, 1e-9) << j;
    EXPECT_NEAR(t.velocities.front()[j], 0.0, 1e-9);
    EXPECT_NEAR(t.velocities.back()[j], 0.0, 1e-9);
  }
  // Not needlessly slow: some joint comes close to one of its limits.
  double best = 0.0;
  for (std::size_t j = 0; j < 7; ++j) {
    // Peaks as a share of their limits, 1 being fully used. Without this check an arbitrarily slow
    // trajectory would pass all of the above.
    best = std::max(
        {best, extrema.first[j] / limits.velocity[j], extrema.second[j] / limits.acceleration[j]});
  }
  EXPECT_GT(best, 0.9);
}

// A path densified to 0.002 rad: thousands of short segments, where the
// segment-wise stretching converges slowly; every sample must still keep
// within the limits.
TEST(TimeParameterizeTest, DensePathsStayWithinTheLimits) {
  const Path coarse = wavyPath(40);
  Path dense;
  for (std::size_t i = 0; i + 1 < coarse.size(); ++i) {
    double span = 0.0;
    for (std::size_t j = 0; j < 7; ++j)
      span = std::max(span, std::abs(coarse[i + 1][j] - coarse[i][j]));
    // Enough steps for the joint that moves most, rounded up: a span of 0.005 gives 2.5, so 3
    // steps. The minimum of one keeps the state in the path when no joint moves.
    const int steps = std::max(1, static_cast<int>(std::ceil(span / 0.002)));
    for (int k = 0; k < steps; ++k) {
      std::vector<double> s(7);
      for (std::size_t j = 0; j < 7; ++j) {
        s[j] = coarse[i][j] + (coarse[i + 1][j] - coarse[i][j]) * k / steps;
      }
      dense.push_back(s);
    }
  }
  dense.push_back(coarse.back());
  ASSERT_GT(dense.size(), 1000u);
  TimingLimits limits;
  limits.velocity = {1.0, 0.8, 1.2, 0.5, 2.0, 1.5, 0.9};
  limits.acceleration = {2.0, 5.0, 1.0, 3.0, 8.0, 0.7, 4.0};
  testing::internal::CaptureStderr();
  const qel::Trajectory t = timeParameterize(dense, limits);
  const std::string warning = testing::internal::GetCapturedStderr();
  if (!warning.empty()) {
    EXPECT_NE(warning.find("slowed down by a factor"), std::string::npos);
  }
  ASSERT_EQ(t.positions, dense);
  for (std::size_t j = 0; j < 7; ++j) {
    double vmax, amax;
    sampledPeaks(t, j, vmax, amax);
    EXPECT_LE(vmax, limits.velocity[j] * (1 + 1e-6)) << j;
    EXPECT_LE(amax, limits.acceleration[j] * (1 + 1e-6)) << j;
    // The sampler does not read t.velocities, so the reported knot speeds need their own check.
    // ASSERT stops at the first bad knot instead of printing thousands.
    for (std::size_t i = 0; i < t.times.size(); ++i) {
      ASSERT_LE(std::abs(t.velocities[i][j]), limits.velocity[j] * (1 + 1e-6)) << i;
      ASSERT_LE(std::abs(t.accelerations[i][j]), limits.acceleration[j] * (1 + 1e-6)) << i;
    }
  }
}

TEST(TimeParameterizeTest, IdenticalStatesStillAdvanceTime) {
  const qel::Trajectory t =
      timeParameterize({{0.0, 0.0}, {0.2, 0.1}, {0.2, 0.1}, {0.4, 0.0}}, uniform(2, 1.0, 2.0));
  ASSERT_EQ(t.times.size(), 4u);
  // The second and third states are equal, so a time taken from distance alone would be zero. The
  // factor 0.999 leaves room for rounding when two times are subtracted.
  for (std::size_t i = 1; i < 4; ++i) EXPECT_GE(t.times[i] - t.times[i - 1], 1e-6 * 0.999);
}

// Motion only in a joint with a loose limit: the distance-based guess over
// the smallest limit is already within the limits and is kept.
TEST(TimeParameterizeTest, FeasibleGuessIsKept) {
  TimingLimits limits{{1.0, 100.0}, {1000.0, 1000.0}};
  // Distances 1 and 2 over the smallest speed limit, 1, give times 0, 1, 3. The spline through
  // them has second derivatives 3, 0, -1.5 and a peak speed of 1.5, far below 1000 and 100.
  const qel::Trajectory t = timeParameterize({{0.0, 0.0}, {0.0, 1.0}, {0.0, 3.0}}, limits);
  EXPECT_EQ(t.times, (std::vector<double>{0.0, 1.0, 3.0}));
}

TEST(TimeParameterizeTest, Messages) {
  const std::string size_msg = "timeParameterize: limit vectors must have one entry per joint";
  const std::string sign_msg =
      "timeParameterize: velocity and acceleration limits must be positive";
  struct Case {
    TimingLimits limits;
    std::string message;
  };
  // All cases run on a two-joint path. In the third the two vectors agree with each other but not
  // with the path; the sign cases cover zero, a negative value, and NaN in each vector.
  const std::vector<Case> cases = {
      {{{1.0}, {1.0, 1.0}}, size_msg},
      {{{1.0, 1.0}, {1.0}}, size_msg},
      {{{1.0, 1.0, 1.0}, {1.0, 1.0, 1.0}}, size_msg},
      {{{1.0, 1.0}, {1.0, 0.0}}, sign_msg},
      {{{-1.0, 1.0}, {1.0, 1.0}}, sign_msg},
      {{{kNaN, 1.0}, {1.0, 1.0}}, sign_msg},
      {{{1.0, 1.0}, {1.0, kNaN}}, sign_msg},
  };
  for (const auto& c : cases) {
    try {
      timeParameterize({{0.0, 0.0}, {1.0, 1.0}}, c.limits);
      ADD_FAILURE() << "no exception for " << c.message;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // Checked before the single-state shortcut too.
  EXPECT_THROW(timeParameterize({{0.0, 0.0}}, {{1.0, kNaN}, {1.0, 1.0}}), std::invalid_argument);
}

// Positions and times are enough for this measurement; velocities and accelerations stay empty
// here. One knot gives a zero per joint, and the two-knot line gives 3 / 2 = 1.5.
TEST(SplineExtremaOfTest, ShapesAndAStraightSegment) {
  EXPECT_TRUE(splineExtremaOf(qel::Trajectory{}).first.empty());
  qel::Trajectory one;
  one.positions = {{1.0, 2.0}};
  one.times = {0.0};
  const auto p1 = splineExtremaOf(one);
  EXPECT_EQ(p1.first, (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(p1.second, (std::vector<double>{0.0, 0.0}));
  // Two knots: a straight line at constant speed.
  qel::Trajectory two;
  two.positions = {{0.0}, {3.0}};
  two.times = {0.0, 2.0};
  const auto p2 = splineExtremaOf(two);
  EXPECT_DOUBLE_EQ(p2.first[0], 1.5);
  EXPECT_DOUBLE_EQ(p2.second[0], 0.0);
}

TEST(RestToRestSplineTest, ZeroEndSlopesAndInteriorVertex) {
  const std::vector<double> times = {0.0, 1.0, 2.0};
  const std::vector<double> values = {0.0, 1.0, 2.0};
  // The end conditions give 2 * M0 + M1 = 6 and M1 + 2 * M2 = -6, the middle knot gives M0 + 4 *
  // M1 + M2 = 0.
  const std::vector<double> m = fitRestToRestSpline(times, values);
  ASSERT_EQ(m.size(), 3u);
  // Symmetric rest-to-rest through a line: M = (3, 0, -3), peak speed 1.5 at
  // the middle knot, peak acceleration 3 at the ends.
  EXPECT_NEAR(m[0], 3.0, 1e-12);
  EXPECT_NEAR(m[1], 0.0, 1e-12);
  EXPECT_NEAR(m[2], -3.0, 1e-12);
  const auto peaks = segmentPeaks(times, values, m, 0);
  EXPECT_NEAR(peaks.first, 1.5, 1e-12);
  EXPECT_NEAR(peaks.second, 3.0, 1e-12);
  // With two knots the fit returns zero second derivatives, so the curve is the straight line
  // between them and its end speeds are not zero.
  EXPECT_EQ(fitRestToRestSpline({0.0, 1.0}, {0.0, 5.0}), (std::vector<double>{0.0, 0.0}));

  // A hump whose speed peaks strictly inside a segment, between samples.
  const std::vector<double> t2 = {0.0, 1.0, 1.3, 3.0};
  const std::vector<double> y2 = {0.0, 0.2, 1.0, 1.1};
  const std::vector<double> m2 = fitRestToRestSpline(t2, y2);
  for (std::size_t i = 0; i + 1 < t2.size(); ++i) {
    const double h = t2[i + 1] - t2[i];
    double dense = 0.0;
    // Sampling misses an interior peak by an amount quadratic in the step, well inside the 1e-6
    // allowed below.
    for (int k = 0; k <= 10000; ++k) {
      const double s = k / 10000.0;
      const double v = (y2[i + 1] - y2[i]) / h - h * (2 * m2[i] + m2[i + 1]) / 6 + h * m2[i] * s +
                       h * (m2[i + 1] - m2[i]) * s * s / 2;
      dense = std::max(dense, std::abs(v));
    }
    EXPECT_NEAR(segmentPeaks(t2, y2, m2, i).first, dense, 1e-6) << i;
  }
}

}  // namespace
