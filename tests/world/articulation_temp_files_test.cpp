/*
 * Follows the temporary SRDF files that an Articulation writes: their names, their lifetime, and
 * what happens on a name clash or a failure. Without an SRDF one is generated; with an SRDF and a
 * prefix a prefixed copy is made; with an SRDF and no prefix there is none. Names hold the process
 * id and a rising counter, so a test can build a probe, read its number and predict the next name.
 * That works only if no other articulation is constructed in between. The file goes away with the
 * last articulation that shares it.
 */
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "articulation_test_support.h"
#include "collision/coal_model.h"
#include "world/articulation.h"

namespace qel {
namespace {

using test::exists;
using test::kArmSrdf;
using test::kArmUrdf;
using test::kGravity;

// The process id is part of each temporary name, so the tests can tell their own files from those
// of another run that uses the same directory.
const std::string kPid = std::to_string(::getpid());
const std::string kTempDir = std::filesystem::temp_directory_path().string();

// Lists the pairs still checked for collision, as user names. Dropping the prefix lets loads under
// different prefixes compare equal. The model's order is kept, so equality demands the same order
// as well as the same pairs.
std::vector<std::string> checkedPairs(const Articulation& art) {
  const auto& coal = *art.getCOALModel();
  std::vector<std::string> out;
  for (const auto& [i, j] : coal.getCollisionPairs()) {
    out.push_back(art.toUserName(coal.getCollisionLinkNames()[i]) + "|" +
                  art.toUserName(coal.getCollisionLinkNames()[j]));
  }
  return out;
}

// The counter value n of a temporary SRDF name "<kind><pid>_<n>[...].srdf".
unsigned counterOf(const std::string& path, const std::string& kind) {
  const std::string name = std::filesystem::path(path).filename().string();
  const std::string lead = kind + kPid + "_";
  // Searching backwards from position 0 can match only at the start, so this tests for a leading
  // string.
  EXPECT_EQ(name.rfind(lead, 0), 0u) << name;
  // std::stoul stops at the first character that is not a digit, so "12.srdf" and "12_345.srdf"
  // both give 12.
  return static_cast<unsigned>(std::stoul(name.substr(lead.size())));
}

std::vector<std::string> tempFilesOfThisProcess(const std::string& kind) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(kTempDir)) {
    const std::string name = entry.path().filename().string();
    // The underscore after the process id matters: without it, process 12 would also claim the
    // files of process 123.
    if (name.rfind(kind + kPid + "_", 0) == 0) out.push_back(entry.path().string());
  }
  return out;
}

TEST(ArticulationTempFiles, GeneratedSrdfLivesUntilTheLastCopyIsGone) {
  std::string path;
  {
    auto art = std::make_shared<Articulation>(kArmUrdf, "", "arm", kGravity);
    path = art->getTempSRDFPath();
    // regex_match has to cover the whole path, so a generated file has exactly one number after
    // the process id. The name of a prefixed copy has two.
    EXPECT_TRUE(std::regex_match(
        path, std::regex(kTempDir + "/robot_auto_generated_" + kPid + "_[0-9]+\\.srdf")))
        << path;
    ASSERT_TRUE(exists(path));
    EXPECT_EQ(test::readText(path).rfind("<?xml version=\"1.0\"?>\n<robot name=\"arm\">\n", 0), 0u);
    auto copy = art->clone();
    EXPECT_EQ(copy->getTempSRDFPath(), path);
    // The original goes first while its clone lives on. Were the file tied to the original alone,
    // it would vanish here and leave the clone with a dead path.
    art.reset();
    EXPECT_TRUE(exists(path));
  }
  EXPECT_FALSE(exists(path));
}

TEST(ArticulationTempFiles, TwoArticulationsDrawDifferentNames) {
  Articulation a(kArmUrdf, "", "", kGravity);
  Articulation b(kArmUrdf, "", "", kGravity);
  EXPECT_NE(a.getTempSRDFPath(), b.getTempSRDFPath());
  // Not only different but rising, which the clash test relies on to predict names.
  EXPECT_LT(counterOf(a.getTempSRDFPath(), "robot_auto_generated_"),
            counterOf(b.getTempSRDFPath(), "robot_auto_generated_"));
  // URDF, SRDF and prefix are all the same here, so a name derived from the inputs alone would
  // collide.
  Articulation c(kArmUrdf, kArmSrdf, "arm", kGravity);
  Articulation d(kArmUrdf, kArmSrdf, "arm", kGravity);
  EXPECT_NE(c.getTempSRDFPath(), d.getTempSRDFPath());
}

TEST(ArticulationTempFiles, UserSrdfIsCopiedWithPrefixAndLeftUntouched) {
  test::ScratchDir dir("user");
  const std::string user = dir.file("arm.srdf");
  const std::string original = test::readText(kArmSrdf);
  test::writeText(user, original);
  std::string temp;
  {
    Articulation art(kArmUrdf, user, "arm", kGravity);
    temp = art.getTempSRDFPath();
    EXPECT_TRUE(std::regex_match(
        temp, std::regex(kTempDir + "/prefixed_srdf_" + kPid + "_[0-9]+_[0-9]+\\.srdf")))
        << temp;
    const std::string copied = test::readText(temp);
    EXPECT_NE(copied.find("<robot name=\"arm\">"), std::string::npos);
    // The copy must name links as the prefixed model does, or its disabled pairs would match
    // nothing.
    EXPECT_NE(copied.find("link1=\"arm_left_finger\" link2=\"arm_right_finger\""),
              std::string::npos);
    auto clone = art.clone();
    EXPECT_EQ(clone->getTempSRDFPath(), temp);
  }
  EXPECT_FALSE(exists(temp));
  EXPECT_EQ(test::readText(user), original);

  // Without a prefix the user file is used as it stands.
  Articulation plain(kArmUrdf, user, "", kGravity);
  EXPECT_TRUE(plain.getTempSRDFPath().empty());
}

TEST(ArticulationTempFiles, ExistingNamesAreSkippedNeverReused) {
  test::ScratchDir dir("clash");
  const std::string target = dir.file("target");
  test::writeText(target, "target");

  // The probe's file is gone after this block, but the counter does not step back, so the next
  // articulation tries n + 1 first.
  unsigned n = 0;
  {
    Articulation probe(kArmUrdf, "", "", kGravity);
    n = counterOf(probe.getTempSRDFPath(), "robot_auto_generated_");
  }
  const auto name = [](unsigned k) {
    return kTempDir + "/robot_auto_generated_" + kPid + "_" + std::to_string(k) + ".srdf";
  };
  test::writeText(name(n + 1), "sentinel 1");
  test::writeText(name(n + 2), "sentinel 2");
  // A link to an existing file is the delicate case: writing through it would overwrite the
  // target, which is why the target's text is checked afterwards.
  std::filesystem::create_symlink(target, name(n + 3));

  {
    Articulation art(kArmUrdf, "", "", kGravity);
    // With n = 7 the names 8, 9 and 10 are taken, so the constructor must move on to 11.
    EXPECT_EQ(art.getTempSRDFPath(), name(n + 4));
    EXPECT_TRUE(exists(name(n + 4)));
  }
  // Only the file the articulation wrote itself is removed; the three planted names survive.
  EXPECT_FALSE(exists(name(n + 4)));
  EXPECT_EQ(test::readText(name(n + 1)), "sentinel 1");
  EXPECT_EQ(test::readText(name(n + 2)), "sentinel 2");
  EXPECT_TRUE(std::filesystem::is_symlink(name(n + 3)));
  EXPECT_EQ(test::readText(target), "target");

  // The same for prefixed copies: the probe tells the name the next one takes.
  std::string probe_path;
  {
    Articulation probe(kArmUrdf, kArmSrdf, "arm", kGravity);
    probe_path = probe.getTempSRDFPath();
  }
  const unsigned m = counterOf(probe_path, "prefixed_srdf_");
  // Everything from the last underscore on, that is the second number and the extension. The next
  // load uses the same inputs and keeps this tail, so only the counter differs in the predicted
  // name.
  const std::string hash_part = probe_path.substr(probe_path.rfind('_'));
  const std::string next =
      kTempDir + "/prefixed_srdf_" + kPid + "_" + std::to_string(m + 1) + hash_part;
  std::filesystem::create_symlink(target, next);
  {
    Articulation art(kArmUrdf, kArmSrdf, "arm", kGravity);
    EXPECT_EQ(art.getTempSRDFPath(),
              kTempDir + "/prefixed_srdf_" + kPid + "_" + std::to_string(m + 2) + hash_part);
    EXPECT_EQ(test::readText(target), "target");
  }

  // The planted entries belong to no articulation and would otherwise stay in the temporary
  // directory. For a link, remove deletes the link and not its target.
  for (const auto& p : {name(n + 1), name(n + 2), name(n + 3), next}) std::filesystem::remove(p);
}

TEST(ArticulationTempFiles, FailedConstructionLeavesNoTemporaryFile) {
  const auto before = tempFilesOfThisProcess("robot_auto_generated_");
  // The unknown joint in the given order makes construction fail. When a constructor throws, the
  // object's own destructor does not run, so the cleanup cannot depend on it.
  EXPECT_ANY_THROW(Articulation(kArmUrdf, "", "arm", kGravity, {}, {"joint1", "no_such_joint"}));
  EXPECT_EQ(tempFilesOfThisProcess("robot_auto_generated_"), before);
}

TEST(ArticulationTempFiles, SrdfGeneratedAtUserPathStaysAndLoadsBackTheSamePairs) {
  test::ScratchDir dir("keep");
  const std::string path = dir.file("generated.srdf");
  std::vector<std::string> pairs;
  std::string temp;
  {
    // The path does not exist yet, so the SRDF is generated there. Because of the prefix a
    // temporary copy exists beside it, and only that copy ends with the articulation.
    Articulation art(kArmUrdf, path, "arm", kGravity);
    pairs = checkedPairs(art);
    temp = art.getTempSRDFPath();
    EXPECT_TRUE(exists(path));
    EXPECT_TRUE(exists(temp));
  }
  ASSERT_TRUE(exists(path));
  EXPECT_FALSE(exists(temp));
  const std::string text = test::readText(path);
  // The kept file names links as the URDF does.
  EXPECT_NE(text.find("link1=\"base\" link2=\"link1\""), std::string::npos);
  // A prefix saved in the kept file would be added again on the next load, "arm_base" turning into
  // "arm_arm_base", and the disabled pairs would no longer match.
  EXPECT_EQ(text.find("arm_"), std::string::npos);

  // Reloading it, with the same, another or no prefix, disables the same pairs
  // as the first load and as a generation into the temporary directory.
  for (const std::string prefix : {"arm", "other", ""}) {
    Articulation again(kArmUrdf, path, prefix, kGravity);
    EXPECT_EQ(checkedPairs(again), pairs) << "prefix '" << prefix << "'";
  }
  Articulation fresh(kArmUrdf, "", "arm", kGravity);
  EXPECT_EQ(checkedPairs(fresh), pairs);
  // The loads above only read the file; its text is the same as before.
  EXPECT_EQ(test::readText(path), text);

  // Without a prefix the file at the user path is used directly.
  const std::string plain_path = dir.file("plain.srdf");
  {
    Articulation plain(kArmUrdf, plain_path, "", kGravity);
    EXPECT_TRUE(plain.getTempSRDFPath().empty());
    EXPECT_EQ(checkedPairs(plain), pairs);
  }
  EXPECT_TRUE(exists(plain_path));
}

TEST(ArticulationTempFiles, WriteFailuresAreReported) {
  Articulation art(kArmUrdf, kArmSrdf, "", kGravity);
  const Articulation::LinkPairs pairs = {{"base", "link1"}};
  try {
    art.generateSRDF(pairs, "/nonexistent_dir/x.srdf");
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Failed to open SRDF file for writing: /nonexistent_dir/x.srdf");
  }
  // On Linux this device can be opened but refuses each write for lack of space, so it reaches the
  // error after a successful open. Systems without it skip the step.
  if (exists("/dev/full")) {
    try {
      art.generateSRDF(pairs, "/dev/full");
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("Failed to write file /dev/full"), std::string::npos)
          << e.what();
    }
    // Cleaning up after a failed write must not delete what already stood at the given path.
    EXPECT_TRUE(exists("/dev/full"));
  }
}

}  // namespace
}  // namespace qel
