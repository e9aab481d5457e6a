#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vamp_backend/vamp_robot_interface.h"
#include "vamp_backend/vamp_robot_units.h"

namespace qel::vamp_backend {

/// Instruction set of the kernels an instance runs.
enum class VampIsa {
  automatic,  // AVX2 when the CPU has AVX2 and FMA, else SSE; QEL_VAMP_ISA=sse forces SSE
  sse,        // 4 lanes (NEON on ARM)
  avx2,       // 8 lanes
};

/// The robot modules the VAMP backend can drive, by name. An articulation
/// name with a numeric suffix ("panda0") finds the module of its stem.
/// Each module is built once per instruction set; create() picks by CPU.
/// A name may hold several modules, made from different files of one robot
/// (example-robot-data's Panda and the benchmark's); the backend takes the
/// first whose spheres contain the articulation's geometry.
class VampRobotRegistry {
 public:
  using Factory = std::function<std::unique_ptr<VampRobotInterface>(VampIsa)>;

  static VampRobotRegistry& instance();

  /// Whether this build has AVX2 units and this CPU runs them.
  static bool avx2Available();
  /// What `automatic` stands for here: avx2 when available unless the
  /// environment variable QEL_VAMP_ISA is "sse".
  static VampIsa automaticIsa();

  /// A new instance with an empty environment: of the module with key
  /// `name`, or else of the first module of the robot `name` finds. Throws
  /// std::runtime_error naming the robot and listing the registered ones,
  /// or when `isa` is avx2 and avx2Available() is false.
  std::unique_ptr<VampRobotInterface> create(const std::string& name,
                                             VampIsa isa = VampIsa::automatic) const;
  /// The registry key `name` finds (itself, or its stem); throws as create does.
  std::string resolve(const std::string& name) const;
  std::vector<std::string> registeredNames() const;
  /// The keys of the modules registered under the robot name `key` (as
  /// resolve gives it), in the order they are tried; the first is `key`.
  std::vector<std::string> moduleKeys(const std::string& key) const;

 private:
  VampRobotRegistry() = default;
  void registerBuiltins();
  void registerRobot(const std::string& name, float query_radius, units::Factory sse,
                     units::Factory avx2);
  /// A further module of the robot `name`, tried after those before it.
  void registerAlternative(const std::string& name, const std::string& module_key,
                           float query_radius, units::Factory sse, units::Factory avx2);
  static Factory makeFactory(const std::string& name, float query_radius, units::Factory sse,
                             units::Factory avx2);

  std::map<std::string, Factory> factories;
  /// Every module by its key; a robot name is the key of its first module.
  std::map<std::string, Factory> modules;
  std::map<std::string, std::vector<std::string>> module_keys;
};

}  // namespace qel::vamp_backend
