#pragma once

// RRT-Connect's settings, apart from the kernels: plain fields with their
// defaults, the same whichever instruction set a file is built for.

#include <cstddef>

namespace vamp::planning {

struct RRTCSettings {
  float range = 2.0f;          // longest extension step
  bool dynamic_domain = true;  // reject samples outside a vertex's domain
  float radius = 4.0f;         // domain radius a vertex gets at its first failed extension
  float alpha = 0.0001f;       // relative domain growth on success, shrink on failure
  float min_radius = 1.0f;     // the domain never shrinks below this
  bool balance = true;         // grow the smaller tree
  float tree_ratio = 1.0f;     // size ratio above which the larger tree waits
  std::size_t max_iterations = 100000;
  std::size_t max_samples = 100000;  // cap on the vertices of both trees
  double time_limit = 0.0;           // seconds; none when not above 0
  // Asked every iteration when set, with stop_context: true ends the search
  // early (the embedding program's plan was stopped or interrupted).
  bool (*should_stop)(const void* stop_context) = nullptr;
  const void* stop_context = nullptr;
  bool start_tree_first = true;
  // For the caller around the solver: whether the path found is simplified,
  // and how many sampler draws are skipped before planning.
  bool simplify = true;
  std::size_t rng_skip = 0;
};

}  // namespace vamp::planning
