#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vamp_backend/vamp_robot_interface.h"

namespace qel::vamp_backend {

/// The robot modules the VAMP backend can drive, by name. An articulation
/// name with a numeric suffix ("panda0") finds the module of its stem.
class VampRobotRegistry {
 public:
  using Factory = std::function<std::unique_ptr<VampRobotInterface>()>;

  static VampRobotRegistry& instance();

  template <typename Robot>
  void registerRobot(const std::string& name, float query_radius);

  /// A new instance with an empty environment; throws std::runtime_error
  /// naming the robot and listing the registered ones.
  std::unique_ptr<VampRobotInterface> create(const std::string& name) const;
  /// The registry key `name` finds (itself, or its stem); throws as create does.
  std::string resolve(const std::string& name) const;
  std::vector<std::string> registeredNames() const;

 private:
  VampRobotRegistry() = default;
  void registerBuiltins();

  std::map<std::string, Factory> factories;
};

}  // namespace qel::vamp_backend
