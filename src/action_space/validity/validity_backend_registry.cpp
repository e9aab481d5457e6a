/*
 * Keeps a table of validity backends, each a record of callbacks and flags, and picks one by name,
 * by checker or automatically. The constructor enters coal first, which makes it the fallback for
 * lookups that must return something. Libraries hand in factory functions while the program
 * starts; these wait in a pending list until the first instance() call drains it, and later ones
 * go straight into the table. The statistics methods turn a checker's counters into values under
 * keys built from the backend's prefix.
 */
#include "action_space/validity/validity_backend_registry.h"

#include <initializer_list>
#include <stdexcept>

#include "action_space/validity/coal_validity_checker.h"

namespace qel {

ValidityCounters ValidityBackend::countersOf(const ValidityChecker& checker) const {
  return checker.reportedCounters();
}

void ValidityBackend::resetCountersOf(ValidityChecker& checker) const {
  checker.resetReportedCounters();
}

void ValidityBackend::addStatistics(const ValidityChecker& checker,
                                    const ValidityCounters& excluded,
                                    std::unordered_map<std::string, double>& stats) const {
  if (stats_prefix.empty()) return;
  const ValidityCounters c = countersOf(checker);
  stats[stats_prefix + "config_checks"] = static_cast<double>(c.state_checks);
  // Both counts become doubles before the subtraction: as unsigned integers, 3 - 5 would wrap
  // round to a huge number.
  stats[stats_prefix + "motion_checks"] =
      static_cast<double>(c.motion_checks) - static_cast<double>(excluded.motion_checks);
  stats[stats_prefix + "kernel_blocks"] = static_cast<double>(c.kernel_blocks);
  stats[stats_prefix + "time"] = c.seconds - excluded.seconds;
  // How often the backend's refusals went to coal, and how many coal overturned.
  stats[stats_prefix + "coal_confirmations"] = static_cast<double>(c.coal_confirmations);
  stats[stats_prefix + "coal_overturned"] = static_cast<double>(c.coal_overturned);
  stats[stats_prefix + "coal_time"] = c.coal_seconds;
}

void ValidityBackend::addPostProcessStatistics(
    const ValidityCounters& postprocess, std::unordered_map<std::string, double>& stats) const {
  if (stats_prefix.empty()) return;
  stats["postprocess_" + stats_prefix + "time"] = postprocess.seconds;
  stats["postprocess_" + stats_prefix + "motion_checks"] =
      static_cast<double>(postprocess.motion_checks);
}

void ValidityBackend::zeroStatistics(std::unordered_map<std::string, double>& stats) const {
  if (stats_prefix.empty()) return;
  // The three coal keys are not zeroed here, so a record holds them only once addStatistics has
  // run.
  for (const char* counter : {"config_checks", "motion_checks", "kernel_blocks", "time"}) {
    stats[stats_prefix + counter] = 0.0;
  }
  addPostProcessStatistics(ValidityCounters{}, stats);
}

ValidityBackendRegistry::ValidityBackendRegistry() {
  ValidityBackend coal;
  coal.name = "coal";
  // The fall-back flag is left unnamed because coal is itself what a backend would fall back to.
  coal.make_checker = [](const std::shared_ptr<ValidityBackend::World>& world,
                         const std::string& articulation_name, bool) {
    return std::make_shared<CoalValidityChecker>(world, articulation_name);
  };
  coal.keeps_checker = true;
  // fallback() returns entries_.front(), so coal has to be pushed before anything else.
  entries_.push_back(std::move(coal));
}

const std::string& ValidityBackendRegistry::automaticName() {
  static const std::string name = "auto";
  return name;
}

namespace {

// The backends the linked libraries entered before the registry was made.
std::vector<ValidityBackend (*)()>& pendingBackends() {
  // A function-local static is built on first use, so a library registering during static
  // initialization finds the list ready whatever order the units are initialized in.
  static std::vector<ValidityBackend (*)()> pending;
  return pending;
}

bool& registryMade() {
  static bool made = false;
  return made;
}

}  // namespace

void addLinkedValidityBackend(ValidityBackend (*make)()) {
  if (registryMade())
    ValidityBackendRegistry::instance().add(make());
  else
    pendingBackends().push_back(make);
}

ValidityBackendRegistry& ValidityBackendRegistry::instance() {
  // The pending backends enter the registry being made, not instance(),
  // which is not ready until they are in.
  static ValidityBackendRegistry registry = [] {
    ValidityBackendRegistry made;
    // Entries follow the order of the registration calls, and chooseAuto takes the first that
    // fits, so this order sets the preference among backends.
    for (const auto make : pendingBackends()) made.add(make());
    pendingBackends().clear();
    // Set last, so that a factory that throws leaves the flag false and the pending list intact,
    // and the next instance() call starts again.
    registryMade() = true;
    return made;
  }();
  return registry;
}

// A replaced entry keeps its position, so coal stays at the front even when it is replaced.
// Appending may reallocate entries_, so pointers and references from find, at, of or fallback must
// not be held across an add.
void ValidityBackendRegistry::add(ValidityBackend backend) {
  for (auto& entry : entries_) {
    if (entry.name == backend.name) {
      entry = std::move(backend);
      return;
    }
  }
  entries_.push_back(std::move(backend));
}

const ValidityBackend* ValidityBackendRegistry::find(const std::string& name) const {
  for (const auto& entry : entries_) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

const ValidityBackend& ValidityBackendRegistry::at(const std::string& name) const {
  if (const ValidityBackend* entry = find(name)) return *entry;
  std::string known;
  for (const auto& entry : entries_) known += entry.name + ", ";
  throw std::runtime_error("Unknown validity backend '" + name + "'. Expected one of: " + known +
                           automaticName() + ".");
}

const ValidityBackend& ValidityBackendRegistry::of(const ValidityChecker& checker) const {
  const ValidityBackend* entry = find(checker.backendName());
  return entry ? *entry : fallback();
}

// Compares addresses, so `backend` must be a reference into this registry; a copy of an entry
// never matches. A checker with an unregistered backend name counts as the fallback's.
bool ValidityBackendRegistry::isOf(const ValidityBackend& backend,
                                   const ValidityChecker& checker) const {
  return &of(checker) == &backend;
}

const ValidityBackend& ValidityBackendRegistry::fallback() const { return entries_.front(); }

const ValidityBackend* ValidityBackendRegistry::robotSupportReporter() const {
  for (const auto& entry : entries_) {
    if (entry.reports_robot_support) return &entry;
  }
  return nullptr;
}

// Say two offered backends follow coal: if the first refuses with "no model" and the second
// supports the arms, the result is the second's name with the reason "no model". If both refuse,
// it is coal with the first one's reason.
ValidityBackendRegistry::AutoChoice ValidityBackendRegistry::chooseAuto(
    const std::shared_ptr<PlanningWorldTpl<double>>& world,
    const std::vector<std::string>& articulation_names) const {
  AutoChoice choice{fallback().name, std::string()};
  // An empty list also counts as several.
  const bool several = articulation_names.size() != 1;
  for (const auto& entry : entries_) {
    if (!entry.offered_by_auto || (several && !entry.multi_agent_refusal.empty())) continue;
    std::optional<std::string> why;
    for (const auto& name : articulation_names) {
      // The first refusal settles the entry, so later arms are not asked. An entry without
      // support_reason leaves `why` empty and is chosen.
      if (entry.support_reason && !why) why = entry.support_reason(world, name);
    }
    if (!why) return {entry.name, choice.reason};
    if (choice.reason.empty()) choice.reason = *why;
  }
  return choice;
}

std::vector<std::string> ValidityBackendRegistry::names() const {
  std::vector<std::string> out;
  for (const auto& entry : entries_) out.push_back(entry.name);
  return out;
}

void ValidityBackendRegistry::zeroStatistics(std::unordered_map<std::string, double>& stats) const {
  for (const auto& entry : entries_) entry.zeroStatistics(stats);
}

}  // namespace qel
