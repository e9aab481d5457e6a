#pragma once

// The kernel half of vamp_planning_bench: it runs the kit on one model and
// one problem set, on SSE and, on x86-64, AVX2 with FMA. The kernels come
// from the library's robot units and, for the measuring models, from units
// of their own (bench_models.def); this face holds plain records only.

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

// A cylinder (checked as the capsule that holds it) in the model's root
// frame: centre, rotation column by column (its axis is the third column),
// radius and length.
struct Cylinder {
  std::array<float, 3> centre;
  std::array<float, 9> rotation;
  float radius, length;
};

struct Ball {
  std::array<float, 3> centre;
  float radius;
};

struct Problem {
  std::string name, robot, family;
  std::vector<Box> boxes;
  std::vector<Cylinder> cylinders;
  std::vector<Ball> balls;
  std::vector<float> start, goal;
};

// One problem on one model.
struct Run {
  bool skipped =
      false;  // start or goal in collision on this model: not planned (the checks are timed)
  bool solved = false;
  // Every segment of the simplified path passes the kit's own motion check, as the planner
  // checks it (the segments at the start and the goal in pieces that halve towards them).
  bool valid = true;
  double check_ns = 0.0;  // one configuration check, free states, lanes of different states
  // Free 1 rad motions between free states of the scene: the certified check's
  // time and the samples it takes; and the time of the same motions sampled as
  // VAMP does (32 per rad, spheres at their own radii, nothing between samples
  // covered), on the same spheres.
  double motion_us = 0.0, motion_samples = 0.0, plain_motion_us = 0.0;
  double solve_us = 0.0,
         total_us = 0.0;  // RRT-Connect; and with simplification (medians of the repeats)
};

// Models: "panda", "panda_mbm", "ur5", "fetch" (the project's covers) and the measuring
// models "panda_spherized", "ur5_spherized", "fetch_spherized". Empty when
// the model is unknown.
using Runner = std::vector<Run> (*)(const std::string& model, const std::vector<Problem>& problems,
                                    float range, int repeat);
std::vector<Run> runSse(const std::string& model, const std::vector<Problem>& problems, float range,
                        int repeat);
std::vector<Run> runAvx2(const std::string& model, const std::vector<Problem>& problems,
                         float range, int repeat);
std::size_t sphereCount(const std::string& model);

}  // namespace vamp_bench
