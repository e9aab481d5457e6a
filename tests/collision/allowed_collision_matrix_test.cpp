#include "collision/allowed_collision_matrix.h"

#include <sstream>

#include <gtest/gtest.h>

namespace {

using qel::collision_detection::AllowedCollisionMatrix;
using qel::collision_detection::CollisionPermission;

constexpr auto kAllowed = CollisionPermission::ALLOWED;
constexpr auto kDisallowed = CollisionPermission::DISALLOWED;

std::string printed(const AllowedCollisionMatrix& acm) {
  std::ostringstream out;
  acm.print(out);
  return out.str();
}

TEST(AllowedCollisionMatrix, PairEntriesAreSymmetricAndWinOverDefaults) {
  AllowedCollisionMatrix acm;
  acm.setEntry("a", "b", false);
  acm.setDefaultEntry("a", true);
  acm.setDefaultEntry("b", true);
  EXPECT_EQ(acm.getAllowedCollision("b", "a"), kDisallowed);
  EXPECT_EQ(acm.getEntry("b", "a"), kDisallowed);

  acm.setEntry("a", "b", true);
  acm.setDefaultEntry("a", false);
  EXPECT_EQ(acm.getAllowedCollision("a", "b"), kAllowed);
  // Without an explicit entry the default of one name answers for every pair.
  EXPECT_EQ(acm.getAllowedCollision("a", "z"), kDisallowed);
  EXPECT_FALSE(acm.getAllowedCollision("y", "z").has_value());
  EXPECT_FALSE(acm.getEntry("a", "z").has_value());
}

TEST(AllowedCollisionMatrix, DefaultsCombineWithDisallowedStrongest) {
  // No setter stores UNDECIDED, so the combination rule is checked through a
  // matrix whose defaults are built in all stored variants.
  AllowedCollisionMatrix acm;
  EXPECT_FALSE(acm.getDefaultEntry("a", "b").has_value());
  acm.setDefaultEntry("a", true);
  EXPECT_EQ(acm.getDefaultEntry("a", "b"), kAllowed);
  EXPECT_EQ(acm.getDefaultEntry("b", "a"), kAllowed);
  acm.setDefaultEntry("b", true);
  EXPECT_EQ(acm.getDefaultEntry("a", "b"), kAllowed);
  acm.setDefaultEntry("b", false);
  EXPECT_EQ(acm.getDefaultEntry("a", "b"), kDisallowed);
  EXPECT_EQ(acm.getDefaultEntry("b", "a"), kDisallowed);
  acm.removeDefaultEntry(std::vector<std::string>{"a", "b", "never"});
  EXPECT_FALSE(acm.hasDefaultEntry("a"));
}

TEST(AllowedCollisionMatrix, ListSetters) {
  AllowedCollisionMatrix acm;
  acm.setEntry("a", std::vector<std::string>{"a", "b", "c"}, true);
  EXPECT_FALSE(acm.hasEntry("a", "a"));
  EXPECT_TRUE(acm.hasEntry("c", "a"));
  EXPECT_FALSE(acm.hasEntry("b", "c"));

  acm.setEntry(std::vector<std::string>{"x", "y"}, std::vector<std::string>{"y", "z"}, false);
  EXPECT_TRUE(acm.hasEntry("x", "y"));
  EXPECT_TRUE(acm.hasEntry("x", "z"));
  EXPECT_TRUE(acm.hasEntry("y", "z"));
  EXPECT_FALSE(acm.hasEntry("y", "y"));

  acm.setEntry(true);  // overwrites, adds nothing
  EXPECT_EQ(acm.getEntry("z", "x"), kAllowed);
  EXPECT_FALSE(acm.hasEntry("b", "c"));

  acm.setEntry("a", "a", false);  // a self entry is stored like any pair
  EXPECT_EQ(acm.getEntry("a", "a"), kDisallowed);
}

TEST(AllowedCollisionMatrix, SingleNameSetterPairsWithExistingRowsOnly) {
  AllowedCollisionMatrix empty;
  empty.setEntry("a", true);
  EXPECT_FALSE(empty.hasEntry("a"));

  AllowedCollisionMatrix self_only;
  self_only.setEntry("a", "a", true);
  self_only.setEntry("a", false);
  EXPECT_EQ(self_only.getEntry("a", "a"), kAllowed);

  AllowedCollisionMatrix acm;
  acm.setEntry("a", "b", false);
  acm.setEntry(std::vector<std::string>{"n", "m"}, true);
  EXPECT_EQ(acm.getEntry("n", "a"), kAllowed);
  EXPECT_EQ(acm.getEntry("n", "b"), kAllowed);
  EXPECT_FALSE(acm.hasEntry("n", "n"));
  // m comes later and also meets the row that n created.
  EXPECT_EQ(acm.getEntry("m", "n"), kAllowed);
  EXPECT_EQ(acm.getEntry("a", "b"), kDisallowed);
}

TEST(AllowedCollisionMatrix, RemovalDropsRowsItEmpties) {
  AllowedCollisionMatrix acm;
  acm.setEntry("a", "b", true);
  acm.setEntry("b", "c", true);
  acm.removeEntry("a", "b");
  EXPECT_FALSE(acm.hasEntry("a"));
  EXPECT_TRUE(acm.hasEntry("b"));

  acm.setEntry("a", "b", true);
  acm.setEntry("d", "d", true);
  acm.removeEntry("d", "d");
  EXPECT_FALSE(acm.hasEntry("d"));
  acm.removeEntry("b");
  EXPECT_FALSE(acm.hasEntry("a"));
  EXPECT_FALSE(acm.hasEntry("b"));
  EXPECT_FALSE(acm.hasEntry("c"));

  acm.setEntry(std::vector<std::string>{"p", "q"}, std::vector<std::string>{"r", "s"}, true);
  acm.removeEntry(std::vector<std::string>{}, std::vector<std::string>{"r"});
  EXPECT_TRUE(acm.hasEntry("p", "r"));
  acm.removeEntry(std::vector<std::string>{"p"}, std::vector<std::string>{"r", "s"});
  EXPECT_FALSE(acm.hasEntry("p"));
  acm.removeEntry("q", std::vector<std::string>{"q", "r"});
  EXPECT_FALSE(acm.hasEntry("q", "r"));
  EXPECT_TRUE(acm.hasEntry("q", "s"));
  acm.removeEntry(std::vector<std::string>{"s"});
  EXPECT_TRUE(acm.getAllEntryNames().empty());
}

TEST(AllowedCollisionMatrix, RemovingANameKeepsRowsThatWereAlreadyEmpty) {
  AllowedCollisionMatrix acm;
  acm.setEntry("a", "b", true);
  acm.setEntry("c", "c", true);
  acm.removeEntry("c", "x");  // touches nothing
  acm.removeEntry("b");
  EXPECT_FALSE(acm.hasEntry("a"));
  EXPECT_TRUE(acm.hasEntry("c", "c"));
}

TEST(AllowedCollisionMatrix, EntryNamesAreSortedAndUnique) {
  AllowedCollisionMatrix acm;
  acm.setEntry("b", "a", true);
  acm.setDefaultEntry("B", false);
  acm.setDefaultEntry("a", false);
  EXPECT_EQ(acm.getAllEntryNames(), (std::vector<std::string>{"B", "a", "b"}));
  acm.clear();
  EXPECT_TRUE(acm.getAllEntryNames().empty());
}

TEST(AllowedCollisionMatrix, PrintLayout) {
  AllowedCollisionMatrix acm;
  EXPECT_EQ(printed(acm), std::string(15, ' ') + "\n" + std::string(15, ' ') + "\n");

  acm.setEntry("a", "b", true);
  const std::string expected = std::string(21, ' ') + "\n" +        //
                               std::string(15, ' ') + "  0  1\n" +  //
                               "    a  0 | - |   -  1\n"
                               "    b  1 | - |   1  -\n";
  EXPECT_EQ(printed(acm), expected);

  // A long name widens the name column, defaults and self entries show.
  AllowedCollisionMatrix wide;
  wide.setEntry("link_long", "link_long", false);
  wide.setDefaultEntry("x", true);
  const std::string wide_expected = std::string(26, ' ') + "\n" +  //
                                    std::string(20, ' ') + "  0  1\n" +
                                    " link_long  0 | - |   0  1\n"
                                    "         x  1 | 1 |   1  1\n";
  EXPECT_EQ(printed(wide), wide_expected);
}

TEST(AllowedCollisionMatrix, PrintIndexDigitsFollowTheCount) {
  // 99 names fit two digits, 100 need three although the largest index is 99.
  for (const auto& [count, last_index] : {std::pair<int, std::string>{99, "98"}, {100, " 99"}}) {
    const size_t digits = last_index.size();
    AllowedCollisionMatrix acm;
    for (int i = 0; i < count; ++i) acm.setDefaultEntry("n" + std::to_string(1000 + i), true);
    std::istringstream text(printed(acm));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), digits + static_cast<size_t>(count));
    const size_t indent = 6 + digits + 8;  // name width 6 for "n1000"
    EXPECT_EQ(lines[0].size(), indent + 3 * static_cast<size_t>(count));
    std::string read_down;
    for (size_t d = 0; d < digits; ++d) read_down += lines[d].back();
    EXPECT_EQ(read_down, last_index);
    EXPECT_EQ(lines[digits].substr(0, indent + 3),
              " n1000" + std::string(digits, ' ') + "0 | 1 |   1");
  }
}

}  // namespace
