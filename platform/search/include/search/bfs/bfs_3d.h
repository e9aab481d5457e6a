#pragma once

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace dova {

// Breadth-first search over a 3D grid of cells, from one or several goal
// cells, in steps of the 26-neighbourhood (faces, edges and corners, each
// step costing 1): a cell's distance is the least number of such steps to the
// nearest goal through cells that are not walls, i.e. the Chebyshev length of
// the shortest free route. The grid is held with a one-cell border of walls,
// so the cell counts read back are count + 2 and a cell (x, y, z) is inside
// when 0 <= x < getDimX() - 2 (likewise y, z).
//
// Attractors (recorded when track_attractors is set before a run) are the
// free cells where shortest routes bend around obstacles: a cell that touches
// a wall (26-neighbourhood, the border not counted), was reached from a cell
// that touches a wall too, and was reached in a different direction than that
// cell was. getForwardRolloutAttractors follows one shortest route from a
// cell down to a goal (preferring to keep its direction) and returns the bends
// of that route at cells touching a wall. Both give the waypoints around which
// routes to the goal must turn, from which multi-graph roots are seeded.
//
// The list form of run searches on a thread owned by the object; the next
// run, setWall and the destructor join it. getDistance may be called from
// other threads meanwhile: a distance, once known, never changes during a
// search, and a cell not reached yet makes the reader wait until it is reached
// or the search ends.
//
// runLazily seeds the same search and leaves it to the readers: getDistance
// carries it on (on the reader's thread, one reader at a time) just until
// the cell asked for is reached, so a search that only looks near its start
// never pays for the far side of the grid. Distances are those of a full
// run; anything that needs the whole field (the attractors) finishes it.
class BFS_3D {
 public:
  struct Cell {
    int x;
    int y;
    int z;
    bool operator==(const Cell& o) const { return x == o.x && y == o.y && z == o.z; }
  };

  static constexpr int kUnreachable = INT_MAX;  // unreachable and wall cells

  // Throws std::invalid_argument unless every count is at least 1.
  BFS_3D(int count_x, int count_y, int count_z);
  BFS_3D(const BFS_3D&) = delete;
  BFS_3D& operator=(const BFS_3D&) = delete;
  ~BFS_3D();

  int getDimX() const { return dim_x_; }  // count + 2
  int getDimY() const { return dim_y_; }
  int getDimZ() const { return dim_z_; }

  // Throws std::out_of_range for a cell outside the grid. Distances of the
  // last search stay as they were except that the cell now reads as a wall.
  void setWall(int x, int y, int z);
  // False outside the grid.
  bool isWall(int x, int y, int z) const;

  // Searches from one goal cell on the calling thread. A goal that is a wall
  // still spreads to its free neighbours but reads as a wall itself. Throws
  // std::out_of_range for a cell outside the grid (nothing changes then).
  void run(int x, int y, int z);
  // As run(x, y, z), the search carried on by getDistance as it needs.
  void runLazily(int x, int y, int z);
  // As runLazily(x, y, z), the listed wall cells searched as free cells by
  // this search alone: they keep their walls for the next one.
  void runLazily(int x, int y, int z, const std::vector<Cell>& passable);
  // Every listed cell is a goal; the search runs on the object's thread.
  void run(const std::vector<Cell>& goals);
  template <class C>
  void run(const std::vector<C>& goals) {
    std::vector<Cell> cells;
    cells.reserve(goals.size());
    for (const C& c : goals) cells.push_back(Cell{c.x, c.y, c.z});
    run(cells);
  }
  // Runs the queued search to its end on the calling thread (joining a
  // threaded one first, finishing a lazy one); the list form of run runs the
  // same on its thread.
  void search();
  bool isRunning() const { return running_.load(std::memory_order_acquire); }
  // Blocks until a threaded search has finished.
  void waitForSearch() const;

  // Steps to the nearest goal; kUnreachable for walls, unreachable cells,
  // cells outside the grid, and before any search.
  int getDistance(int x, int y, int z) const;

  // Attractors of the last search (empty unless it tracked them); waits for
  // a running search to end.
  std::vector<Cell> getAttractors() const;
  std::vector<Cell> getForwardRolloutAttractors(int x, int y, int z) const;

  bool track_attractors = false;

 private:
  static constexpr std::uint8_t kNoDir = 255;

  bool inside(int x, int y, int z) const {
    return x >= 0 && y >= 0 && z >= 0 && x < dim_x_ - 2 && y < dim_y_ - 2 && z < dim_z_ - 2;
  }
  std::size_t index(int x, int y, int z) const {
    return static_cast<std::size_t>(x + 1) +
           static_cast<std::size_t>(dim_x_) *
               (static_cast<std::size_t>(y + 1) + static_cast<std::size_t>(dim_y_) * (z + 1));
  }
  Cell cellOf(std::size_t idx) const;
  bool touchesWall(std::size_t idx) const;
  static constexpr std::size_t kWholeGrid = static_cast<std::size_t>(-1);

  void join();
  void seed(const std::vector<Cell>& goals, const std::vector<Cell>& passable = {});
  void notifyReaders();
  void searchLoop();
  // Expands queued cells until cell `stop` has its distance (kWholeGrid:
  // until the queue is empty). One caller at a time.
  void advance(std::size_t stop);
  // Carries a lazy search on until `stop` is reached; const for readers.
  void advanceLazily(std::size_t stop) const;

  int dim_x_, dim_y_, dim_z_;
  std::size_t size_;
  std::vector<std::uint8_t> walls_;           // 0 free, 1 wall, 2 border
  std::unique_ptr<std::atomic<int>[]> dist_;  // -1 not reached yet
  std::vector<std::int32_t> queue_;           // every cell enters at most once
  std::size_t head_ = 0, tail_ = 0;
  int level_ = 0;  // distance of the cells before level_end_
  std::size_t level_end_ = 0;
  std::atomic<bool> lazy_{false};  // a lazy search has cells left to expand
  mutable std::mutex advance_mutex_;
  std::ptrdiff_t offsets_[26];
  std::vector<std::uint8_t> parent_dir_;  // only while tracking
  std::vector<Cell> attractors_;
  bool tracking_ = false;

  std::thread thread_;
  std::atomic<bool> running_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  mutable std::atomic<int> waiters_{0};
};

}  // namespace dova
