// Planning benchmark of the SIMD sphere layer, against the VAMP peer run
// side by side: per robot, model and instruction set, RRT-Connect's median
// time, with simplification, the time of one configuration check and of one
// free 1 rad motion, on one pinned core. Models: the project's covers and
// the measuring models (the spherized URDFs' own spheres, VAMP's set), so
// that kernels are compared on the same spheres. An aims block closes the
// output: planning times compared problem by problem, on the problems both
// solve.
//
//   vamp_planning_bench DIR... [--range R] [--repeat N] [--vamp-peer PYTHON]
//                       (range: by default VAMP's own per robot: Panda 1, UR5 1.5, Fetch 1)
//                       [--base ROBOT px py pz qw qx qy qz]
//
// Each DIR holds problem files <robot>_<family>_<index>.txt (lines "box name
// sx sy sz px py pz qw qx qy qz", "cylinder name radius length px py pz qw
// qx qy qz", "sphere name radius px py pz qw qx qy qz", "start q...", "goal
// q..."), as `python bench/planning/scenes.py --dump DIR --robot R` writes
// them, or for the MotionBenchMaker problems (in the URDF root's frame):
//   cd bench/planning && python -c "import mbm, pathlib; d = pathlib.Path('DIR');
//   d.mkdir(exist_ok=True)
//   [(d / (p.name + '.txt')).write_text(p.to_text()) for r in ('panda', 'ur5', 'fetch')
//    for f in mbm.FAMILIES for i in range(mbm.count(r, f)) for p in [mbm.Source(r).problem(f, i)]]"
// Shapes are in the world, where --base puts the robot's URDF root (the
// UR5's stands off the origin for the seeded scenes; see
// bench/planning/robots.py). Without DIR a built-in Panda bookshelf runs.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

#include "vamp_models/bench_runs.h"

namespace {

using vamp_bench::Box;
using vamp_bench::Problem;
using vamp_bench::Run;
using Mat3 = std::array<float, 9>;  // column by column

Mat3 fromQuaternion(float w, float x, float y, float z) {
  const float n = std::sqrt(w * w + x * x + y * y + z * z);
  w /= n, x /= n, y /= n, z /= n;
  return {1 - 2 * (y * y + z * z), 2 * (x * y + w * z),     2 * (x * z - w * y),
          2 * (x * y - w * z),     1 - 2 * (x * x + z * z), 2 * (y * z + w * x),
          2 * (x * z + w * y),     2 * (y * z - w * x),     1 - 2 * (x * x + y * y)};
}

float at(const Mat3& m, int r, int c) { return m[3 * c + r]; }

Mat3 mul(const Mat3& a, const Mat3& b) {
  Mat3 m{};
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r)
      m[3 * c + r] =
          at(a, r, 0) * at(b, 0, c) + at(a, r, 1) * at(b, 1, c) + at(a, r, 2) * at(b, 2, c);
  return m;
}

Mat3 transpose(const Mat3& a) {
  Mat3 m{};
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) m[3 * c + r] = at(a, c, r);
  return m;
}

// The URDF root's pose in the world.
struct Base {
  std::array<float, 3> p{0, 0, 0};
  Mat3 r = fromQuaternion(1, 0, 0, 0);
};

bool parseProblem(const std::filesystem::path& path, const Base& base, Problem& p) {
  std::ifstream in(path);
  std::string line;
  bool has_start = false, has_goal = false;
  const Mat3 to_root = transpose(base.r);
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string kind;
    ls >> kind;
    if (kind == "box") {
      std::string name;
      float s[3], c[3], q[4];
      ls >> name >> s[0] >> s[1] >> s[2] >> c[0] >> c[1] >> c[2] >> q[0] >> q[1] >> q[2] >> q[3];
      if (!ls) return false;
      Box b;
      const float d[3] = {c[0] - base.p[0], c[1] - base.p[1], c[2] - base.p[2]};
      for (int k = 0; k < 3; ++k)
        b.centre[k] =
            at(to_root, k, 0) * d[0] + at(to_root, k, 1) * d[1] + at(to_root, k, 2) * d[2];
      b.rotation = mul(to_root, fromQuaternion(q[0], q[1], q[2], q[3]));
      b.half = {s[0] / 2, s[1] / 2, s[2] / 2};
      p.boxes.push_back(b);
    } else if (kind == "cylinder" || kind == "sphere") {
      std::string name;
      float radius = 0, length = 0, c[3], q[4];
      ls >> name >> radius;
      if (kind == "cylinder") ls >> length;
      ls >> c[0] >> c[1] >> c[2] >> q[0] >> q[1] >> q[2] >> q[3];
      if (!ls) return false;
      const float d[3] = {c[0] - base.p[0], c[1] - base.p[1], c[2] - base.p[2]};
      std::array<float, 3> centre;
      for (int k = 0; k < 3; ++k)
        centre[k] = at(to_root, k, 0) * d[0] + at(to_root, k, 1) * d[1] + at(to_root, k, 2) * d[2];
      if (kind == "sphere")
        p.balls.push_back({centre, radius});
      else
        p.cylinders.push_back(
            {centre, mul(to_root, fromQuaternion(q[0], q[1], q[2], q[3])), radius, length});
    } else if (kind == "start" || kind == "goal") {
      auto& q = kind == "start" ? p.start : p.goal;
      for (float v; ls >> v;) q.push_back(v);
      (kind == "start" ? has_start : has_goal) = true;
    }
  }
  return has_start && has_goal;
}

// Three shelves in front of the Panda; reach from the ready pose to between
// the lower two. Start and goal are free on both Panda models with 2 cm to
// spare.
Problem builtinProblem() {
  Problem p;
  p.name = "panda_builtin_0";
  p.robot = "panda";
  p.family = "builtin";
  for (const float z : {0.07f, 0.37f, 0.66f})
    p.boxes.push_back({{0.65f, 0, z}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0.16f, 0.37f, 0.01f}});
  p.start = {0, -0.785f, 0, -2.356f, 0, 1.571f, 0.785f};
  p.goal = {-0.785f, 1.683f, 1.341f, -1.832f, -0.537f, 3.546f, 0.903f};
  return p;
}

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const std::size_t i =
      std::min(v.size() - 1, static_cast<std::size_t>(q * double(v.size() - 1) + 0.5));
  return v[i];
}

void pinToOneCore() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  const int cpu = sched_getcpu();
  CPU_SET(cpu < 0 ? 0 : cpu, &set);
  if (sched_setaffinity(0, sizeof set, &set) == 0)
    std::printf("pinned to cpu %d\n", cpu < 0 ? 0 : cpu);
#endif
}

bool haveAvx2() {
#if defined(QEL_BENCH_AVX2)
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

// Medians over the problems of one robot.
struct Summary {
  int solved = 0, failed = 0, skipped = 0, invalid = 0;
  double solve_us = 0, total_us = 0, check_ns = 0, motion_us = 0, motion_samples = 0,
         plain_motion_us = 0;
};

Summary summarise(const std::vector<Run>& runs) {
  Summary s;
  std::vector<double> solve, total, check, motion, samples, plain;
  for (const auto& r : runs) {
    if (r.check_ns > 0) check.push_back(r.check_ns);
    if (r.motion_us > 0) {
      motion.push_back(r.motion_us);
      samples.push_back(r.motion_samples);
      plain.push_back(r.plain_motion_us);
    }
    if (r.skipped) {
      ++s.skipped;
      continue;
    }
    if (!r.solved) {
      ++s.failed;
      continue;
    }
    ++s.solved;
    s.invalid += !r.valid;
    solve.push_back(r.solve_us);
    total.push_back(r.total_us);
  }
  s.solve_us = percentile(solve, 0.5);
  s.total_us = percentile(total, 0.5);
  s.check_ns = percentile(check, 0.5);
  s.motion_us = percentile(motion, 0.5);
  s.motion_samples = percentile(samples, 0.5);
  s.plain_motion_us = percentile(plain, 0.5);
  return s;
}

// The peer's answer to one problem.
struct PeerRun {
  bool skipped = false, solved = false;
  double plan_us = 0, total_us = 0, check_ns = 0;
};

struct PeerSummary {
  bool ran = false;
  int solved = 0, failed = 0, skipped = 0;
  int resolution = 0;  // the peer's motion samples per unit
  double plan_us = 0, total_us = 0, check_ns = 0;
  std::map<std::string, PeerRun> runs;  // by problem name
};

std::string jsonList(const std::vector<float>& v) {
  std::ostringstream o;
  o.precision(9);
  o << "[";
  for (std::size_t i = 0; i < v.size(); ++i) o << (i ? ", " : "") << v[i];
  o << "]";
  return o.str();
}

// Fixed-axis x, y, z angles (URDF rpy, VAMP's Euler XYZ) of a rotation.
std::array<float, 3> rpy(const Mat3& r) {
  const float pitch = std::asin(std::clamp(-at(r, 2, 0), -1.0f, 1.0f));
  if (std::fabs(at(r, 2, 0)) < 1.0f - 1e-6f)
    return {std::atan2(at(r, 2, 1), at(r, 2, 2)), pitch, std::atan2(at(r, 1, 0), at(r, 0, 0))};
  return {0.0f, pitch, std::atan2(-at(r, 0, 1), at(r, 1, 1))};
}

// Runs bench/vamp_peer/peer.py --timing on the problems of one robot under `python`.
PeerSummary runPeer(const std::string& python, const std::string& robot,
                    const std::vector<Problem>& problems) {
  PeerSummary s;
  const auto dir = std::filesystem::temp_directory_path();
  const std::string in = (dir / ("vamp_bench_" + robot + "_problems.json")).string();
  const std::string out = (dir / ("vamp_bench_" + robot + "_results.txt")).string();
  {
    std::ofstream f(in);
    f.precision(9);
    f << "{\"problems\": [";
    for (std::size_t i = 0; i < problems.size(); ++i) {
      const auto& p = problems[i];
      f << (i ? ", " : "") << "{\"id\": \"" << p.name << "\", \"robot\": \"" << robot
        << "\", \"start\": " << jsonList(p.start) << ", \"goal\": " << jsonList(p.goal)
        << ", \"obstacles\": [";
      for (std::size_t k = 0; k < p.boxes.size(); ++k) {
        const auto& b = p.boxes[k];
        const auto e = rpy(b.rotation);
        f << (k ? ", " : "")
          << "{\"type\": \"box\", \"center\": " << jsonList({b.centre.begin(), b.centre.end()})
          << ", \"euler_xyz\": " << jsonList({e.begin(), e.end()})
          << ", \"half\": " << jsonList({b.half.begin(), b.half.end()}) << "}";
      }
      bool first = p.boxes.empty();
      for (const auto& c : p.cylinders) {
        const auto e = rpy(c.rotation);
        f << (first ? "" : ", ")
          << "{\"type\": \"cylinder\", \"center\": " << jsonList({c.centre.begin(), c.centre.end()})
          << ", \"euler_xyz\": " << jsonList({e.begin(), e.end()}) << ", \"radius\": " << c.radius
          << ", \"length\": " << c.length << "}";
        first = false;
      }
      for (const auto& b : p.balls) {
        f << (first ? "" : ", ")
          << "{\"type\": \"sphere\", \"center\": " << jsonList({b.centre.begin(), b.centre.end()})
          << ", \"radius\": " << b.radius << "}";
        first = false;
      }
      f << "]}";
    }
    f << "]}\n";
  }
  const std::string cmd =
      "\"" + python + "\" \"" + QEL_VAMP_PEER_SCRIPT + "\" --timing \"" + in + "\" \"" + out + "\"";
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "the VAMP peer failed: %s\n", cmd.c_str());
    return s;
  }
  // One line per problem: id solved start_valid goal_valid plan_s simplify_s check_ns resolution
  std::ifstream f(out);
  std::string id;
  int solved = 0, start_valid = 0, goal_valid = 0, resolution = 0;
  double plan = 0, simp = 0, check = 0;
  std::vector<double> plans, totals, checks;
  while (f >> id >> solved >> start_valid >> goal_valid >> plan >> simp >> check >> resolution) {
    PeerRun& r = s.runs[id];
    s.resolution = resolution;
    if (check > 0) checks.push_back(check);
    r.check_ns = check;
    if (!start_valid || !goal_valid) {
      r.skipped = true;
      ++s.skipped;
      continue;
    }
    if (!solved) {
      ++s.failed;
      continue;
    }
    ++s.solved;
    r.solved = true;
    r.plan_us = plan * 1e6;
    r.total_us = (plan + simp) * 1e6;
    plans.push_back(r.plan_us);
    totals.push_back(r.total_us);
  }
  s.ran = true;
  s.plan_us = percentile(plans, 0.5);
  s.total_us = percentile(totals, 0.5);
  s.check_ns = percentile(checks, 0.5);
  return s;
}

void printRow(const std::string& label, const Summary& s, std::size_t spheres) {
  std::printf("  %-28s %5zu %6d %6d %7d %7d | %9.1f %9.1f | %8.1f | %7.2f %6.1f %7.2f\n",
              label.c_str(), spheres, s.solved, s.failed, s.skipped, s.invalid, s.solve_us,
              s.total_us, s.check_ns, s.motion_us, s.motion_samples, s.plain_motion_us);
}

// Medians of ours and the peer's planning times over the problems both solve.
struct Paired {
  int both = 0;
  double ours_us = 0, peer_us = 0;
};

Paired pair(const std::vector<Problem>& problems, const std::vector<Run>& ours,
            const PeerSummary& peer) {
  std::vector<double> a, b;
  for (std::size_t i = 0; i < problems.size() && i < ours.size(); ++i) {
    const auto it = peer.runs.find(problems[i].name);
    if (!ours[i].solved || it == peer.runs.end() || !it->second.solved) continue;
    a.push_back(ours[i].solve_us);
    b.push_back(it->second.plan_us);
  }
  return {int(a.size()), percentile(a, 0.5), percentile(b, 0.5)};
}

const char* met(bool ok) { return ok ? "met" : "NOT MET"; }

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> dirs;
  std::map<std::string, Base> bases;
  std::string peer;
  float range = 0.0f;  // 0: the peer's range for the robot
  int repeat = 5;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--range") && i + 1 < argc) {
      range = std::stof(argv[++i]);
    } else if (!std::strcmp(argv[i], "--repeat") && i + 1 < argc) {
      repeat = std::max(1, std::stoi(argv[++i]));
    } else if (!std::strcmp(argv[i], "--vamp-peer") && i + 1 < argc) {
      peer = argv[++i];
    } else if (!std::strcmp(argv[i], "--base") && i + 8 < argc) {
      Base& b = bases[argv[++i]];
      for (auto& v : b.p) v = std::stof(argv[++i]);
      float q[4];
      for (auto& v : q) v = std::stof(argv[++i]);
      b.r = fromQuaternion(q[0], q[1], q[2], q[3]);
    } else {
      dirs.push_back(argv[i]);
    }
  }
  pinToOneCore();

  std::map<std::string, std::vector<Problem>> by_robot;
  if (dirs.empty()) by_robot["panda"].push_back(builtinProblem());
  for (const auto& dir : dirs) {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      if (e.path().extension() == ".txt") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      Problem p;
      p.name = f.stem().string();
      // <robot>_<family>_<index>
      const auto first = p.name.find('_'), last = p.name.rfind('_');
      p.robot = p.name.substr(0, first);
      p.family = first != last ? p.name.substr(first + 1, last - first - 1) : "all";
      if (p.robot != "panda" && p.robot != "ur5" && p.robot != "fetch") {
        std::fprintf(stderr, "skipping %s: no module for robot '%s'\n", f.c_str(), p.robot.c_str());
        continue;
      }
      if (parseProblem(f, bases[p.robot], p))
        by_robot[p.robot].push_back(std::move(p));
      else
        std::fprintf(stderr, "skipping unreadable problem file %s\n", f.c_str());
    }
  }
  if (by_robot.empty()) {
    std::fprintf(stderr, "no problems found\n");
    return 1;
  }

  const bool avx2 = haveAvx2();
  std::printf("%d repeats per problem; AVX2 units %s\n", repeat, avx2 ? "run" : "not available");
  std::printf("  %-28s %5s %6s %6s %7s %7s | %9s %9s | %8s | %7s %6s %7s\n", "robot/model/isa",
              "sph", "solved", "failed", "skipped", "invalid", "rrtc p50", "+simp p50", "check ns",
              "1 rad", "smp", "plain");
  std::printf("  %-28s %5s %6s %6s %7s %7s | %9s %9s | %8s | %7s %6s %7s\n", "", "", "", "", "", "",
              "us", "us", "per cfg", "us", "", "us");
  struct Aim {
    std::string robot;
    Summary ours_measuring, ours_cover;
    Paired cover_vs_peer, measuring_vs_peer;
    PeerSummary peer;
  };
  std::vector<Aim> aims;
  for (const auto& [robot, problems] : by_robot) {
    Aim aim{robot, {}, {}, {}, {}, {}};
    const float r = range > 0.0f ? range : robot == "ur5" ? 1.5f : 1.0f;
    std::printf("%s: %zu problems, range %.2f\n", robot.c_str(), problems.size(), r);
    std::vector<Run> cover_runs, measuring_runs;
    // Rows for one model on each instruction set; the runs and summary of the best.
    auto runModel = [&](const std::string& model, std::vector<Run>& runs) {
      runs = vamp_bench::runSse(model, problems, r, repeat);
      Summary best = summarise(runs);
      printRow(model + " sse x4", best, vamp_bench::sphereCount(model));
      if (avx2) {
        runs = vamp_bench::runAvx2(model, problems, r, repeat);
        best = summarise(runs);
        printRow(model + " avx2 x8", best, vamp_bench::sphereCount(model));
      }
      return best;
    };
    // The Panda has two covers, example-robot-data's (fingers covered over their whole opening)
    // and the MotionBenchMaker one's (fingers fixed): the aims take the one that plans the most
    // problems, as the backend takes the cover whose spheres hold the loaded robot.
    std::vector<std::string> covers{robot};
    if (robot == "panda") covers.push_back("panda_mbm");
    for (std::size_t k = 0; k < covers.size(); ++k) {
      std::vector<Run> runs;
      const Summary s = runModel(covers[k], runs);
      if (k == 0 || s.skipped < aim.ours_cover.skipped) {
        aim.ours_cover = s;
        cover_runs = std::move(runs);
      }
    }
    aim.ours_measuring = runModel(robot + "_spherized", measuring_runs);
    if (!peer.empty()) {
      aim.peer = runPeer(peer, robot, problems);
      if (aim.peer.ran) {
        std::printf("  %-28s %5s %6d %6d %7d %7s | %9.1f %9.1f | %8.1f |\n",
                    (robot + " vamp-peer").c_str(), "", aim.peer.solved, aim.peer.failed,
                    aim.peer.skipped, "-", aim.peer.plan_us, aim.peer.total_us, aim.peer.check_ns);
        aim.cover_vs_peer = pair(problems, cover_runs, aim.peer);
        aim.measuring_vs_peer = pair(problems, measuring_runs, aim.peer);
      }
    }
    aims.push_back(aim);
  }
  std::printf(
      "check ns per cfg: free states, lanes holding different states (the peer's: one state per "
      "call of its\n"
      "Python validate, over the same kind of states, the call's own cost included). 1 rad: one "
      "free 1 rad motion\n"
      "between free states, certified (every point between samples covered), with the samples it "
      "checks; plain:\n"
      "the same motions sampled as VAMP samples them (32 per rad at the spheres' own radii, "
      "nothing between\n"
      "samples covered) on our kernel. Times are medians over the problems (planning: over the "
      "solved ones).\n");

  std::printf("aims (ours on the best instruction set here, against the VAMP peer in this run):\n");
  for (const auto& a : aims) {
    // The certified 1 rad motion on the covers against VAMP's motion check on its own spheres: the
    // same motions sampled as VAMP samples them, on the measuring model.
    const double motion = a.ours_measuring.plain_motion_us > 0
                              ? a.ours_cover.motion_us / a.ours_measuring.plain_motion_us
                              : 0.0;
    std::printf(
        "  %s 1 rad certified motion on the cover: %.2f us (%.0f samples) vs VAMP's motion check "
        "on its\n"
        "    spheres (32 samples per rad, our kernel): %.2f us = %.2fx (aim <= 1.5x): %s; on the "
        "measuring "
        "model certified: %.2f us (%.0f samples)\n",
        a.robot.c_str(), a.ours_cover.motion_us, a.ours_cover.motion_samples,
        a.ours_measuring.plain_motion_us, motion, met(motion > 0 && motion <= 1.5),
        a.ours_measuring.motion_us, a.ours_measuring.motion_samples);
    if (!a.peer.ran) {
      std::printf("  %s: no peer run (pass --vamp-peer PYTHON)\n", a.robot.c_str());
      continue;
    }
    if (a.peer.check_ns > 0 && a.peer.resolution > 0) {
      // VAMP checks a 1 rad motion in resolution / 8 blocks of 8 lanes; one call of its validate
      // checks one block.
      const double blocks = std::ceil(a.peer.resolution / 8.0),
                   vamp_us = blocks * a.peer.check_ns / 1e3;
      std::printf(
          "    the peer's own: %.0f blocks x %.0f ns per validate call = %.2f us at most (its "
          "call's cost "
          "counted each time): %.2fx\n",
          blocks, a.peer.check_ns, vamp_us, vamp_us > 0 ? a.ours_cover.motion_us / vamp_us : 0.0);
    }
    const auto& c = a.cover_vs_peer;
    const double rrtc = c.peer_us > 0 ? c.ours_us / c.peer_us : 0.0;
    std::printf(
        "  %s vamp_rrtc median planning time on the %d problems both solve, our cover: %.1f us vs "
        "%.1f us = "
        "%.2fx (aim <= 3x): %s\n",
        a.robot.c_str(), c.both, c.ours_us, c.peer_us, rrtc, met(c.both > 0 && rrtc <= 3.0));
    const auto& m = a.measuring_vs_peer;
    std::printf("    measuring model, on the %d both solve: %.1f us vs %.1f us = %.2fx\n", m.both,
                m.ours_us, m.peer_us, m.peer_us > 0 ? m.ours_us / m.peer_us : 0.0);
    std::printf("  %s solved: ours %d of %d (invalid %d, skipped %d), peer %d of %d (skipped %d)\n",
                a.robot.c_str(), a.ours_cover.solved, a.ours_cover.solved + a.ours_cover.failed,
                a.ours_cover.invalid, a.ours_cover.skipped, a.peer.solved,
                a.peer.solved + a.peer.failed, a.peer.skipped);
  }
  return 0;
}
