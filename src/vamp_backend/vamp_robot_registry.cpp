#include "vamp_backend/vamp_robot_registry.h"

#include <sstream>
#include <stdexcept>

#include "vamp/robots/fetch.hh"
#include "vamp/robots/panda.hh"
#include "vamp/robots/ridgeback_ur10e.hh"
#include "vamp/robots/ur5.hh"
#include "vamp_backend/vamp_robot_impl.h"

namespace qel::vamp_backend {

namespace detail {

void throwIntakeLength(std::size_t length, std::size_t dimension) {
  std::ostringstream msg;
  msg << "VAMP backend: state has length " << length << " but the robot expects " << dimension
      << " joint values (or " << dimension + 1 << " with a trailing time value).";
  throw std::runtime_error(msg.str());
}

void throwIntakeNotFinite(std::size_t index, double value) {
  std::ostringstream msg;
  msg << "VAMP backend: state value " << index << " is " << value << "; joint values must be finite.";
  throw std::runtime_error(msg.str());
}

}  // namespace detail

template <typename Robot>
void VampRobotRegistry::registerRobot(const std::string& name, float query_radius) {
  factories[name] = [query_radius]() -> std::unique_ptr<VampRobotInterface> {
    return std::make_unique<VampRobotImpl<Robot>>(query_radius);
  };
}

VampRobotRegistry& VampRobotRegistry::instance() {
  static VampRobotRegistry registry = [] {
    VampRobotRegistry r;
    r.registerBuiltins();
    return r;
  }();
  return registry;
}

void VampRobotRegistry::registerBuiltins() {
  registerRobot<vamp::robots::Panda>("panda", 0.1763f);
  registerRobot<vamp::robots::UR5>("ur5", 0.2901f);
  registerRobot<vamp::robots::Fetch>("fetch", 0.3401f);
  registerRobot<vamp::robots::RidgebackUR10e>("ridgeback_ur10e", 0.564f);
}

std::string VampRobotRegistry::resolve(const std::string& name) const {
  if (factories.count(name)) return name;
  std::string base = name;
  while (!base.empty() && base.back() >= '0' && base.back() <= '9') base.pop_back();
  if (!base.empty() && base != name && factories.count(base)) return base;
  std::string msg = "VAMP robot registry: no Robot_Module registered for robot '" + name + "'. Registered robots:";
  if (factories.empty()) msg += " (none)";
  bool first = true;
  for (const auto& entry : factories) {
    msg += first ? " '" : ", '";
    msg += entry.first + "'";
    first = false;
  }
  msg += ". To add a robot, generate a Robot_Module with VAMP's cricket tracing compiler and register it (see "
         "vamp_robot_registry).";
  throw std::runtime_error(msg);
}

std::unique_ptr<VampRobotInterface> VampRobotRegistry::create(const std::string& name) const {
  return factories.at(resolve(name))();
}

std::vector<std::string> VampRobotRegistry::registeredNames() const {
  std::vector<std::string> names;
  names.reserve(factories.size());
  for (const auto& entry : factories) names.push_back(entry.first);
  return names;
}

}  // namespace qel::vamp_backend
