#pragma once

#include <vector>

namespace qel {
namespace trajectory_processing {

using Path = std::vector<std::vector<double>>;

// Euclidean distance over the components of `a` (states of a path have equal
// length).
double stateDistance(const std::vector<double>& a, const std::vector<double>& b);

// a + t (b - a), component-wise.
std::vector<double> interpolateState(const std::vector<double>& a, const std::vector<double>& b,
                                     double t);

// Sum of the distances between consecutive states; 0 below two states.
double pathLength(const Path& path);

// Splits every segment longer than `step` into equal pieces no longer than
// it. A step <= 0 leaves the path as it is.
Path densifyPath(const Path& path, double step);

}  // namespace trajectory_processing
}  // namespace qel
