#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace qel {
namespace trajectory_processing {

// Second derivatives at the knots of the cubic spline through
// (times[i], values[i]) with zero slope at both ends; zeros below three
// knots. Times must increase strictly.
std::vector<double> fitRestToRestSpline(const std::vector<double>& times,
                                        const std::vector<double>& values);

// (peak speed, peak acceleration magnitude) of segment [times[i],
// times[i+1]] of that spline: sampled at nine points plus the speed's
// vertex when it lies inside the segment.
std::pair<double, double> segmentPeaks(const std::vector<double>& times,
                                       const std::vector<double>& values,
                                       const std::vector<double>& second_derivatives,
                                       std::size_t segment);

}  // namespace trajectory_processing
}  // namespace qel
