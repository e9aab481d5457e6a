#include "search/bfs/bfs_3d.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <queue>
#include <random>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using dova::BFS_3D;

// Reference breadth-first search over the 26-neighbourhood.
struct Reference {
  int nx, ny, nz;
  std::vector<char> wall;
  std::vector<int> dist;

  Reference(int x, int y, int z)
      : nx(x), ny(y), nz(z), wall(x * y * z, 0), dist(x * y * z, INT_MAX) {}
  int at(int x, int y, int z) const { return x + nx * (y + ny * z); }

  void run(const std::vector<std::array<int, 3>>& goals) {
    std::fill(dist.begin(), dist.end(), INT_MAX);
    std::vector<int> d(dist.size(), -1);
    std::queue<std::array<int, 3>> q;
    for (const auto& g : goals) {
      d[at(g[0], g[1], g[2])] = 0;
      q.push(g);
    }
    while (!q.empty()) {
      auto c = q.front();
      q.pop();
      for (int dz = -1; dz <= 1; ++dz)
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            int x = c[0] + dx, y = c[1] + dy, z = c[2] + dz;
            if (x < 0 || y < 0 || z < 0 || x >= nx || y >= ny || z >= nz) continue;
            if (wall[at(x, y, z)] || d[at(x, y, z)] >= 0) continue;
            d[at(x, y, z)] = d[at(c[0], c[1], c[2])] + 1;
            q.push({x, y, z});
          }
    }
    for (std::size_t i = 0; i < d.size(); ++i) dist[i] = (wall[i] || d[i] < 0) ? INT_MAX : d[i];
  }
};

void addRandomWalls(BFS_3D& bfs, Reference& ref, double density, unsigned seed) {
  std::mt19937 rng(seed);
  std::bernoulli_distribution w(density);
  for (int z = 0; z < ref.nz; ++z)
    for (int y = 0; y < ref.ny; ++y)
      for (int x = 0; x < ref.nx; ++x)
        if (w(rng)) {
          bfs.setWall(x, y, z);
          ref.wall[ref.at(x, y, z)] = 1;
        }
}

void expectSameDistances(const BFS_3D& bfs, const Reference& ref) {
  for (int z = 0; z < ref.nz; ++z)
    for (int y = 0; y < ref.ny; ++y)
      for (int x = 0; x < ref.nx; ++x)
        ASSERT_EQ(bfs.getDistance(x, y, z), ref.dist[ref.at(x, y, z)]) << x << " " << y << " " << z;
}

TEST(BFS3DTest, CountsAreHeldWithTheBorder) {
  BFS_3D bfs(4, 5, 6);
  EXPECT_EQ(bfs.getDimX(), 6);
  EXPECT_EQ(bfs.getDimY(), 7);
  EXPECT_EQ(bfs.getDimZ(), 8);
  EXPECT_FALSE(bfs.isWall(0, 0, 0));
  EXPECT_EQ(bfs.getDistance(1, 1, 1), INT_MAX);  // nothing searched yet
  EXPECT_THROW(BFS_3D(0, 1, 1), std::invalid_argument);
}

TEST(BFS3DTest, MatchesBruteForceWithWalls) {
  for (unsigned seed = 1; seed <= 3; ++seed) {
    BFS_3D bfs(17, 13, 9);
    Reference ref(17, 13, 9);
    addRandomWalls(bfs, ref, 0.3, seed);
    const std::array<int, 3> goal{8, 6, 4};
    bfs.run(goal[0], goal[1], goal[2]);
    ref.run({goal});
    if (ref.wall[ref.at(8, 6, 4)]) ref.dist[ref.at(8, 6, 4)] = INT_MAX;
    expectSameDistances(bfs, ref);
  }
}

TEST(BFS3DTest, WallsAndEnclosedCellsAreUnreachable) {
  BFS_3D bfs(5, 5, 1);
  // A ring around (3, 3, 0) in the plane.
  for (int x = 2; x <= 4; ++x)
    for (int y = 2; y <= 4; ++y)
      if (x != 3 || y != 3) bfs.setWall(x, y, 0);
  bfs.run(0, 0, 0);
  EXPECT_TRUE(bfs.isWall(2, 2, 0));
  EXPECT_EQ(bfs.getDistance(2, 2, 0), INT_MAX);
  EXPECT_EQ(bfs.getDistance(3, 3, 0), INT_MAX);
  EXPECT_EQ(bfs.getDistance(1, 1, 0), 1);  // diagonal step
  EXPECT_EQ(bfs.getDistance(4, 1, 0), 4);
  // Outside the grid: unreachable, no wall, and setWall refuses.
  EXPECT_EQ(bfs.getDistance(-1, 0, 0), INT_MAX);
  EXPECT_EQ(bfs.getDistance(100, 0, 0), INT_MAX);
  EXPECT_FALSE(bfs.isWall(5, 0, 0));
  EXPECT_THROW(bfs.setWall(5, 0, 0), std::out_of_range);
  EXPECT_THROW(bfs.run(0, -1, 0), std::out_of_range);
  EXPECT_EQ(bfs.getDistance(4, 1, 0), 4);  // the failed run changed nothing
}

TEST(BFS3DTest, PlanarDistancesAreChebyshev) {
  BFS_3D bfs(20, 20, 1);
  bfs.run(2, 3, 0);
  EXPECT_EQ(bfs.getDistance(2, 3, 0), 0);
  EXPECT_EQ(bfs.getDistance(9, 5, 0), 7);
  EXPECT_EQ(bfs.getDistance(0, 19, 0), 16);
}

TEST(BFS3DTest, WallGoalSpreadsButReadsAsWall) {
  BFS_3D bfs(5, 5, 5);
  bfs.setWall(2, 2, 2);
  bfs.run(2, 2, 2);
  EXPECT_EQ(bfs.getDistance(2, 2, 2), INT_MAX);
  EXPECT_EQ(bfs.getDistance(3, 3, 3), 1);
  EXPECT_EQ(bfs.getDistance(0, 0, 0), 2);
}

// Walls a search passes through as free cells: a goal sealed in walls gets
// its distances through them, and the next search sees the walls again.
TEST(BFS3DTest, PassableWallsCountForOneSearchOnly) {
  const int n = 12;
  BFS_3D bfs(n, n, n);
  Reference ref(n, n, n);
  for (int z = 3; z <= 7; ++z)
    for (int y = 3; y <= 7; ++y)
      for (int x = 3; x <= 7; ++x) {
        bfs.setWall(x, y, z);
        ref.wall[ref.at(x, y, z)] = 1;
      }
  bfs.runLazily(5, 5, 5);
  EXPECT_EQ(bfs.getDistance(0, 0, 0), INT_MAX);
  std::vector<BFS_3D::Cell> open;
  for (int z = 4; z <= 6; ++z)
    for (int y = 4; y <= 6; ++y)
      for (int x = 4; x <= 7; ++x) open.push_back({x, y, z});  // out through the +x face
  bfs.runLazily(5, 5, 5, open);
  Reference opened = ref;
  for (const auto& c : open) opened.wall[opened.at(c.x, c.y, c.z)] = 0;
  opened.run({{5, 5, 5}});
  expectSameDistances(bfs, opened);
  EXPECT_EQ(bfs.getDistance(5, 5, 5), 0);
  EXPECT_LT(bfs.getDistance(0, 0, 0), INT_MAX);
  EXPECT_TRUE(bfs.isWall(5, 5, 5));
  ref.run({{0, 0, 0}});
  bfs.runLazily(0, 0, 0);
  expectSameDistances(bfs, ref);
  EXPECT_THROW(bfs.runLazily(0, 0, 0, {{n, 0, 0}}), std::out_of_range);
}

TEST(BFS3DTest, ThreadedMultiGoalSearchReadsFinalValuesWhileRunning) {
  const int n = 100;
  Reference ref(n, n, n);
  std::mt19937 rng(7);
  std::bernoulli_distribution w(0.2);
  for (auto& c : ref.wall) c = w(rng);
  std::vector<BFS_3D::Cell> goals{{0, 0, 0}, {99, 99, 99}, {50, 10, 70}, {50, 10, 70}};
  for (const auto& g : goals) ref.wall[ref.at(g.x, g.y, g.z)] = 0;
  BFS_3D clean(n, n, n);
  for (int z = 0; z < n; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x)
        if (ref.wall[ref.at(x, y, z)]) clean.setWall(x, y, z);
  ref.run({{0, 0, 0}, {99, 99, 99}, {50, 10, 70}});

  clean.run(goals);
  // Read far and near cells immediately: each read is already final.
  const std::vector<std::array<int, 3>> probes{{50, 50, 50}, {0, 1, 0}, {98, 2, 40}, {51, 10, 70}};
  for (const auto& p : probes) {
    EXPECT_EQ(clean.getDistance(p[0], p[1], p[2]), ref.dist[ref.at(p[0], p[1], p[2])]);
  }
  clean.waitForSearch();
  EXPECT_FALSE(clean.isRunning());
  expectSameDistances(clean, ref);

  // A second threaded run joins the first; destroying a running search joins it too.
  clean.run(std::vector<BFS_3D::Cell>{{5, 5, 5}});
  clean.run(std::vector<BFS_3D::Cell>{{10, 10, 10}});
  EXPECT_EQ(clean.getDistance(10, 10, 10), ref.wall[ref.at(10, 10, 10)] ? INT_MAX : 0);
  auto dropped = std::make_unique<BFS_3D>(n, n, n);
  dropped->run(std::vector<BFS_3D::Cell>{{1, 1, 1}});
  dropped.reset();
}

// A lazy search answers what a full one does, whatever the order of the
// reads and from however many threads; it expands only as far as the reads
// need, and what needs the whole field (attractors, a new wall) finishes it.
TEST(BFS3DTest, LazySearchReadsTheFullSearchesDistances) {
  const int n = 40;
  BFS_3D lazy(n, n, n);
  Reference ref(n, n, n);
  addRandomWalls(lazy, ref, 0.25, 4);
  ref.wall[ref.at(20, 20, 20)] = 0;
  BFS_3D full(n, n, n);
  for (int z = 0; z < n; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x)
        if (ref.wall[ref.at(x, y, z)]) full.setWall(x, y, z);
  ref.run({{20, 20, 20}});
  lazy.track_attractors = full.track_attractors = true;
  full.run(20, 20, 20);
  lazy.runLazily(20, 20, 20);

  EXPECT_EQ(lazy.getDistance(21, 20, 20), ref.dist[ref.at(21, 20, 20)]);
  std::vector<std::thread> readers;
  for (unsigned t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      std::mt19937 rng(t);
      std::uniform_int_distribution<int> c(0, n - 1);
      for (int k = 0; k < 2000; ++k) {
        const int x = c(rng), y = c(rng), z = c(rng);
        ASSERT_EQ(lazy.getDistance(x, y, z), ref.dist[ref.at(x, y, z)])
            << x << " " << y << " " << z;
      }
    });
  }
  for (auto& r : readers) r.join();
  expectSameDistances(lazy, ref);
  auto sorted = [](std::vector<BFS_3D::Cell> cells) {
    std::sort(cells.begin(), cells.end(), [](const auto& a, const auto& b) {
      return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z);
    });
    return cells;
  };
  EXPECT_EQ(sorted(lazy.getAttractors()), sorted(full.getAttractors()));

  // Attractors of a search no read has carried on, and a wall set after a
  // lazy run: the distances are the full search's, the wall reads as one.
  BFS_3D fresh(n, n, n);
  for (int z = 0; z < n; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x)
        if (ref.wall[ref.at(x, y, z)]) fresh.setWall(x, y, z);
  fresh.track_attractors = true;
  fresh.runLazily(20, 20, 20);
  EXPECT_EQ(sorted(fresh.getAttractors()), sorted(full.getAttractors()));
  fresh.runLazily(20, 20, 20);
  fresh.setWall(0, 0, 0);
  ref.dist[ref.at(0, 0, 0)] = INT_MAX;
  expectSameDistances(fresh, ref);
}

TEST(BFS3DTest, GoalListAcceptsAnyCellType) {
  struct GridCell {
    int x, y, z;
  };
  BFS_3D bfs(10, 10, 1);
  bfs.run(std::vector<GridCell>{{0, 0, 0}, {9, 9, 0}});
  EXPECT_EQ(bfs.getDistance(5, 5, 0), 4);
  EXPECT_THROW(bfs.run(std::vector<GridCell>{{0, 0, 1}}), std::out_of_range);
}

bool touchesWall(const BFS_3D& bfs, const BFS_3D::Cell& c) {
  for (int dz = -1; dz <= 1; ++dz)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if (bfs.isWall(c.x + dx, c.y + dy, c.z + dz)) return true;
  return false;
}

TEST(BFS3DTest, AttractorsMarkWhereRoutesBendAroundObstacles) {
  // A wall across the plane with one opening at x = 15; goal below, start above.
  BFS_3D bfs(20, 20, 1);
  for (int x = 0; x < 20; ++x)
    if (x != 15) bfs.setWall(x, 10, 0);
  bfs.track_attractors = true;
  bfs.run(2, 2, 0);
  const auto attractors = bfs.getAttractors();
  ASSERT_FALSE(attractors.empty());
  for (const auto& a : attractors) EXPECT_TRUE(touchesWall(bfs, a));

  const auto rollout = bfs.getForwardRolloutAttractors(2, 18, 0);
  ASSERT_FALSE(rollout.empty());
  // The route from the start must bend next to the opening.
  bool near_opening = false;
  for (const auto& a : rollout) {
    EXPECT_TRUE(touchesWall(bfs, a));
    near_opening |= std::abs(a.x - 15) <= 1 && std::abs(a.y - 10) <= 1;
  }
  EXPECT_TRUE(near_opening);
  EXPECT_TRUE(bfs.getForwardRolloutAttractors(2, 10, 0).empty());  // a wall
  EXPECT_TRUE(bfs.getForwardRolloutAttractors(-1, 0, 0).empty());

  // Without obstacles nothing bends at a wall; without tracking nothing is kept.
  BFS_3D open(20, 20, 1);
  open.track_attractors = true;
  open.run(2, 2, 0);
  EXPECT_TRUE(open.getAttractors().empty());
  EXPECT_TRUE(open.getForwardRolloutAttractors(19, 19, 0).empty());
  bfs.track_attractors = false;
  bfs.run(2, 2, 0);
  EXPECT_TRUE(bfs.getAttractors().empty());
}

}  // namespace
