#pragma once

#include <optional>
#include <string>

namespace qel {
template <typename S>
class ArticulationTpl;
}

namespace qel::vamp_backend {

class VampRobotInterface;

/// Why the robot module `module_key` does not stand for `articulation`, or
/// nothing when it does: the same planned joints in the same order, a
/// covered counterpart for every link with collision geometry (of the same
/// extent), and sphere centres within a millimetre of where pinocchio puts
/// their links at a handful of configurations. The articulation is moved for
/// the comparison and put back where it was.
std::optional<std::string> moduleMismatch(ArticulationTpl<double>& articulation, const VampRobotInterface& robot,
                                          const std::string& module_key);

}  // namespace qel::vamp_backend
