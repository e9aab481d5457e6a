// OMPL's RRT-Connect with FCL collision checks on the benchmark's problem
// files: the planning stack most arm users would otherwise pick, run in a
// process of its own. One line of JSON per problem on stdout.
//
//   ompl_peer <robot.urdf> <package_root> <problem_dir|problem_file>
//       [--ee panda_hand] [--srdf PATH|none] [--time-limit 5] [--step 0.01]
//       [--simplify timed|max|none] [--segment linf|l2] [--seed 1]
//       [--print-path] [--verbose]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <ompl/base/DiscreteMotionValidator.h>
#include <ompl/base/PlannerTerminationCondition.h>
#include <ompl/base/ProblemDefinition.h>
#include <ompl/base/ScopedState.h>
#include <ompl/base/SpaceInformation.h>
#include <ompl/base/StateValidityChecker.h>
#include <ompl/base/spaces/RealVectorStateSpace.h>
#include <ompl/geometric/PathGeometric.h>
#include <ompl/geometric/PathSimplifier.h>
#include <ompl/geometric/planners/rrt/RRTConnect.h>
#include <ompl/util/Console.h>
#include <ompl/util/RandomNumbers.h>

#include "collision_world.h"
#include "problem_file.h"
#include "robot_model.h"

namespace ob = ompl::base;
namespace og = ompl::geometric;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Filled by parse, after which srdf is either a path or empty, and empty then means no self
// checks.
struct Options {
  std::string urdf, package_root, problems;
  std::string end_effector = "panda_hand";
  std::string srdf;  // empty: next to the URDF, "none": no self checks
  double time_limit = 5.0;
  double step = 0.01;
  std::string simplify = "timed";
  std::string segment = "linf";
  unsigned long seed = 1;
  bool print_path = false;
  bool verbose = false;
};

// Joint space whose motion checks are spaced so that no joint moves more than
// `step` between two checked states ("linf"). "l2" keeps OMPL's own count,
// which spaces them by Euclidean length: the same bound, more checks.
class JointSpace : public ob::RealVectorStateSpace {
 public:
  JointSpace(unsigned dof, double step, bool linf)
      : ob::RealVectorStateSpace(dof), step_(step), linf_(linf) {}

  // Returns how many pieces a motion is cut into, from the joint that moves farthest: a largest
  // move of 0.035 with step 0.01 gives 3.5, rounded up to 4. DiscreteMotionValidator asks for this
  // count, so it decides how many states an edge costs.
  unsigned int validSegmentCount(const ob::State* a, const ob::State* b) const override {
    if (!linf_) return ob::RealVectorStateSpace::validSegmentCount(a, b);
    const double* x = a->as<StateType>()->values;
    const double* y = b->as<StateType>()->values;
    double gap = 0.0;
    for (unsigned i = 0; i < getDimension(); ++i) gap = std::max(gap, std::abs(x[i] - y[i]));
    // The small subtraction keeps rounding noise from adding a piece: a quotient of 3.0000000001
    // stays 3 instead of becoming 4. Equal states give 0, which the max below lifts to 1.
    const auto n = static_cast<unsigned int>(std::ceil(gap / step_ - 1e-9));
    return getValidSegmentCountFactor() * std::max(1u, n);
  }

 private:
  double step_;
  bool linf_;
};

// Passes OMPL's validity question to the collision world and counts the calls. It holds only a
// reference, so the world must outlive it; joint bounds are not looked at here.
class ValidityChecker : public ob::StateValidityChecker {
 public:
  ValidityChecker(const ob::SpaceInformationPtr& si, ompl_peer::CollisionWorld& world)
      : ob::StateValidityChecker(si), world_(world) {}

  bool isValid(const ob::State* state) const override {
    ++checks_;
    return world_.isFree(state->as<ob::RealVectorStateSpace::StateType>()->values);
  }

  std::size_t checks() const { return checks_; }

 private:
  ompl_peer::CollisionWorld& world_;
  // Mutable because OMPL calls isValid through a const interface; it is a plain counter, so calls
  // must come from one thread.
  mutable std::size_t checks_ = 0;
};

// Ends the process with code 2, for --help as well, so callers need no return path after it.
[[noreturn]] void usage(const std::string& why) {
  std::cerr << "ompl_peer: " << why << "\n"
            << "usage: ompl_peer <robot.urdf> <package_root> <problem_dir|problem_file>\n"
               "    [--ee LINK] [--srdf PATH|none] [--time-limit S] [--step RAD]\n"
               "    [--simplify timed|max|none] [--segment linf|l2] [--seed N] [--print-path] "
               "[--verbose]\n";
  std::exit(2);
}

// Accepts text only when stod consumes all of it, so 5s is refused with used at 1 and a size of 2.
// Empty text leaves used equal to the size, but v is then still 0 and fails the second test. NaN
// fails v > 0 and infinity fails isfinite.
double positive(const std::string& flag, const std::string& text) {
  std::size_t used = 0;
  double v = 0.0;
  try {
    v = std::stod(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != text.size() || !(v > 0) || !std::isfinite(v))
    usage(flag + " needs a positive number, got " + text);
  return v;
}

Options parse(int argc, char** argv) {
  Options o;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Captures i by reference and steps it forward, so the main loop does not read the value again
    // as an argument. The next argument is taken whatever it looks like, even if it starts with a
    // dash.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(a + " needs a value");
      return argv[++i];
    };
    if (a == "--ee") {
      o.end_effector = value();
    } else if (a == "--srdf") {
      o.srdf = value();
    } else if (a == "--time-limit") {
      o.time_limit = positive(a, value());
    } else if (a == "--step") {
      o.step = positive(a, value());
    } else if (a == "--simplify") {
      o.simplify = value();
      if (o.simplify != "timed" && o.simplify != "max" && o.simplify != "none")
        usage("--simplify: timed, max or none");
    } else if (a == "--segment") {
      o.segment = value();
      if (o.segment != "linf" && o.segment != "l2") usage("--segment: linf or l2");
    } else if (a == "--seed") {
      const double s = positive(a, value());
      // 4294967295 is the largest 32-bit unsigned value, and a double holds whole numbers of that
      // size exactly, so the cast loses nothing. Zero was already refused by positive.
      if (s != std::floor(s) || s > 4294967295.0) usage("--seed needs a positive integer");
      o.seed = static_cast<unsigned long>(s);
    } else if (a == "--print-path") {
      o.print_path = true;
    } else if (a == "--verbose") {
      o.verbose = true;
    } else if (a == "-h" || a == "--help") {
      usage("plans every problem file with RRT-Connect");
    } else if (!a.empty() && a[0] == '-') {
      usage("unknown option " + a);
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 3) usage("expected <robot.urdf> <package_root> <problem_dir>");
  o.urdf = positional[0];
  o.package_root = positional[1];
  o.problems = positional[2];
  if (o.srdf.empty()) {
    // The example-robot-data layout: <robot>/urdf/x.urdf beside <robot>/srdf/x.srdf.
    const fs::path guess = fs::path(o.urdf).parent_path().parent_path() / "srdf" /
                           (fs::path(o.urdf).stem().string() + ".srdf");
    if (fs::is_regular_file(guess)) {
      o.srdf = guess.string();
    } else {
      std::cerr << "ompl_peer: no SRDF given or found at " << guess.string()
                << ": self checks are off\n";
    }
  }
  // Done after the lookup above, since an empty path there means search; from here on it tells
  // RobotModel to build no self pairs.
  if (o.srdf == "none") o.srdf.clear();
  return o;
}

std::vector<fs::path> problemFiles(const std::string& where) {
  std::vector<fs::path> files;
  if (fs::is_regular_file(where)) return {fs::path(where)};
  if (!fs::is_directory(where)) throw std::runtime_error("no problem file or directory " + where);
  for (const auto& e : fs::directory_iterator(where)) {
    if (e.is_regular_file() && e.path().extension() == ".txt") files.push_back(e.path());
  }
  // Directory iteration has no defined order; sorting makes the output order repeatable.
  std::sort(files.begin(), files.end());
  if (files.empty()) throw std::runtime_error("no .txt problem files in " + where);
  return files;
}

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string number(double v, const char* format = "%.6g") {
  if (!std::isfinite(v)) return "null";
  char buf[32];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Builds a world, space and planner for one problem and returns one JSON object. Bad problem input
// is turned into a record with an error field so the remaining problems still run; exceptions
// thrown after that block reach main and end the run.
std::string solveOne(const ompl_peer::RobotModel& robot, const fs::path& file, const Options& o) {
  std::ostringstream json;
  json << "{\"problem\": " << quoted(file.filename().string());
  ompl_peer::ProblemFile problem;
  auto world = std::make_unique<ompl_peer::CollisionWorld>(robot);
  try {
    problem = ompl_peer::readProblemFile(file.string());
    const auto dof = static_cast<std::size_t>(robot.dof());
    // Checked before the values are copied by joint index below, where a short list would be read
    // past its end.
    if (problem.start.size() != dof || problem.goal.size() != dof) {
      throw std::runtime_error(file.string() + ": start and goal need " + std::to_string(dof) +
                               " values, got " + std::to_string(problem.start.size()) + " and " +
                               std::to_string(problem.goal.size()));
    }
    for (const auto& s : problem.shapes) {
      switch (s.kind) {
        case ompl_peer::ProblemShape::Kind::kBox:
          world->addBox(s.name, s.size, s.position, s.wxyz);
          break;
        case ompl_peer::ProblemShape::Kind::kCylinder:
          world->addCylinder(s.name, s.size[0], s.size[1], s.position, s.wxyz);
          break;
        case ompl_peer::ProblemShape::Kind::kSphere:
          world->addSphere(s.name, s.size[0], s.position);
          break;
      }
    }
  } catch (const std::exception& e) {
    json << ", \"solved\": false, \"error\": " << quoted(e.what()) << "}";
    return json.str();
  }

  const unsigned dof = static_cast<unsigned>(robot.dof());
  auto space = std::make_shared<JointSpace>(dof, o.step, o.segment == "linf");
  ob::RealVectorBounds bounds(dof);
  for (unsigned i = 0; i < dof; ++i) {
    bounds.setLow(i, robot.lower()[i]);
    bounds.setHigh(i, robot.upper()[i]);
  }
  // The bounds have to be in place first, because the maximum extent used next is computed from
  // them.
  space->setBounds(bounds);
  // Used by the "l2" count only: segments of at most `step` in Euclidean length.
  space->setLongestValidSegmentFraction(std::min(1.0, o.step / space->getMaximumExtent()));
  auto si = std::make_shared<ob::SpaceInformation>(space);
  auto checker = std::make_shared<ValidityChecker>(si, *world);
  si->setStateValidityChecker(checker);
  si->setMotionValidator(std::make_shared<ob::DiscreteMotionValidator>(si));
  // Comes after the checker and the motion validator are installed, so that setup finds them and
  // does not fall back to its defaults.
  si->setup();

  ob::ScopedState<> start(space), goal(space);
  for (unsigned i = 0; i < dof; ++i) {
    start[i] = problem.start[i];
    goal[i] = problem.goal[i];
  }
  auto pdef = std::make_shared<ob::ProblemDefinition>(si);
  pdef->setStartAndGoalStates(start, goal);
  auto planner = std::make_shared<og::RRTConnect>(si);
  planner->setProblemDefinition(pdef);
  planner->setup();

  // The clock starts after all setup, so loading, world building and planner setup are not in the
  // reported times.
  const Clock::time_point t0 = Clock::now();
  const ob::PlannerStatus status =
      planner->solve(ob::timedPlannerTerminationCondition(o.time_limit));
  const Clock::time_point t1 = Clock::now();
  // An approximate solution also converts to true in OMPL, so the status is compared explicitly; a
  // path that stops short of the goal counts as unsolved.
  const bool solved = status == ob::PlannerStatus::EXACT_SOLUTION;
  const double plan_time = seconds(t0, t1);

  double simplify_time = 0.0;
  bool valid = true;
  og::PathGeometric path(si);
  if (solved) {
    // A copy, so simplification edits this path and leaves the one stored in the problem
    // definition alone.
    path = *pdef->getSolutionPath()->as<og::PathGeometric>();
    og::PathSimplifier simplifier(si);
    const Clock::time_point s0 = Clock::now();
    if (o.simplify == "max") {
      valid = simplifier.simplifyMax(path);
    } else if (o.simplify == "timed") {
      // What is left of the time limit, and at least one round.
      valid = simplifier.simplify(path, std::max(0.0, o.time_limit - plan_time), true);
    }
    simplify_time = seconds(s0, Clock::now());
  }

  // The check count is read after simplification, so it covers both phases. Without a solution the
  // length is null and the waypoint count 0, and the times are still reported.
  json << ", \"solved\": " << (solved ? "true" : "false")
       << ", \"status\": " << quoted(status.asString())
       << ", \"time\": " << number(plan_time + simplify_time)
       << ", \"plan_time\": " << number(plan_time)
       << ", \"simplify_time\": " << number(simplify_time)
       << ", \"path_length\": " << (solved ? number(path.length()) : "null")
       << ", \"waypoints\": " << (solved ? path.getStateCount() : 0)
       << ", \"checks\": " << checker->checks();
  if (solved && !valid) json << ", \"simplified_invalid\": true";
  if (solved && o.print_path) {
    json << ", \"path\": [";
    for (std::size_t k = 0; k < path.getStateCount(); ++k) {
      const double* v = path.getState(k)->as<ob::RealVectorStateSpace::StateType>()->values;
      json << (k ? ", [" : "[");
      // Seventeen significant digits let a reader recover the exact double.
      for (unsigned i = 0; i < dof; ++i) json << (i ? ", " : "") << number(v[i], "%.17g");
      json << "]";
    }
    json << "]";
  }
  json << "}";
  return json.str();
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  ompl::msg::setLogLevel(o.verbose ? ompl::msg::LOG_INFO : ompl::msg::LOG_WARN);
  // Before any planner or sampler exists: every RNG instance is seeded from it.
  ompl::RNG::setSeed(static_cast<std::uint_fast32_t>(o.seed));
  try {
    const ompl_peer::RobotModel robot(o.urdf, o.package_root, o.end_effector, o.srdf);
    if (o.verbose) {
      std::cerr << "ompl_peer: " << robot.dof() << " joints, " << robot.shapes().size()
                << " collision shapes, " << robot.selfPairs().size() << " self pairs\n";
    }
    for (const fs::path& file : problemFiles(o.problems)) {
      // endl flushes each record, so finished results survive if a later problem ends the process.
      std::cout << solveOne(robot, file, o) << std::endl;
    }
  } catch (const std::exception& e) {
    std::cerr << "ompl_peer: " << e.what() << "\n";
    // Reached when the model or the list of problems fails to load, or solveOne throws; a record
    // with an error field still leaves the exit code at 0.
    return 1;
  }
  return 0;
}
