// Planning benchmark of the SIMD sphere layer on the Panda: per family,
// median and p95 of RRT-Connect, of simplification and of one configuration
// check, on one pinned core. The reference in the same process is the
// sphere kinematics alone: checks and plans are also given in its units.
//
//   vamp_planning_bench [DIR] [--range R] [--repeat N]
//
// DIR holds problem files (lines "box name sx sy sz px py pz qw qx qy qz",
// "start q...", "goal q..."), as `python bench/planning/scenes.py --dump DIR`
// writes them; without DIR a built-in bookshelf problem runs.

#include <Eigen/Geometry>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

#include "vamp/planning/rrtc.hh"
#include "vamp/planning/simplify.hh"
#include "vamp/rng/halton.hh"
#include "vamp/robots/panda.hh"

namespace {

using Robot = vamp::robots::Panda;
using Config = Robot::Configuration;
using EnvF = vamp::collision::Environment<float>;
using EnvV = vamp::collision::Environment<vamp::FloatVector<4>>;
using Clock = std::chrono::steady_clock;

struct Problem {
  std::string name, family;
  EnvF env;
  Config start{}, goal{};
};

bool parseProblem(const std::filesystem::path& path, Problem& p) {
  std::ifstream in(path);
  std::string line;
  bool has_start = false, has_goal = false;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string kind;
    ls >> kind;
    if (kind == "box") {
      std::string name;
      float s[3], c[3], q[4];
      ls >> name >> s[0] >> s[1] >> s[2] >> c[0] >> c[1] >> c[2] >> q[0] >> q[1] >> q[2] >> q[3];
      if (!ls) return false;
      const Eigen::Matrix3f r = Eigen::Quaternionf(q[0], q[1], q[2], q[3]).normalized().toRotationMatrix();
      p.env.cuboids.emplace_back(c[0], c[1], c[2], r(0, 0), r(1, 0), r(2, 0), r(0, 1), r(1, 1), r(2, 1), r(0, 2),
                                 r(1, 2), r(2, 2), s[0] / 2, s[1] / 2, s[2] / 2);
      p.env.cuboids.back().name = name;
    } else if (kind == "start" || kind == "goal") {
      Config& q = kind == "start" ? p.start : p.goal;
      for (auto& v : q) ls >> v;
      if (!ls) return false;
      (kind == "start" ? has_start : has_goal) = true;
    }
  }
  return has_start && has_goal;
}

// Three shelves in front of the robot; reach from above the top one to
// between the lower two.
Problem builtinProblem() {
  Problem p;
  p.name = "builtin_bookshelf";
  p.family = "builtin";
  auto board = [&](float z) { p.env.cuboids.emplace_back(0.65f, 0, z, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0.16f, 0.37f, 0.01f); };
  board(0.07f);
  board(0.37f);
  board(0.66f);
  p.start = {0, -0.785f, 0, -2.356f, 0, 1.571f, 0.785f};
  p.goal = {0.0f, 0.55f, 0.0f, -1.9f, 0.0f, 2.4f, 0.785f};
  return p;
}

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(q * double(v.size() - 1) + 0.5));
  return v[i];
}

void pinToOneCore() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  const int cpu = sched_getcpu();
  CPU_SET(cpu < 0 ? 0 : cpu, &set);
  if (sched_setaffinity(0, sizeof set, &set) == 0) std::printf("pinned to cpu %d\n", cpu < 0 ? 0 : cpu);
#endif
}

struct FamilyStats {
  std::vector<double> solve_us, total_us, check_ns, fk_ns;
  int solved = 0, failed = 0, skipped = 0, invalid_paths = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  float range = 1.0f;
  int repeat = 5;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--range") && i + 1 < argc) range = std::stof(argv[++i]);
    else if (!std::strcmp(argv[i], "--repeat") && i + 1 < argc) repeat = std::max(1, std::stoi(argv[++i]));
    else dir = argv[i];
  }
  pinToOneCore();

  std::vector<Problem> problems;
  if (dir.empty()) {
    problems.push_back(builtinProblem());
  } else {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      if (e.path().extension() == ".txt") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      Problem p;
      p.name = f.stem().string();
      // <robot>_<family>_<index>
      const auto first = p.name.find('_'), last = p.name.rfind('_');
      p.family = first != last ? p.name.substr(first + 1, last - first - 1) : "all";
      if (parseProblem(f, p)) problems.push_back(std::move(p));
      else std::fprintf(stderr, "skipping unreadable problem file %s\n", f.c_str());
    }
  }
  if (problems.empty()) {
    std::fprintf(stderr, "no problems in %s\n", dir.c_str());
    return 1;
  }

  vamp::planning::RRTCSettings rrtc;
  rrtc.range = range;
  const vamp::planning::SimplifySettings simplify;  // 5 rounds: shortcut, then B-spline
  std::map<std::string, FamilyStats> stats;
  volatile unsigned sink = 0;

  for (const auto& p : problems) {
    auto& st = stats[p.family];
    const EnvV env(p.env);
    if (!Robot::fkcc<4>(env, Robot::broadcast<4>(p.start)) || !Robot::fkcc<4>(env, Robot::broadcast<4>(p.goal))) {
      ++st.skipped;
      continue;
    }
    // Per-check time on collision-free states of this scene, against the
    // sphere kinematics alone.
    {
      vamp::rng::Halton<Robot> h;
      std::vector<Config> free;
      while (free.size() < 256) {
        const auto q = h.next();
        if (Robot::fkcc<4>(env, Robot::broadcast<4>(q))) free.push_back(q);
      }
      const int rounds = 20;
      auto t0 = Clock::now();
      for (int r = 0; r < rounds; ++r)
        for (const auto& q : free) sink = sink + Robot::fkcc<4>(env, Robot::broadcast<4>(q));
      st.check_ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / (rounds * 256.0));
      vamp::FloatVector<4> x[Robot::n_centres], y[Robot::n_centres], z[Robot::n_centres];
      t0 = Clock::now();
      for (int r = 0; r < rounds; ++r)
        for (const auto& q : free) {
          Robot::sphere_fk<4>(Robot::broadcast<4>(q), x, y, z);
          sink = sink + x[Robot::n_spheres - 1].bits();
        }
      st.fk_ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / (rounds * 256.0));
    }
    std::vector<double> solve, total;
    bool ok = true, valid = true;
    for (int r = 0; r < repeat; ++r) {
      vamp::rng::Halton<Robot> rng;
      const auto t0 = Clock::now();
      const auto result = vamp::planning::RRTC<Robot>::solve(p.start, p.goal, env, rrtc, rng);
      const auto t1 = Clock::now();
      if (result.path.empty()) {
        ok = false;
        break;
      }
      const auto simplified = vamp::planning::simplify<Robot>(result.path, env, simplify, rng);
      const auto t2 = Clock::now();
      solve.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
      total.push_back(std::chrono::duration<double, std::micro>(t2 - t0).count());
      if (r == 0)
        for (std::size_t i = 1; i < simplified.path.size(); ++i)
          valid = valid && Robot::validate_motion<4>(simplified.path[i - 1], simplified.path[i], env);
    }
    if (!ok) {
      ++st.failed;
      continue;
    }
    ++st.solved;
    st.invalid_paths += !valid;
    st.solve_us.push_back(percentile(solve, 0.5));
    st.total_us.push_back(percentile(total, 0.5));
  }

  std::printf("%-18s %6s %6s | %10s %10s | %10s %10s | %9s %9s | %s\n", "family", "solved", "failed", "rrtc p50",
              "rrtc p95", "+simp p50", "+simp p95", "check ns", "fk ns", "rrtc p50 in checks");
  for (const auto& [family, st] : stats) {
    const double check = percentile(st.check_ns, 0.5);
    std::printf("%-18s %6d %6d | %8.1fus %8.1fus | %8.1fus %8.1fus | %9.1f %9.1f | %.0f (check = %.1f fk)%s%s\n",
                family.c_str(), st.solved, st.failed, percentile(st.solve_us, 0.5), percentile(st.solve_us, 0.95),
                percentile(st.total_us, 0.5), percentile(st.total_us, 0.95), check, percentile(st.fk_ns, 0.5),
                check > 0 ? percentile(st.solve_us, 0.5) * 1e3 / check : 0.0,
                check > 0 ? percentile(st.check_ns, 0.5) / percentile(st.fk_ns, 0.5) : 0.0,
                st.skipped ? (" skipped " + std::to_string(st.skipped) + " (start or goal in collision)").c_str() : "",
                st.invalid_paths ? " INVALID PATHS" : "");
  }
  return sink == 0xdeadbeef;
}
