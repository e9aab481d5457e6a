/*
 * Decides whether a planner record kept from an earlier request can serve a new one, and lists the
 * breadth-first heuristics inside such a record. The validity check goes through names, context
 * and, when a world is given, the articulations. It carries on after a mismatch so that verbose
 * output can name further differences; only a null record ends it early. The record itself is only
 * read.
 */
#include "planners/single_agent_planning_configuration.h"

#include <algorithm>
#include <iostream>

#include "common/console.h"
#include "heuristics/bfs_heuristic.h"
#include "planners/planner_factory_steps.h"
#include "world/articulation.h"
#include "world/planning_world.h"

namespace qel {
namespace {

void cacheLine(const std::string& text) {
  if (g_planner_verbose) console::debug() << text;
}

// Texts for the change line: empty for a list or a missing key.
std::string textOf(const PlannerContext& context, const std::string& key) {
  return stringSettingOr(context, key, "");
}

std::string joined(const std::vector<std::string>& names) {
  std::string out = "[";
  // The separator goes before every name but the first, so {"a", "b"} gives "[a, b]" and an empty
  // list gives "[]".
  for (size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + names[i];
  return out + "]";
}

}  // namespace

std::vector<BFSHeuristic*> bfsHeuristicsOf(const SingleAgentPlanningConfiguration& cache) {
  // These pointers are borrowed: the record's shared pointers own the heuristics, so the list must
  // not outlive them.
  std::vector<BFSHeuristic*> out;
  auto take = [&out](BFSHeuristic* h) {
    // Null stands for a heuristic of another type, or for an unset bfs_heuristic. The search drops
    // repeats while keeping first-seen order.
    if (h != nullptr && std::find(out.begin(), out.end(), h) == out.end()) out.push_back(h);
  };
  for (const auto& h : cache.heuristics) take(dynamic_cast<BFSHeuristic*>(h.get()));
  take(cache.bfs_heuristic.get());
  return out;
}

bool isSingleAgentCacheValid(const std::string& group_name, const std::string& planner_name,
                             const std::vector<std::string>& heuristic_names,
                             const PlannerContext& context,
                             const std::shared_ptr<SingleAgentPlanningConfiguration>& cache,
                             const std::shared_ptr<PlanningWorldTpl<double>>& world) {
  cacheLine("Checking cache validity...");
  if (!cache) {
    cacheLine("No cache found. Creating new planner.");
    return false;
  }
  bool valid = true;
  if (cache->planner_name != planner_name) {
    cacheLine("Planner name changed. Was: " + cache->planner_name + ", Now: " + planner_name);
    valid = false;
  }
  // The element comparison also covers order, so the same names in another order make the record
  // stale.
  if (cache->heuristic_names.size() != heuristic_names.size()) {
    cacheLine("Heuristic names changed.");
    valid = false;
  } else if (cache->heuristic_names != heuristic_names) {
    valid = false;
  }
  if (cache->group_name != group_name) {
    cacheLine("Group name changed. Was: " + cache->group_name + ", Now: " + group_name);
    valid = false;
  }
  // Only keys of the request are looked up. A key found only in the cached context, such as a
  // default the factory wrote back, does not make the record stale.
  for (const auto& [key, value] : context) {
    const auto cached = cache->context.find(key);
    if (cached != cache->context.end() && cached->second == value) continue;
    cacheLine("Parameter " + key + " changed. Was: " + textOf(cache->context, key) +
              ", Now: " + textOf(context, key));
    valid = false;
  }
  if (world) {
    // A space built for an articulation object that was removed (and maybe
    // re-added under the same name) or against other planned articulations
    // that changed would check the wrong bodies.
    const auto articulation = world->getArticulation(group_name);
    const auto built_for = cache->articulation.lock();
    // An expired weak pointer locks to null. If the world has no such articulation either, both
    // sides are null and compare equal, so the missing articulation needs its own test.
    if (!articulation || built_for != articulation) {
      cacheLine("Articulation " + group_name + " changed since the cache was built.");
      valid = false;
    }
    if (articulation) {
      const auto others = otherPlannedArticulations(world, {group_name});
      if (others != cache->other_planned_articulations) {
        cacheLine("Other planned articulations changed. Was: " +
                  joined(cache->other_planned_articulations) + ", Now: " + joined(others));
        valid = false;
      }
    }
  }
  cacheLine(std::string("Cache is ") + (valid ? "valid" : "invalid") + ".");
  return valid;
}

}  // namespace qel
