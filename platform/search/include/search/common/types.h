#pragma once

#include <vector>

namespace qel {

// A state: joint values (optionally followed by one time value) or any other
// vector the action space keys its registry on.
using StateType = std::vector<double>;
using PathType = std::vector<StateType>;

}  // namespace qel
