/*
 * Computes breadth-first step counts from one or more goal cells over a 3D grid in which all 26
 * neighbours are one step away. seed resets the distances and fills the queue, and advance expands
 * it: in the calling thread, in a background thread, or lazily, only as far as getDistance asks.
 * In dist_, -1 marks a free cell not reached yet. Distances are atomic and final once written, so
 * readers can use them while the search is still running.
 */
#include "search/bfs/bfs_3d.h"

#include <stdexcept>
#include <string>

namespace dova {
namespace {

std::string cellText(int x, int y, int z) {
  return "(" + std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(z) + ")";
}

}  // namespace

BFS_3D::BFS_3D(int count_x, int count_y, int count_z) {
  if (count_x < 1 || count_y < 1 || count_z < 1) {
    throw std::invalid_argument("BFS_3D: cell counts must be at least 1, got " +
                                cellText(count_x, count_y, count_z));
  }
  // One border layer on each side lets neighbours be reached by plain index offsets without range
  // checks. A 10 x 10 x 10 grid is stored as 12 x 12 x 12 = 1728 cells.
  dim_x_ = count_x + 2;
  dim_y_ = count_y + 2;
  dim_z_ = count_z + 2;
  size_ = static_cast<std::size_t>(dim_x_) * dim_y_ * dim_z_;
  // Queue entries are 32-bit indices, so the padded grid must fit that range.
  if (size_ > static_cast<std::size_t>(INT32_MAX)) {
    throw std::invalid_argument("BFS_3D: grid of " + cellText(count_x, count_y, count_z) +
                                " cells is too large");
  }
  walls_.assign(size_, 0);
  for (int z = 0; z < dim_z_; ++z) {
    for (int y = 0; y < dim_y_; ++y) {
      for (int x = 0; x < dim_x_; ++x) {
        if (x == 0 || y == 0 || z == 0 || x == dim_x_ - 1 || y == dim_y_ - 1 || z == dim_z_ - 1) {
          // The border is marked 2 and walls set by the user 1, so isWall and touchesWall do not
          // count the border as a wall.
          walls_[x +
                 static_cast<std::size_t>(dim_x_) * (y + static_cast<std::size_t>(dim_y_) * z)] = 2;
        }
      }
    }
  }
  dist_.reset(new std::atomic<int>[size_]);
  for (std::size_t i = 0; i < size_; ++i) dist_[i].store(kUnreachable, std::memory_order_relaxed);
  // A cell enters the queue at most once per search, so size_ entries are enough and the queue
  // never wraps.
  queue_.resize(size_);
  // Neighbour order: z, then y, then x slowest to fastest, centre skipped.
  int k = 0;
  for (int dz = -1; dz <= 1; ++dz) {
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        if (dx == 0 && dy == 0 && dz == 0) continue;
        // With dim_x_ and dim_y_ of 12, the neighbour at dx = 1, dy = 0, dz = 1 lies 1 + 144 = 145
        // entries away.
        offsets_[k++] = dx + static_cast<std::ptrdiff_t>(dim_x_) *
                                 (dy + static_cast<std::ptrdiff_t>(dim_y_) * dz);
      }
    }
  }
}

BFS_3D::~BFS_3D() { join(); }

void BFS_3D::join() {
  if (thread_.joinable()) thread_.join();
  // A lazy search of the old walls or goals is dropped, not finished.
  lazy_.store(false, std::memory_order_release);
}

void BFS_3D::waitForSearch() const {
  // The quick return avoids the mutex when no threaded search is running.
  if (!running_.load(std::memory_order_acquire)) return;
  std::unique_lock<std::mutex> lock(mutex_);
  waiters_.fetch_add(1);
  cv_.wait(lock, [this] { return !running_.load(std::memory_order_acquire); });
  waiters_.fetch_sub(1);
}

BFS_3D::Cell BFS_3D::cellOf(std::size_t idx) const {
  const int x = static_cast<int>(idx % dim_x_);
  const int y = static_cast<int>((idx / dim_x_) % dim_y_);
  const int z = static_cast<int>(idx / (static_cast<std::size_t>(dim_x_) * dim_y_));
  // Removes the border shift. With dimensions of 12, index 157 has padded coordinates (1, 1, 1)
  // and is therefore cell (0, 0, 0).
  return Cell{x - 1, y - 1, z - 1};
}

bool BFS_3D::touchesWall(std::size_t idx) const {
  // The index must belong to an inner cell; from a border cell the offsets could leave the array.
  for (std::ptrdiff_t off : offsets_) {
    if (walls_[idx + off] == 1) return true;
  }
  return false;
}

void BFS_3D::setWall(int x, int y, int z) {
  if (!inside(x, y, z)) {
    throw std::out_of_range("BFS_3D::setWall: cell " + cellText(x, y, z) +
                            " is outside the grid of " +
                            cellText(dim_x_ - 2, dim_y_ - 2, dim_z_ - 2) + " cells");
  }
  // The last search's distances stay: a lazy one is finished first.
  if (lazy_.load(std::memory_order_acquire)) advanceLazily(kWholeGrid);
  join();
  const std::size_t i = index(x, y, z);
  walls_[i] = 1;
  // Only this cell's distance changes. The others still describe the grid before the wall until
  // the next run.
  dist_[i].store(kUnreachable, std::memory_order_relaxed);
}

bool BFS_3D::isWall(int x, int y, int z) const {
  return inside(x, y, z) && walls_[index(x, y, z)] == 1;
}

void BFS_3D::seed(const std::vector<Cell>& goals, const std::vector<Cell>& passable) {
  // All cells are checked before the old search is joined or any distance is reset, so a bad cell
  // leaves the previous results usable.
  for (const auto* cells : {&goals, &passable}) {
    for (const Cell& c : *cells) {
      if (!inside(c.x, c.y, c.z)) {
        throw std::out_of_range("BFS_3D::run: " +
                                std::string(cells == &goals ? "goal" : "passable") + " cell " +
                                cellText(c.x, c.y, c.z) + " is outside the grid of " +
                                cellText(dim_x_ - 2, dim_y_ - 2, dim_z_ - 2) + " cells");
      }
    }
  }
  join();
  for (std::size_t i = 0; i < size_; ++i) {
    dist_[i].store(walls_[i] ? kUnreachable : -1, std::memory_order_relaxed);
  }
  // Not yet reached, as a free cell reads: the walls themselves stay.
  for (const Cell& c : passable) dist_[index(c.x, c.y, c.z)].store(-1, std::memory_order_relaxed);
  tracking_ = track_attractors;
  attractors_.clear();
  if (tracking_)
    parent_dir_.assign(size_, kNoDir);
  else
    parent_dir_.clear();
  head_ = tail_ = 0;
  level_ = 0;
  for (const Cell& c : goals) {
    const std::size_t i = index(c.x, c.y, c.z);
    // A goal on a free or passable cell gets distance 0, which also reveals duplicates. A goal
    // inside a wall keeps kUnreachable although the search starts from it, so duplicates have to
    // be looked for in the queue.
    if (dist_[i].load(std::memory_order_relaxed) != kUnreachable) {
      if (dist_[i].load(std::memory_order_relaxed) == 0) continue;  // listed twice
      dist_[i].store(0, std::memory_order_relaxed);
    } else {
      bool queued = false;
      for (std::size_t q = 0; q < tail_ && !queued; ++q)
        queued = queue_[q] == static_cast<std::int32_t>(i);
      if (queued) continue;
    }
    queue_[tail_++] = static_cast<std::int32_t>(i);
  }
  // The goals form level 0; level_end_ marks where the next level begins in the queue.
  level_end_ = tail_;
}

void BFS_3D::run(int x, int y, int z) {
  seed({Cell{x, y, z}});
  searchLoop();
}

void BFS_3D::runLazily(int x, int y, int z) { runLazily(x, y, z, {}); }

void BFS_3D::runLazily(int x, int y, int z, const std::vector<Cell>& passable) {
  seed({Cell{x, y, z}}, passable);
  // Nothing is expanded yet; later getDistance calls do the work on demand.
  lazy_.store(head_ < tail_, std::memory_order_release);
}

void BFS_3D::run(const std::vector<Cell>& goals) {
  seed(goals);
  // Set before the thread starts, so a reader that calls right after run waits instead of taking
  // an unreached cell for unreachable.
  running_.store(true, std::memory_order_release);
  thread_ = std::thread(&BFS_3D::searchLoop, this);
}

void BFS_3D::notifyReaders() {
  // Pairs with the fence in getDistance: either the reader sees the new
  // distances, or this thread sees the reader waiting.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (waiters_.load(std::memory_order_relaxed) > 0) {
    { std::lock_guard<std::mutex> lock(mutex_); }
    // Taking and releasing the mutex first ensures that a reader which has just tested its
    // condition is really waiting before this wake-up is sent.
    cv_.notify_all();
  }
}

void BFS_3D::search() {
  if (lazy_.load(std::memory_order_acquire)) {
    advanceLazily(kWholeGrid);
    return;
  }
  // A threaded search in progress finishes the queue itself.
  join();
  // If a threaded search has just been joined, the queue is empty and this expands nothing.
  searchLoop();
}

void BFS_3D::searchLoop() {
  running_.store(true, std::memory_order_release);
  advance(kWholeGrid);
  {
    // Clearing the flag under the mutex keeps a reader from missing the wake-up between testing
    // its condition and going to sleep.
    std::lock_guard<std::mutex> lock(mutex_);
    running_.store(false, std::memory_order_release);
  }
  cv_.notify_all();
}

void BFS_3D::advanceLazily(std::size_t stop) const {
  std::lock_guard<std::mutex> lock(advance_mutex_);
  // Checked again under the lock, because another reader may have finished the search in the
  // meantime.
  if (!lazy_.load(std::memory_order_acquire)) return;
  // Readers only ever see a distance once it is final; the search state
  // itself is the object's, carried on for them under the lock.
  auto& self = const_cast<BFS_3D&>(*this);
  self.advance(stop);
  if (head_ == tail_) self.lazy_.store(false, std::memory_order_release);
}

void BFS_3D::advance(std::size_t stop) {
  std::atomic<int>* dist = dist_.get();
  while (head_ < tail_) {
    // Tested before a cell is taken off the queue, so the search can resume at the same cell in a
    // later call.
    if (stop != kWholeGrid && dist[stop].load(std::memory_order_relaxed) >= 0) return;
    // All cells of the current level have been expanded, and everything queued since belongs to
    // the next one. From one goal in open space, level 1 covers queue entries 1 to 26 and
    // level_end_ becomes 27.
    if (head_ == level_end_) {
      ++level_;
      level_end_ = tail_;
      if (running_.load(std::memory_order_relaxed)) notifyReaders();
    }
    const std::size_t cur = static_cast<std::size_t>(queue_[head_++]);
    const int next = level_ + 1;
    for (int k = 0; k < 26; ++k) {
      const std::size_t n = cur + offsets_[k];
      if (dist[n].load(std::memory_order_relaxed) != -1) continue;
      // The first value written is the shortest, since cells are expanded in order of distance.
      // The release store pairs with the acquire loads of readers.
      dist[n].store(next, std::memory_order_release);
      queue_[tail_++] = static_cast<std::int32_t>(n);
      if (tracking_) {
        parent_dir_[n] = static_cast<std::uint8_t>(k);
        const std::uint8_t pd = parent_dir_[cur];
        // An attractor is recorded where the search changes direction along a wall: the step to n
        // differs from the step that reached cur, and both cells touch a wall. Goal cells have no
        // incoming direction and start none.
        if (pd != kNoDir && pd != k && touchesWall(n) && touchesWall(cur)) {
          attractors_.push_back(cellOf(n));
        }
      }
    }
  }
}

int BFS_3D::getDistance(int x, int y, int z) const {
  // The border layer is accepted as well: for 10 cells, x may run from -1 to 10.
  if (x < -1 || y < -1 || z < -1 || x > dim_x_ - 2 || y > dim_y_ - 2 || z > dim_z_ - 2) {
    return kUnreachable;
  }
  const std::size_t i = index(x, y, z);
  int v = dist_[i].load(std::memory_order_acquire);
  if (v >= 0) return v;
  if (lazy_.load(std::memory_order_acquire)) {
    advanceLazily(i);
  } else if (running_.load(std::memory_order_acquire)) {
    std::unique_lock<std::mutex> lock(mutex_);
    waiters_.fetch_add(1);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // Wakes as soon as this cell has its distance, or when the search ends without reaching it.
    cv_.wait(lock, [&] {
      return dist_[i].load(std::memory_order_acquire) >= 0 ||
             !running_.load(std::memory_order_acquire);
    });
    waiters_.fetch_sub(1);
  }
  v = dist_[i].load(std::memory_order_acquire);
  // A cell still at -1 after the search is not connected to any goal.
  return v >= 0 ? v : kUnreachable;
}

std::vector<BFS_3D::Cell> BFS_3D::getAttractors() const {
  waitForSearch();
  // Attractors are only complete once the whole grid is searched, so a lazy search is finished
  // here. Without one, the call does nothing.
  advanceLazily(kWholeGrid);
  return attractors_;
}

std::vector<BFS_3D::Cell> BFS_3D::getForwardRolloutAttractors(int x, int y, int z) const {
  std::vector<Cell> out;
  if (!inside(x, y, z)) return out;
  int d = getDistance(x, y, z);  // waits until the cell's distance is known
  if (d == kUnreachable) return out;
  // Every cell closer to the goals than a known cell is known as well.
  std::size_t cur = index(x, y, z);
  int prev_dir = -1;
  while (d > 0) {
    int chosen = -1;
    // Going straight on is preferred among equally short steps, so a turn appears only where the
    // old direction no longer leads closer.
    if (prev_dir >= 0 && dist_[cur + offsets_[prev_dir]].load(std::memory_order_acquire) == d - 1) {
      chosen = prev_dir;
    } else {
      // When a new direction is needed, ties go to the first match in the order of offsets_, which
      // makes the route repeatable.
      for (int k = 0; k < 26; ++k) {
        if (dist_[cur + offsets_[k]].load(std::memory_order_acquire) == d - 1) {
          chosen = k;
          break;
        }
      }
    }
    if (chosen < 0) break;  // cannot happen for a finished distance field
    // The recorded cell is the one where the route turns, and only if it touches a wall. The first
    // step has no earlier direction and records nothing.
    if (prev_dir >= 0 && chosen != prev_dir && touchesWall(cur)) out.push_back(cellOf(cur));
    prev_dir = chosen;
    cur += offsets_[chosen];
    --d;
  }
  return out;
}

}  // namespace dova
