// AVX2 + FMA build of the benchmark's kernel runs: 8 lanes. Called only
// when the CPU has both.
#include "bench_runs_impl.h"

namespace vamp_bench {

std::vector<Run> runAvx2(const std::string& model, const std::vector<Problem>& problems,
                         float range, int repeat) {
  return runModel<8>(model, problems, range, repeat);
}

}  // namespace vamp_bench
