// Loads a robot of example-robot-data (the Panda by default), prints link
// poses at a home configuration and solves IK for a nearby target.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "kinematics/pin_model.h"
#include "pinocchio/geometry.hpp"

namespace fs = std::filesystem;

namespace {

// Returns the whole file as one string, since the model is built from the XML text and not from a
// path. An unopenable file throws, which main turns into a message and exit code 1.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read '" + path + "'");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void printPose(const std::string& name, const Eigen::Isometry3d& T) {
  const qel::Pose<double> pose(T);
  std::printf("  %-14s p = (% .4f, % .4f, % .4f)  q(wxyz) = (% .4f, % .4f, % .4f, % .4f)\n",
              name.c_str(), pose.p.x(), pose.p.y(), pose.p.z(), pose.q.w(), pose.q.x(), pose.q.y(),
              pose.q.z());
}

void printVector(const char* label, const Eigen::VectorXd& v) {
  std::printf("  %s [", label);
  // The first element takes the format without a comma, so an empty vector prints as a bare pair
  // of brackets. The space flag keeps a column for the sign.
  for (Eigen::Index i = 0; i < v.size(); ++i) std::printf(i ? ", % .4f" : "% .4f", v[i]);
  std::printf("]\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <panda.urdf>\n", argv[0]);
    return 2;
  }
  try {
    // Made absolute because five parent steps follow: a bare "panda.urdf" would run out of parents
    // and leave an empty package directory.
    const fs::path urdf = fs::absolute(argv[1]);
    // .../share/example-robot-data/robots/panda_description/urdf/panda.urdf: the
    // "package://example-robot-data/..." mesh URIs resolve against share/.
    const fs::path package_dir =
        urdf.parent_path().parent_path().parent_path().parent_path().parent_path();
    qel::pin::PinModel model(readFile(urdf.string()), package_dir.string(),
                             Eigen::Vector3d(0, 0, -9.81), qel::pin::PinModel::FromXMLTag{});

    const auto joints = model.getJointNames(true);
    const auto links = model.getLinkNames(true);
    std::printf("Loaded %s: %zu joints, %zu links, %zu collision geometries\n",
                urdf.filename().c_str(), joints.size(), links.size(), model.geomModel().ngeoms);

    const auto limits = model.getJointsPositionLimits(true);
    // hi takes its size from lo, so lo must be declared first.
    Eigen::VectorXd lo(static_cast<Eigen::Index>(limits.size())), hi(lo.size());
    for (size_t i = 0; i < limits.size(); ++i) {
      lo[static_cast<Eigen::Index>(i)] = limits[i](0, 0);
      hi[static_cast<Eigen::Index>(i)] = limits[i](0, 1);
    }

    // The Panda's usual ready pose; other robots start mid-range.
    Eigen::VectorXd home = 0.5 * (lo + hi);
    // Eigen's comma initializer needs exactly as many values as home has entries, hence the test
    // for nine joints besides the name: seven arm values, then 0.02 for each of the last two.
    if (joints.size() == 9 && joints[0] == "panda_joint1")
      home << 0, -0.785, 0, -2.356, 0, 1.571, 0.785, 0.02, 0.02;
    // Must come before the getLinkPose calls below, which take only a link index and so read the
    // configuration last set in the model.
    model.computeForwardKinematics(home);
    std::printf("\nForward kinematics at home:\n");
    printVector("q_home =", home);
    const std::string ee = std::find(links.begin(), links.end(), "panda_hand") != links.end()
                               ? "panda_hand"
                               : links.back();
    // Samples the chain at its start, one third and two thirds, then the end effector; with 12
    // links these are indices 0, 4 and 8. Short lists can repeat a link.
    for (const std::string& name :
         {links[0], links[links.size() / 3], links[2 * links.size() / 3], ee})
      printPose(name, model.getLinkPose(static_cast<size_t>(model.getLinkIndex(name, true))));

    // A target 10 cm below and 5 cm aside the home pose of the end effector.
    const size_t ee_index = static_cast<size_t>(model.getLinkIndex(ee, true));
    qel::Pose<double> target(model.getLinkPose(ee_index));
    // Only the position moves, so IK must also keep the orientation the link has at home.
    target.p += Eigen::Vector3d(0.05, 0.05, -0.10);
    int iterations = 0;
    const auto [q, success, err] =
        model.computeIKCLIKJL(ee_index, target, home, lo, hi, 1e-5, 1000, 0.1, 1e-12, &iterations);
    std::printf("\nIK for %s at p = (%.4f, %.4f, %.4f):\n", ee.c_str(), target.p.x(), target.p.y(),
                target.p.z());
    printVector("q      =", q);
    std::printf("  success = %s after %d iterations, |error| = %.3g\n", success ? "yes" : "no",
                iterations, err.norm());
    printPose(ee + " now", model.getLinkPose(ee_index));
    // Exit code 1 covers both an IK that did not succeed and an exception; 2 is kept for a missing
    // argument.
    return success ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kinematics_demo: %s\n", e.what());
    return 1;
  }
}
