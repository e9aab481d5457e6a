#pragma once

#include <vector>

namespace qel {
namespace trajectory_processing {

// Per-joint limits, all positive: joint units per second and per second².
struct TimingLimits {
  std::vector<double> velocity;
  std::vector<double> acceleration;
};

}  // namespace trajectory_processing
}  // namespace qel
