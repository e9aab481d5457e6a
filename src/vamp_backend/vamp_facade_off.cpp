// The facade of a build without the VAMP backend: nothing is supported and
// no backend can be made, so the operations on a backend are never reached.

#include <stdexcept>

#include "vamp_backend/vamp_facade.h"

namespace qel::vamp_backend {

namespace {

// Shared by the support query and the factory, so both give the same reason.
std::string noVamp(const std::string& articulation_name) {
  return "VAMP backend: this build has no VAMP support (QEL_WITH_VAMP is off); articulation '" +
         articulation_name + "' cannot use the 'vamp' validity backend, select 'coal'.";
}

// Being [[noreturn]], it lets the non-void functions below end without a return statement.
[[noreturn]] void unreachable() { throw std::logic_error("VAMP backend: not part of this build."); }

}  // namespace

bool vampBuilt() { return false; }

std::optional<std::string> vampSupportReason(const std::shared_ptr<PlanningWorldTpl<double>>&,
                                             const std::string& articulation_name, const std::string&) {
  // There is a reason for every articulation; the world and the robot name play no part.
  return noVamp(articulation_name);
}

std::vector<std::string> vampRegisteredNames() { return {}; }

// The unnamed bool is the coal fallback flag: even when it is true this throws, so a caller has to
// select coal itself.
std::shared_ptr<VampBackend> createVampBackend(const std::shared_ptr<PlanningWorldTpl<double>>&,
                                               const std::string& articulation_name, const std::string&, bool) {
  throw std::runtime_error(noVamp(articulation_name));
}

// Does nothing rather than throw, so it can be called in this build too.
void installVampInterArmHooks() {}

// From here on each function takes a backend, which createVampBackend never returns in this build;
// a call that arrives anyway ends in std::logic_error, not in a made-up answer.
std::shared_ptr<ValidityChecker> vampValidityChecker(const std::shared_ptr<VampBackend>&) { unreachable(); }
std::size_t vampDimension(const VampBackend&) { unreachable(); }
Eigen::Matrix4d vampEndEffectorPose(const VampBackend&, const std::vector<double>&) { unreachable(); }
bool vampIsStateValid(VampBackend&, const std::vector<double>&) { unreachable(); }
std::vector<bool> vampAreMotionsValid(VampBackend&,
                                      const std::vector<std::pair<std::vector<double>, std::vector<double>>>&) {
  unreachable();
}
VampWorkCounters vampWorkCounters(const VampBackend&) { unreachable(); }
void resetVampWorkCounters(VampBackend&) { unreachable(); }
VampRrtcOutcome vampPlanRrtConnect(VampBackend&, const std::vector<double>&, const std::vector<double>&,
                                   const vamp::planning::RRTCSettings&) {
  unreachable();
}

}  // namespace qel::vamp_backend
