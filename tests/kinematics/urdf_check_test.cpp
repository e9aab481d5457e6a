/*
 * Feeds small hand-built URDF strings to checkURDFText and compares the refusals it throws, then
 * runs the check over the project's own robot files and tests the lookup from a mesh path to its
 * links. The string helpers nest: joint() elements follow kLinks, and robot() wraps them into a
 * document. refusal() turns the outcome into a plain string, so refused and accepted texts are
 * compared in the same way.
 */
#include "kinematics/urdf_check.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using qel::urdf_check::checkURDFText;

const std::string kLinks = "<link name=\"a\"/><link name=\"b\"/><link name=\"c\"/>";

// With the defaults the joint is fixed and needs no limit element; a case about limits passes that
// element as extra, together with a moving type.
std::string joint(const std::string& name, const std::string& parent, const std::string& child,
                  const std::string& extra = "", const std::string& type = "fixed") {
  return "<joint name=\"" + name + "\" type=\"" + type + "\"><parent link=\"" + parent +
         "\"/><child link=\"" + child + "\"/>" + extra + "</joint>";
}

std::string robot(const std::string& body) { return "<robot name=\"r\">" + body + "</robot>"; }

// Only std::invalid_argument counts as a refusal; another exception passes through and fails the
// test.
std::string refusal(const std::string& text) {
  try {
    checkURDFText(text, "arm.urdf");
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "accepted";
}

// The cases depart from the sound chain a -> b -> c. With the joint ab alone, for instance, c has
// no parent, so a and c are both roots. The cycle case also joins c to itself: every link then has
// a parent, no root is left over, and the loop of a and b is what gets reported.
TEST(URDFCheck, BrokenStructuresAreRefusedWithTheirCause) {
  const std::string chain = joint("ab", "a", "b") + joint("bc", "b", "c");
  const std::string revolute = "revolute";
  const struct {
    const char* name;
    std::string text;
    std::string cause;  // after "URDF arm.urdf: "
  } cases[] = {
      {"truncated", robot(kLinks + chain).substr(0, 40), "not well-formed XML at line 1: "},
      {"no_robot", "<model/>", "no <robot> element"},
      {"no_link", robot(""), "no <link> element"},
      {"link_twice", robot(kLinks + "<link name=\"a\"/>" + chain), "link 'a' is defined twice"},
      {"unknown_child", robot(kLinks + joint("ab", "a", "x")),
       "joint 'ab' names the child link 'x', which is not a link of the file"},
      {"no_parent", robot(kLinks + "<joint name=\"ab\" type=\"fixed\"><child link=\"b\"/></joint>"),
       "joint 'ab' has no parent link"},
      {"bad_type", robot(kLinks + joint("ab", "a", "b", "", "hinge") + joint("bc", "b", "c")),
       "joint 'ab' has the unknown type 'hinge'"},
      {"two_parents", robot(kLinks + chain + joint("ac", "a", "c")),
       "link 'c' is the child of two joints, 'bc' and 'ac'"},
      {"two_roots", robot(kLinks + joint("ab", "a", "b")),
       "more than one root link ('a' and 'c'): every link but one needs a parent joint"},
      {"cycle",
       robot(kLinks + joint("ab", "a", "b") + joint("ba", "b", "a") + joint("xc", "c", "c")),
       "the joints form a kinematic cycle: the parent of each link is the next in 'a' -> 'b' -> "
       "'a'"},
      {"no_limit", robot(kLinks + joint("ab", "a", "b", "", revolute) + joint("bc", "b", "c")),
       "revolute joint 'ab' has no <limit> element"},
      {"nan_limit",
       robot(kLinks + joint("ab", "a", "b", "<limit lower=\"nan\" upper=\"1\"/>", revolute) +
             joint("bc", "b", "c")),
       "joint 'ab' has the lower limit 'nan', which is not a finite number"},
      {"inverted",
       robot(kLinks + joint("ab", "a", "b") +
             joint("bc", "b", "c", "<limit lower=\"0.5\" upper=\"-0.5\"/>", "prismatic")),
       "joint 'bc' has its lower limit 0.5 above its upper limit -0.5 (inverted limits)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = refusal(c.text);
    EXPECT_EQ(got.rfind("URDF arm.urdf: " + c.cause, 0), 0u) << got;
  }
  // Equal limits pin a joint; that is a valid robot.
  EXPECT_EQ(refusal(robot(kLinks + joint("ab", "a", "b") +
                          joint("bc", "b", "c", "<limit lower=\"1\" upper=\"1\"/>", revolute))),
            "accepted");
}

// The check must not refuse a robot the project reads.
TEST(URDFCheck, EveryRobotOfTheProjectPasses) {
  // Counted so that the test fails, rather than passing with nothing checked, when both folders
  // are missing or hold no URDF.
  size_t checked = 0;
  for (const char* root : {QEL_TEST_DATA_DIR, QEL_SHARED_ROBOTS_DIR}) {
    if (!fs::is_directory(root)) {
      std::cout << "skipping " << root << ": folder missing\n";
      continue;
    }
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.path().extension() != ".urdf") continue;
      SCOPED_TRACE(entry.path().string());
      std::ifstream in(entry.path());
      std::ostringstream text;
      text << in.rdbuf();
      // A refusal throws out of the test here, and the trace above names the file.
      const auto meshes = checkURDFText(text.str(), entry.path().string());
      for (const auto& mesh : meshes) EXPECT_FALSE(mesh.link.empty());
      ++checked;
    }
  }
  EXPECT_GT(checked, 0u);
}

TEST(URDFCheck, MeshesAreMatchedToTheirLinksByTheirResolvedPath) {
  const std::vector<qel::urdf_check::CollisionMesh> meshes = {
      {"l1", "package://robot/meshes/a.stl"},
      {"l2", "meshes/b.obj"},
      {"l3", "package://robot/meshes/a.stl"}};
  // The package URI and the absolute path share the tail robot/meshes/a.stl, which l1 and l3 both
  // use. The links come back quoted, in the order of the list; a mesh that no link uses gives an
  // empty string.
  EXPECT_EQ(qel::urdf_check::linksOfMesh(meshes, "/opt/ros/robot/meshes/a.stl"), "'l1', 'l3'");
  EXPECT_EQ(qel::urdf_check::linksOfMesh(meshes, "/home/u/meshes/b.obj"), "'l2'");
  EXPECT_EQ(qel::urdf_check::linksOfMesh(meshes, "/home/u/meshes/c.obj"), "");
}

}  // namespace
