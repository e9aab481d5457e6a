/*
 * Tests how PinModel is loaded from a URDF path or from XML text, how user joint and link orders
 * map to Pinocchio's, and what the per-joint getters and vector conversions return. Most tests use
 * mixed_joints.urdf, whose five joints need seven configuration numbers in Pinocchio, so mixing up
 * the two layouts shows at once. The temporary-file tests rely on a counter in the file name that
 * advances across models of the process: they build one throwaway model, read its counter and
 * predict the names that follow. No other model may be built from text between the prediction and
 * the model under test.
 */
#include "kinematics/pin_model.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pinocchio/geometry.hpp"
#include "test_robots.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using pin::PinModel;
using test::dataPath;
using test::kGravity;
using test::loadData;
using test::readFile;

// Expects `fn` to throw E with exactly `message`.
template <typename E>
void expectThrowMessage(const std::function<void()>& fn, const std::string& message) {
  // The handler for E comes first, because the std::exception handler would otherwise take it as
  // well. Types derived from E are accepted. An invalid_argument is not a runtime_error, so the
  // choice of E does tell these two apart.
  try {
    fn();
    ADD_FAILURE() << "no exception, expected: " << message;
  } catch (const E& e) {
    EXPECT_EQ(std::string(e.what()), message);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "wrong exception type: " << e.what();
  }
}

// The default joint order, which is also the order in which Pinocchio numbers these joints after
// its universe joint.
const std::vector<std::string> kMixedJoints{"j_rev", "j_pris", "j_cont", "j_cont_unaligned",
                                            "j_wrap"};

// --- loading -----------------------------------------------------------------

TEST(PinModelLoadTest, PackageDirFromPath) {
  EXPECT_EQ(loadData("mixed_joints.urdf").packageDir(), dataPath(""));

  // A bare file name resolves against the working directory.
  const fs::path cwd = fs::current_path();
  // The working directory belongs to the whole process, so it is put back right after the load and
  // before the check.
  fs::current_path(dataPath(""));
  const PinModel bare("mixed_joints.urdf", kGravity);
  fs::current_path(cwd);
  EXPECT_EQ(bare.packageDir(), ".");

  // A backslash separates like a slash.
  const fs::path dir = fs::temp_directory_path() / ("qel_pkgdir_" + std::to_string(getpid()));
  fs::create_directories(dir);
  // On POSIX systems a backslash is an ordinary character in a file name, so this names one file
  // called "sub\arm.urdf" directly in dir. The expected package directory is therefore the text up
  // to and including the backslash, although no such directory exists.
  const std::string odd = (dir / "sub\\arm.urdf").string();
  fs::copy_file(dataPath("mixed_joints.urdf"), odd, fs::copy_options::overwrite_existing);
  const PinModel backslash(odd, kGravity);
  EXPECT_EQ(backslash.packageDir(), (dir / "sub\\").string());
  fs::remove_all(dir);
}

TEST(PinModelLoadTest, DefaultOrdersAndGeometry) {
  PinModel model = loadData("mixed_joints.urdf");
  EXPECT_EQ(model.getJointNames(true), kMixedJoints);
  // Until an order is set, the user order and Pinocchio's order agree. The universe joint is in
  // neither list of names.
  EXPECT_EQ(model.getJointNames(false), kMixedJoints);
  const std::vector<std::string> links{"base_link", "link1", "link2", "link3",
                                       "link4",     "link5", "link6", "tool"};
  EXPECT_EQ(model.getLinkNames(true), links);
  EXPECT_EQ(model.getLinkNames(false), links);
  // Three joints take one number each and the two continuous ones take a cosine and a sine, so nq
  // = 3 + 2 * 2 = 7. Each joint still has one velocity, which gives nv = 5.
  EXPECT_EQ(model.model().nq, 7);
  EXPECT_EQ(model.model().nv, 5);
  EXPECT_EQ(model.model().gravity.linear(), kGravity);
  EXPECT_EQ(model.geomModel().ngeoms, 5u);
  // All pairs of the 5 geometries: 5 * 4 / 2 = 10.
  EXPECT_EQ(model.geomModel().collisionPairs.size(), 10u);
  EXPECT_EQ(model.urdf(), dataPath("mixed_joints.urdf"));
}

TEST(PinModelLoadTest, MimicJointIsAnIndependentJoint) {
  const PinModel model = loadData("mimic_joints.urdf");
  EXPECT_EQ(model.getJointNames(true),
            (std::vector<std::string>{"finger_a_joint", "finger_b_joint"}));
  // Two velocities for two joints: the follower is not tied to its leader, so callers must give a
  // value for both.
  EXPECT_EQ(model.model().nv, 2);
  // The negative axis makes pinocchio pick its unaligned prismatic model.
  EXPECT_EQ(model.getJointType(1, true), "JointModelPrismaticUnaligned");
  // The type test must accept the unaligned name too, or a slide along a negative axis would not
  // count as prismatic.
  EXPECT_TRUE(utils::isPrismaticJointType(model.getJointType(1, true)));
}

TEST(PinModelLoadTest, RealRobots) {
  const PinModel panda = test::loadRobot(test::pandaUrdf());
  EXPECT_EQ(panda.model().nv, 9);  // 7 arm joints and 2 fingers
  EXPECT_GT(panda.geomModel().ngeoms, 0u);
  const PinModel ur5 = test::loadRobot(test::ur5Urdf());
  EXPECT_EQ(ur5.model().nv, 6);
  EXPECT_GT(ur5.geomModel().ngeoms, 0u);
}

// --- temporary URDF of the text constructor ----------------------------------

std::string tempName(const std::string& path) { return fs::path(path).filename().string(); }

// Counter field of "prefixed_robot_<pid>_<counter>_<hash>.urdf".
unsigned counterOf(const std::string& path) {
  const std::string name = tempName(path);
  // The search starts behind the 15 characters of the prefix, which itself contains underscores.
  // In "prefixed_robot_812_3_99.urdf" the first hit is the underscore at 18 and the next is at 20,
  // so the field between them is "3".
  const size_t a = name.find('_', std::string("prefixed_robot_").size());
  const size_t b = name.find('_', a + 1);
  return static_cast<unsigned>(std::stoul(name.substr(a + 1, b - a - 1)));
}

// Rebuilds the full path from process id, counter and hash of the text. std::hash need only be
// stable within one run of a program, which is enough because the model is built in the same
// process.
std::string expectedTempPath(unsigned counter, const std::string& text) {
  return (fs::temp_directory_path() /
          ("prefixed_robot_" + std::to_string(getpid()) + "_" + std::to_string(counter) + "_" +
           std::to_string(std::hash<std::string>{}(text)) + ".urdf"))
      .string();
}

// The file belongs to all copies of a model together: it stays while one of them lives and goes
// with the last.
TEST(PinModelTempFileTest, NamedUniquelyAndRemovedWithLastCopy) {
  const std::string text = readFile(dataPath("mixed_joints.urdf"));
  std::string first_path, second_path;
  {
    // Held by pointer so that it can be destroyed in the middle of the scope, while its copy is
    // still alive.
    auto first = std::make_unique<PinModel>(text, dataPath(""), kGravity, PinModel::FromXMLTag{});
    // Same text and same process give the same hash and id, so only the counter can keep the two
    // paths apart.
    const PinModel second(text, dataPath(""), kGravity, PinModel::FromXMLTag{});
    first_path = first->urdf();
    second_path = second.urdf();
    // The counter is taken from the path itself, so this line checks the directory, process id and
    // hash, not the counter's value.
    EXPECT_EQ(first_path, expectedTempPath(counterOf(first_path), text));
    EXPECT_EQ(fs::path(first_path).parent_path(), fs::temp_directory_path());
    EXPECT_EQ(tempName(first_path).rfind("prefixed_robot_", 0), 0u);
    EXPECT_NE(first_path, second_path);
    EXPECT_EQ(readFile(first_path), text);
    EXPECT_EQ(first->packageDir(), dataPath(""));
    // Users outside the owner and group must get no access to the file.
    EXPECT_EQ((fs::status(first_path).permissions() & fs::perms::others_all), fs::perms::none);

    const PinModel copy(*first);
    EXPECT_EQ(copy.urdf(), first_path);
    first.reset();
    EXPECT_TRUE(fs::exists(first_path));  // the copy still holds it
  }
  // The scope has ended, which destroyed the copy as the last holder of the first file and the
  // only holder of the second.
  EXPECT_FALSE(fs::exists(first_path));
  EXPECT_FALSE(fs::exists(second_path));
}

TEST(PinModelTempFileTest, NeverReusesOrFollowsAnExistingEntry) {
  const std::string text = readFile(dataPath("mixed_joints.urdf"));
  // The throwaway model dies at the end of this statement and only its counter is kept. If it used
  // 4, next is 5.
  const unsigned next =
      counterOf(PinModel(text, dataPath(""), kGravity, PinModel::FromXMLTag{}).urdf()) + 1;

  // Plant a symlink and a regular file at the next two names.
  const fs::path victim = fs::temp_directory_path() / ("qel_victim_" + std::to_string(getpid()));
  { std::ofstream(victim) << "keep me"; }
  // The names contain the hash, so they block the model below only because it is built from this
  // same text.
  const std::string link_path = expectedTempPath(next, text);
  const std::string file_path = expectedTempPath(next + 1, text);
  // Opening this name for writing in the ordinary way would follow the link and overwrite the
  // victim.
  fs::create_symlink(victim, link_path);
  { std::ofstream(file_path) << "planted"; }

  std::string used;
  {
    const PinModel model(text, dataPath(""), kGravity, PinModel::FromXMLTag{});
    used = model.urdf();
    // Each occupied name uses up one counter value. With next = 5, the link blocks 5, the file
    // blocks 6 and the model lands on 7.
    EXPECT_EQ(counterOf(used), next + 2);
    EXPECT_EQ(model.getJointNames(true), kMixedJoints);
  }
  // Neither planted entry may be written to, replaced or deleted, even after the model has removed
  // its own file.
  EXPECT_EQ(readFile(victim.string()), "keep me");
  EXPECT_EQ(readFile(file_path), "planted");
  EXPECT_TRUE(fs::is_symlink(link_path));
  EXPECT_FALSE(fs::exists(used));
  // Removing a symlink deletes the link and not its target, so the victim needs a removal of its
  // own.
  fs::remove(link_path);
  fs::remove(file_path);
  fs::remove(victim);
}

TEST(PinModelTempFileTest, FailedWriteThrowsNamingThePathAndLeavesNoFile) {
  const std::string text = readFile(dataPath("mixed_joints.urdf"));
  const unsigned next =
      counterOf(PinModel(text, dataPath(""), kGravity, PinModel::FromXMLTag{}).urdf()) + 1;
  const std::string path = expectedTempPath(next, text);

  // A file-size limit makes the write fail even for root.
  rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  // Writing past the limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write returns an error that the constructor can report.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old_limit;
  // Only the soft limit is lowered, because an unprivileged process may raise it again up to the
  // hard limit. The URDF text is longer than 64 bytes, so the write cannot complete.
  small.rlim_cur = 64;
  setrlimit(RLIMIT_FSIZE, &small);
  // Stays empty if nothing is thrown, and the prefix check below then fails.
  std::string message;
  try {
    PinModel model(text, dataPath(""), kGravity, PinModel::FromXMLTag{});
  } catch (const std::runtime_error& e) {
    message = e.what();
  }
  // The limit and the signal setting hold for the whole process, so both are restored before the
  // checks produce output.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);

  // A search limited to position 0 tests for a prefix, which leaves the end of the message open.
  EXPECT_EQ(message.rfind("PinModel: cannot write temporary URDF file '" + path + "'", 0), 0u)
      << message;
  // The file was created before the write failed, so the constructor has to delete it itself.
  EXPECT_FALSE(fs::exists(path));
}

TEST(PinModelTempFileTest, RemovedWhenLoadingFails) {
  // Well-formed XML, but the joint has no type, parent or child, so the failure comes from loading
  // the robot, after the text was written out.
  const std::string text = "<robot name='broken'><link name='a'/><joint name='j'/></robot>";
  const std::string pattern_end = "_" + std::to_string(std::hash<std::string>{}(text)) + ".urdf";
  const std::string pattern_begin = "prefixed_robot_" + std::to_string(getpid()) + "_";
  EXPECT_ANY_THROW(PinModel(text, ".", kGravity, PinModel::FromXMLTag{}));
  // The constructor threw, so there is no model to ask for the path. The directory is searched for
  // this process id and this text's hash with any counter.
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
    const std::string name = entry.path().filename().string();
    // The size test comes before the subtraction, which is unsigned and would wrap around for a
    // name shorter than the ending.
    const bool ours =
        name.rfind(pattern_begin, 0) == 0 && name.size() > pattern_end.size() &&
        name.compare(name.size() - pattern_end.size(), pattern_end.size(), pattern_end) == 0;
    EXPECT_FALSE(ours) << "left behind: " << name;
  }
}

// --- orders ------------------------------------------------------------------

TEST(PinModelOrderTest, SetLinkOrderErrors) {
  PinModel model = loadData("mixed_joints.urdf");
  // A joint name, an unknown name and an empty name are all refused, even though a valid link
  // precedes each.
  for (const std::string bad : {"j_rev", "link_7", ""})
    expectThrowMessage<std::invalid_argument>(
        [&] {
          model.setLinkOrder({"link1", bad});
        },
        bad + " is a invalid names in setLinkOrder");
  // A link order may be a subset. Links left out get user index -1, whereas names unknown to the
  // robot throw on lookup.
  model.setLinkOrder({"tool", "link2"});
  EXPECT_EQ(model.getLinkIndex("tool", true), 0);
  EXPECT_EQ(model.getLinkIndex("link2", true), 1);
  EXPECT_EQ(model.getLinkIndex("link1", true), -1);
  EXPECT_EQ(model.getLinkName(1, true), "link2");
}

TEST(PinModelOrderTest, SetJointOrderErrors) {
  PinModel model = loadData("mixed_joints.urdf");
  // Unlike links, joints must all be listed: four valid and distinct names out of five are
  // refused.
  expectThrowMessage<std::runtime_error>(
      [&] {
        model.setJointOrder({"j_rev", "j_pris", "j_cont", "j_wrap"});
      },
      "setJointOrder failed");
  // The list is also too short, but the bad name is reported ahead of the size.
  expectThrowMessage<std::invalid_argument>(
      [&] {
        model.setJointOrder({"j_rev", "j_fixed"});
      },
      "j_fixed is either an invalid or unsupported joint in your URDF");
  // A repeated joint, whether the sizes add up or run past the model's.
  const auto names_before = model.getJointNames(true);
  expectThrowMessage<std::invalid_argument>(
      [&] {
        model.setJointOrder({"j_rev", "j_pris", "j_cont", "j_cont_unaligned", "j_wrap", "j_rev",
                             "j_pris", "j_wrap"});
      },
      "setJointOrder: joint j_rev is listed more than once");
  // Five names match the expected count although j_pris is missing, so a size check alone would
  // let this through.
  expectThrowMessage<std::invalid_argument>(
      [&] {
        model.setJointOrder({"j_rev", "j_rev", "j_cont", "j_cont_unaligned", "j_wrap"});
      },
      "setJointOrder: joint j_rev is listed more than once");
  // A refused order must leave the previous one in place, and the next lines show that a valid one
  // is still accepted.
  EXPECT_EQ(model.getJointNames(true), names_before);
  model.setJointOrder(kMixedJoints);
  EXPECT_EQ(model.getJointNames(true), kMixedJoints);
}

TEST(PinModelOrderTest, ReorderedJointsMapIndicesAndVectors) {
  PinModel model = loadData("mixed_joints.urdf");
  model.setJointOrder({"j_wrap", "j_cont", "j_rev", "j_cont_unaligned", "j_pris"});
  EXPECT_EQ(model.getJointIndex("j_rev", true), 2);
  // Pinocchio's joint 0 is the universe, so its numbering of the real joints starts at 1.
  EXPECT_EQ(model.getJointIndex("j_rev", false), 1);
  // The universe exists in the model but has no user position, so the lookup gives -1 and does not
  // throw.
  EXPECT_EQ(model.getJointIndex("universe", true), -1);
  EXPECT_EQ(model.getJointIndex("universe", false), 0);
  EXPECT_EQ(model.getJointName(0, true), "j_wrap");
  EXPECT_EQ(model.getJointName(5, false), "j_wrap");
  // Both lines give 4, for different joints. User position 4 is j_pris, while Pinocchio joint 5 is
  // j_wrap, whose velocity follows those of the four joints before it.
  EXPECT_EQ(model.getJointId(4, true), 4u);
  EXPECT_EQ(model.getJointId(5, false), 4u);  // pinocchio velocity index of j_wrap
  EXPECT_EQ(model.getJointType(0, true), "JointModelRX");
  EXPECT_EQ(model.getJointDims(true), Eigen::VectorXi::Ones(5));

  // User vector (wrap, cont, rev, cont_unaligned, pris) into pinocchio order
  // (rev, pris, cos/sin cont, cos/sin cont_unaligned, wrap).
  Eigen::VectorXd q_user(5);
  q_user << 0.5, 2.0, -1.0, -2.5, 0.3;
  Eigen::VectorXd expected(7);
  expected << -1.0, 0.3, std::cos(2.0), std::sin(2.0), std::cos(-2.5), std::sin(-2.5), 0.5;
  const Eigen::VectorXd q_pin = model.qposUser2Pinocchio(q_user);
  EXPECT_TRUE(q_pin.isApprox(expected, 1e-15));
  EXPECT_TRUE(model.qposPinocchio2User(q_pin).isApprox(q_user, 1e-12));

  // Angles come back in [-pi, pi].
  q_user[1] = 4.0;
  // The pair (cos, sin) does not record full turns, so 4.0 returns as 4.0 - 2 * pi, about -2.283.
  EXPECT_NEAR(model.qposPinocchio2User(model.qposUser2Pinocchio(q_user))[1], 4.0 - 2 * M_PI, 1e-12);

  // Listed from base to tip: j_rev, j_pris, j_cont, j_cont_unaligned, j_wrap, each given as its
  // position in the user order set above.
  EXPECT_EQ(model.getChainJointIndex("tool"), (std::vector<size_t>{2, 4, 1, 3, 0}));
  EXPECT_EQ(model.getChainJointName("link4"),
            (std::vector<std::string>{"j_rev", "j_pris", "j_cont"}));
  EXPECT_TRUE(model.getChainJointIndex("base_link").empty());
  // An unknown frame gives an empty chain like the base does, so the result alone cannot tell them
  // apart.
  EXPECT_TRUE(model.getChainJointIndex("no_such_frame").empty());
  // Any frame kind counts: the fixed joint's frame hangs on j_pris.
  EXPECT_EQ(model.getChainJointName("j_fixed"), (std::vector<std::string>{"j_rev", "j_pris"}));
}

TEST(PinModelOrderTest, LookupErrors) {
  const PinModel model = loadData("mixed_joints.urdf");
  expectThrowMessage<std::runtime_error>([&] { model.getJointIndex("nope", true); },
                                         "Joint 'nope' not found in the model");
  expectThrowMessage<std::runtime_error>([&] { model.getLinkIndex("nope", false); },
                                         "Link 'nope' not found in the model");
  // A joint frame is not a link.
  expectThrowMessage<std::runtime_error>([&] { model.getLinkIndex("j_rev", true); },
                                         "Link 'j_rev' not found in the model");
  EXPECT_EQ(model.getLinkName(7, false), "tool");
}

// --- per-joint data -----------------------------------------------------------

TEST(PinModelJointTest, TypesAndLimits) {
  const PinModel model = loadData("mixed_joints.urdf");
  EXPECT_EQ(model.getJointTypes(true),
            (std::vector<std::string>{"JointModelRZ", "JointModelPX", "JointModelRUBY",
                                      "JointModelRevoluteUnboundedUnaligned", "JointModelRX"}));
  // Six entries for five joints, since the universe is counted here.
  EXPECT_EQ(model.getJointTypes(false).size(), 6u);

  const auto limits = model.getJointsPositionLimits(true);
  ASSERT_EQ(limits.size(), 5u);
  EXPECT_EQ(limits[0], (Eigen::MatrixXd(1, 2) << -2, 2).finished());
  EXPECT_EQ(limits[1], (Eigen::MatrixXd(1, 2) << 0, 0.5).finished());
  // Both continuous joints, aligned and unaligned axis, get one angle row.
  const Eigen::MatrixXd continuous =
      (Eigen::MatrixXd(1, 2) << -3.14159265359, 3.14159265359).finished();
  // Compared exactly, so the limit must be this decimal literal. M_PI differs from it in the later
  // digits and would fail.
  EXPECT_EQ(limits[2], continuous);
  EXPECT_EQ(limits[3], continuous);
  EXPECT_EQ(limits[4], (Eigen::MatrixXd(1, 2) << -3.1416, 3.1416).finished());
  // The universe is left out of the position limits, whereas the velocity limits below keep an
  // empty entry for it and so have six.
  EXPECT_EQ(model.getJointsPositionLimits(false).size(), 5u);

  const auto vel = model.getJointVelocityLimits(true);
  ASSERT_EQ(vel.size(), 5u);
  const std::vector<double> expected_vel{1.5, 0.25, 2, 2.5, 3};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(vel[i], Eigen::VectorXd::Constant(1, expected_vel[i]));
  const auto vel_pin = model.getJointVelocityLimits(false);
  ASSERT_EQ(vel_pin.size(), 6u);
  EXPECT_EQ(vel_pin[0].size(), 0);
  EXPECT_EQ(model.getJointVelocityLimits(size_t(3), true)[0], 2.5);
  EXPECT_EQ(model.getJointDim(0, false), 0u);

  // Joint 0 in Pinocchio's numbering is the universe with dimension 0, and position limits exist
  // only for joints of dimension 1.
  expectThrowMessage<std::runtime_error>([&] { model.getJointPositionLimits(0, false); },
                                         "Only support joint with dim 1 but joint");
}

// --- joint-vector conversions -------------------------------------------------

TEST(PinModelConversionTest, SizeErrors) {
  const PinModel ur5 = test::loadRobot(test::ur5Urdf());
  // The message ends in the expected size followed by the given one, here 6 and 5.
  expectThrowMessage<std::runtime_error>([&] { ur5.qposUser2Pinocchio(Eigen::VectorXd::Zero(5)); },
                                         "Qpos user2pinocchio failed6 5");
  expectThrowMessage<std::runtime_error>([&] { ur5.qposUser2Pinocchio(Eigen::VectorXd::Zero(7)); },
                                         "Qpos user2pinocchio failed6 7");
  // An empty vector is reported as an ordinary size mismatch with size 0.
  expectThrowMessage<std::runtime_error>([&] { ur5.qposUser2Pinocchio(Eigen::VectorXd()); },
                                         "Qpos user2pinocchio failed6 0");

  const PinModel mixed = loadData("mixed_joints.urdf");
  // A user-sized vector (5) is not a configuration (7): rejected, not read past its end.
  expectThrowMessage<std::runtime_error>(
      [&] { mixed.qposPinocchio2User(Eigen::VectorXd::Zero(5)); },
      "Qpos pinocchio2user failed: expected a configuration of size 7, got 5");
  expectThrowMessage<std::runtime_error>(
      [&] { mixed.qposPinocchio2User(Eigen::VectorXd::Zero(8)); },
      "Qpos pinocchio2user failed: expected a configuration of size 7, got 8");
}

}  // namespace
}  // namespace qel
