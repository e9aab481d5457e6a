/*
 * Finds the factory for a robot name or module key and has it build the robot for an instruction
 * set. instance() fills the single registry from the robot list on first use; create() then tries
 * the exact module keys before falling back to resolve(). The maps must stay in step: factories
 * holds the default module of each name, modules holds alternatives too, and module_keys lists the
 * keys that belong to a name.
 */
#include "vamp_backend/vamp_robot_registry.h"

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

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
  msg << "VAMP backend: state value " << index << " is " << value
      << "; joint values must be finite.";
  throw std::runtime_error(msg.str());
}

}  // namespace detail

VampRobotRegistry::Factory VampRobotRegistry::makeFactory(const std::string& name,
                                                          float query_radius, units::Factory sse,
                                                          units::Factory avx2) {
  // Captures by value, because the factory is stored and outlives the arguments of the
  // registration.
  return [name, query_radius, sse, avx2](VampIsa isa) {
    // Decided at each creation, not at registration, so the branches below see only a concrete
    // instruction set.
    if (isa == VampIsa::automatic) isa = automaticIsa();
    if (isa == VampIsa::avx2) {
      // The factory is null in a build without AVX2 units. An explicit request then throws instead
      // of quietly falling back to SSE.
      if (!avx2 || !avx2Available())
        throw std::runtime_error(
            "VAMP robot registry: robot '" + name +
            "' asked for AVX2 kernels, but this build or this CPU has no AVX2 and FMA.");
      return avx2(query_radius);
    }
    return sse(query_radius);
  };
}

void VampRobotRegistry::registerRobot(const std::string& name, float query_radius,
                                      units::Factory sse, units::Factory avx2) {
  // Registering a name again replaces its default module and cuts its key list back to the name
  // alone.
  factories[name] = makeFactory(name, query_radius, sse, avx2);
  modules[name] = factories[name];
  module_keys[name] = {name};
}

void VampRobotRegistry::registerAlternative(const std::string& name, const std::string& module_key,
                                            float query_radius, units::Factory sse,
                                            units::Factory avx2) {
  // Leaves factories alone, so the plain name goes on giving the module registered first.
  modules[module_key] = makeFactory(name, query_radius, sse, avx2);
  module_keys[name].push_back(module_key);
}

bool VampRobotRegistry::avx2Available() {
#if QEL_VAMP_AVX2_UNITS
  // The processor is asked once and the answer kept; both features are required, since the AVX2
  // units are built with FMA as well.
  static const bool available = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return available;
#else
  return false;
#endif
}

VampIsa VampRobotRegistry::automaticIsa() {
  const char* forced = std::getenv("QEL_VAMP_ISA");
  // Only the exact value "sse" has an effect; other values leave the choice to detection. An
  // explicit avx2 request does not pass through here.
  if (forced && std::strcmp(forced, "sse") == 0) return VampIsa::sse;
  return avx2Available() ? VampIsa::avx2 : VampIsa::sse;
}

VampRobotRegistry& VampRobotRegistry::instance() {
  // A local static is initialised once even when threads race for it, and the registry is filled
  // before a caller can see it.
  static VampRobotRegistry registry = [] {
    VampRobotRegistry r;
    r.registerBuiltins();
    return r;
  }();
  return registry;
}

#if QEL_VAMP_AVX2_UNITS
#define QEL_VAMP_AVX2_FACTORY(stem) units::stem##_avx2
#else
// Keeps builds without the AVX2 units from naming functions they do not have.
#define QEL_VAMP_AVX2_FACTORY(stem) nullptr
#endif

// The modules of the generator's list, each with the query radius its own
// tables give. The first module of a registry name is found under that name.
void VampRobotRegistry::registerBuiltins() {
  const auto add = [this](const std::string& name, const std::string& stem, float query_radius,
                          units::Factory sse, units::Factory avx2) {
    // List order matters here: the first entry of a registry name becomes its default, later ones
    // become alternatives under their stem.
    if (factories.count(name)) {
      registerAlternative(name, stem, query_radius, sse, avx2);
      return;
    }
    registerRobot(name, query_radius, sse, avx2);
    // The default module answers to its stem too, though module_keys lists it under the registry
    // name only.
    modules[stem] = modules[name];
  };
// Each entry of the included list expands to one add call, with the stem both as a string and as
// the prefix of its unit functions.
#define VAMP_ROBOT(stem, Struct, registry)                              \
  add(registry, #stem, units::stem##_query_radius(), units::stem##_sse, \
      QEL_VAMP_AVX2_FACTORY(stem));
#include "vamp/robots/robot_list.def"
#undef VAMP_ROBOT
}

#undef QEL_VAMP_AVX2_FACTORY

std::string VampRobotRegistry::resolve(const std::string& name) const {
  // The exact name goes first so that a name ending in a digit, such as "ur5", is kept whole.
  if (factories.count(name)) return name;
  // Numbered instances share a module: "panda2" becomes "panda". All trailing digits go at once,
  // so "ur52" is looked up as "ur", not "ur5".
  std::string base = name;
  while (!base.empty() && base.back() >= '0' && base.back() <= '9') base.pop_back();
  if (!base.empty() && base != name && factories.count(base)) return base;
  std::string msg = "VAMP robot registry: no Robot_Module registered for robot '" + name +
                    "'. Registered robots:";
  if (factories.empty()) msg += " (none)";
  bool first = true;
  for (const auto& entry : factories) {
    msg += first ? " '" : ", '";
    msg += entry.first + "'";
    first = false;
  }
  msg +=
      ". To add a robot, generate a Robot_Module with VAMP's cricket tracing compiler and register "
      "it (see "
      "vamp_robot_registry).";
  throw std::runtime_error(msg);
}

std::unique_ptr<VampRobotInterface> VampRobotRegistry::create(const std::string& name,
                                                              VampIsa isa) const {
  const auto module = modules.find(name);
  if (module != modules.end()) return module->second(isa);
  // resolve() returns only names present in factories or throws, so at() finds its entry.
  return factories.at(resolve(name))(isa);
}

std::vector<std::string> VampRobotRegistry::moduleKeys(const std::string& key) const {
  // Exact match on a registry name: digits are not stripped, and an unknown name gives an empty
  // list, not an error.
  const auto it = module_keys.find(key);
  return it == module_keys.end() ? std::vector<std::string>{} : it->second;
}

std::vector<std::string> VampRobotRegistry::registeredNames() const {
  std::vector<std::string> names;
  names.reserve(factories.size());
  for (const auto& entry : factories) names.push_back(entry.first);
  return names;
}

}  // namespace qel::vamp_backend
