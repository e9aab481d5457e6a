// Dispatches the kernel runs of bench_runs.h to the unit of the model and
// instruction set (one per line of bench_models.def).
#include "bench_runs.h"

namespace vamp_bench {

#define BENCH_MODEL(name, type, header)                                                 \
  std::vector<Run> run_##name##_sse(const std::vector<Problem>& problems, float range,  \
                                    int repeat);                                        \
  std::vector<Run> run_##name##_avx2(const std::vector<Problem>& problems, float range, \
                                     int repeat);                                       \
  std::size_t spheres_##name##_sse();
#include "vamp_models/bench_models.def"
#undef BENCH_MODEL

std::vector<Run> runSse(const std::string& model, const std::vector<Problem>& problems, float range,
                        int repeat) {
#define BENCH_MODEL(name, type, header) \
  if (model == #name) return run_##name##_sse(problems, range, repeat);
#include "vamp_models/bench_models.def"
#undef BENCH_MODEL
  return {};
}

#if defined(QEL_BENCH_AVX2)
std::vector<Run> runAvx2(const std::string& model, const std::vector<Problem>& problems,
                         float range, int repeat) {
#define BENCH_MODEL(name, type, header) \
  if (model == #name) return run_##name##_avx2(problems, range, repeat);
#include "vamp_models/bench_models.def"
#undef BENCH_MODEL
  return {};
}
#endif

std::size_t sphereCount(const std::string& model) {
#define BENCH_MODEL(name, type, header) \
  if (model == #name) return spheres_##name##_sse();
#include "vamp_models/bench_models.def"
#undef BENCH_MODEL
  return 0;
}

}  // namespace vamp_bench
