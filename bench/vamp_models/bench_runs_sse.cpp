// SSE (or NEON) build of the benchmark's kernel runs: 4 lanes.
#include "bench_runs_impl.h"

namespace vamp_bench {

std::vector<Run> runSse(const std::string& model, const std::vector<Problem>& problems, float range,
                        int repeat) {
  // The lane count is a template argument, so it is fixed when this file is compiled; the caller
  // picks the instruction set by choosing the function.
  return runModel<4>(model, problems, range, repeat);
}

// Fills the sphere column of the result table; a name not listed here gives 0.
std::size_t sphereCount(const std::string& model) {
  using namespace vamp::robots;
  if (model == "panda") return Panda::n_spheres;
  if (model == "panda_mbm") return PandaMbm::n_spheres;
  if (model == "ur5") return UR5::n_spheres;
  if (model == "fetch") return Fetch::n_spheres;
  if (model == "panda_spherized") return PandaSpherized::n_spheres;
  if (model == "ur5_spherized") return UR5Spherized::n_spheres;
  if (model == "fetch_spherized") return FetchSpherized::n_spheres;
  return 0;
}

}  // namespace vamp_bench
