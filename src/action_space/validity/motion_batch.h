#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "action_space/validity/validity_checker.h"

namespace qel {

/// One answer per motion, in input order, from a single call of `checker`:
/// each state is cut to its first `width` values (kept whole when it has no
/// more) and a motion with an end outside `limits` is invalid without
/// reaching the checker, which answers under `request`.
std::vector<bool> checkMotionsInOneBatch(ValidityChecker& checker,
                                         const std::vector<ValidityChecker::Motion>& motions,
                                         std::size_t width,
                                         const std::vector<std::pair<double, double>>& limits,
                                         const ValidityRequest& request = {});

}  // namespace qel
