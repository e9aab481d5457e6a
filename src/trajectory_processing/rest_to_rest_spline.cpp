/*
 * Fits a cubic spline with zero end slopes by solving a tridiagonal system for the second
 * derivatives at the knots, then bounds one segment's speed and acceleration from them.
 * segmentPeaks needs the same times and values that the fit was given, or the second derivatives
 * do not belong to them.
 */
#include "trajectory_processing/rest_to_rest_spline.h"

#include <algorithm>
#include <cmath>

namespace qel {
namespace trajectory_processing {

std::vector<double> fitRestToRestSpline(const std::vector<double>& times,
                                        const std::vector<double>& values) {
  const std::size_t n = times.size();
  std::vector<double> m(n, 0.0);
  if (n < 3) return m;

  // Tridiagonal system: sub[k] M[k-1] + diag[k] M[k] + sup[k] M[k+1] = rhs[k].
  // Diagonally dominant, so elimination without pivoting is stable.
  std::vector<double> diag(n), sup(n), rhs(n);
  auto h = [&](std::size_t k) { return times[k + 1] - times[k]; };
  auto slope = [&](std::size_t k) { return (values[k + 1] - values[k]) / h(k); };

  // Zero slope at the start gives the first row, and zero slope at the end gives the last.
  diag[0] = 2.0 * h(0);
  sup[0] = h(0);
  rhs[0] = 6.0 * slope(0);
  for (std::size_t k = 1; k + 1 < n; ++k) {
    const double sub = h(k - 1);
    diag[k] = 2.0 * (h(k - 1) + h(k));
    sup[k] = h(k);
    rhs[k] = 6.0 * (slope(k) - slope(k - 1));
    const double w = sub / diag[k - 1];
    diag[k] -= w * sup[k - 1];
    rhs[k] -= w * rhs[k - 1];
  }
  {
    const std::size_t k = n - 1;
    const double sub = h(k - 1);
    diag[k] = 2.0 * h(k - 1);
    rhs[k] = -6.0 * slope(k - 1);
    const double w = sub / diag[k - 1];
    diag[k] -= w * sup[k - 1];
    rhs[k] -= w * rhs[k - 1];
  }

  // Back substitution from the last knot. Times 0, 1, 2 with values 0, 1, 2 give m = 3, 0, -3.
  m[n - 1] = rhs[n - 1] / diag[n - 1];
  for (std::size_t k = n - 1; k-- > 0;) m[k] = (rhs[k] - sup[k] * m[k + 1]) / diag[k];
  return m;
}

std::pair<double, double> segmentPeaks(const std::vector<double>& times,
                                       const std::vector<double>& values,
                                       const std::vector<double>& second_derivatives,
                                       std::size_t segment) {
  const double a = second_derivatives[segment];
  const double b = second_derivatives[segment + 1];
  const double h = times[segment + 1] - times[segment];
  const double dy = values[segment + 1] - values[segment];
  // Speed at the segment's start; for the first segment of that example, 1 - (2 * 3 + 0) / 6 = 0.
  const double v0 = dy / h - h * (2.0 * a + b) / 6.0;
  auto speed = [&](double s) { return v0 + h * a * s + h * (b - a) * s * s / 2.0; };

  double peak_v = 0.0;
  double peak_a = 0.0;
  for (int k = 0; k <= 8; ++k) {
    const double s = k / 8.0;
    peak_v = std::max(peak_v, std::abs(speed(s)));
    // Acceleration is linear in s, so its peak lies at s = 0 or s = 1, both of which are sampled.
    peak_a = std::max(peak_a, std::abs(a * (1.0 - s) + b * s));
  }
  // Without a quadratic term the speed is linear and has no vertex to divide for.
  if (std::abs(h * (b - a) / 2.0) > 1e-18) {
    const double vertex = -(h * a) / (h * (b - a));
    if (vertex > 0.0 && vertex < 1.0) peak_v = std::max(peak_v, std::abs(speed(vertex)));
  }
  return {peak_v, peak_a};
}

}  // namespace trajectory_processing
}  // namespace qel
