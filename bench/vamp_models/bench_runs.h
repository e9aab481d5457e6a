#pragma once

// The kernel half of vamp_planning_bench: it runs the kit on one model and
// one problem set. Built once per instruction set (bench_runs_sse.cpp and,
// on x86-64, bench_runs_avx2.cpp with AVX2 and FMA), like the robot units
// of the backend; this face holds plain records only.

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace vamp_bench {

// An oriented box in the model's root frame: centre, rotation column by
// column, half extents.
struct Box {
  std::array<float, 3> centre;
  std::array<float, 9> rotation;
  std::array<float, 3> half;
};

struct Problem {
  std::string name, robot, family;
  std::vector<Box> boxes;
  std::vector<float> start, goal;
};

// One problem on one model.
struct Run {
  bool skipped = false;  // start or goal in collision on this model
  bool solved = false;
  bool valid = true;     // every segment of the simplified path passes the kit's own motion check
  double check_ns = 0.0;          // one configuration check, free states, lanes of different states
  double motion_ns_per_sample = 0.0;  // motion checks of the path's segments, per sample checked
  double solve_us = 0.0, total_us = 0.0;  // RRT-Connect; and with simplification (medians of the repeats)
};

// Models: "panda", "ur5", "fetch" (the project's covers) and the measuring
// models "panda_spherized", "ur5_spherized", "fetch_spherized". Empty when
// the model is unknown.
using Runner = std::vector<Run> (*)(const std::string& model, const std::vector<Problem>& problems, float range,
                                    int repeat);
std::vector<Run> runSse(const std::string& model, const std::vector<Problem>& problems, float range, int repeat);
std::vector<Run> runAvx2(const std::string& model, const std::vector<Problem>& problems, float range, int repeat);
std::size_t sphereCount(const std::string& model);

}  // namespace vamp_bench
