#pragma once

// The low level of ECBS, private to its sources: one focal search of one
// agent under its constraints, with its steps as members.

#include <vector>

#include "ecbs_agent_binding.h"
#include "ecbs_focal_lists.h"
#include "ecbs_open_window.h"
#include "ecbs_scratch.h"
#include "ecbs_search_limits.h"
#include "search/planners/ecbs.h"

namespace qel {

// One focal search of one agent, over its lists, within its limits; the
// parts hold the data and the search drives them.
struct ECBS::LowLevel {
  // What search() ends with besides a goal id.
  static constexpr int kExhausted = -1;
  static constexpr int kTimedOut = -2;

  // Drops the states of the last search and its counts.
  void clear();
  // Empties the lists and takes the agent's space, heuristic, goal and bound.
  void start(ECBS& owner, int agent_index);
  // OPEN holds the agent's start and the seeds that improve on it.
  void seed(const std::vector<Seed>& seeds);
  // Expands FOCAL's best state until a goal is picked: its id, with the
  // smallest f at that moment in lower_bound; kExhausted or kTimedOut.
  int search(double& lower_bound);
  // Successors of an expanded state into OPEN, improved ones reopened.
  void expand(int id);
  // The path to `found`, each sequence expanded into its steps; state k at time k.
  void extractPath(int found, double lower_bound, AgentPath& out);

  ECBS* planner = nullptr;  // the owner of the current search, set by start()
  ecbs::FocalLists lists;
  ecbs::SearchLimits limits;
  ecbs::AgentBinding agent;
  ecbs::OpenWindow window;
  ecbs::Scratch scratch;
};

}  // namespace qel
