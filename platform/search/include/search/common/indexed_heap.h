#pragma once

#include <cstddef>
#include <vector>

namespace qel {

// Binary min-heap of integer ids with decrease/increase-key. Ordered by
// (key, tie): the tie-break lets searches prefer deeper nodes (smaller h) among
// equal f. Positions are kept per id, so ids should be dense (registry ids).
// Storage is reused across clear(), so a search allocates only while it grows.
class IndexedHeap {
 public:
  struct Entry {
    double key;
    double tie;
    int id;
  };

  bool empty() const { return heap_.empty(); }
  std::size_t size() const { return heap_.size(); }
  const Entry& top() const { return heap_.front(); }
  double minKey() const { return heap_.front().key; }

  bool contains(int id) const {
    return id >= 0 && static_cast<std::size_t>(id) < pos_.size() && pos_[id] >= 0;
  }

  // Inserts id, or moves it to the new key when it is already queued.
  void push(int id, double key, double tie) {
    if (static_cast<std::size_t>(id) >= pos_.size()) {
      std::size_t n = pos_.size() < 1024 ? 1024 : pos_.size();
      while (n <= static_cast<std::size_t>(id)) n *= 2;
      pos_.resize(n, -1);
    }
    int p = pos_[id];
    if (p >= 0) {
      Entry& e = heap_[p];
      bool up = less(key, tie, e.key, e.tie);
      e.key = key;
      e.tie = tie;
      if (up)
        siftUp(p);
      else
        siftDown(p);
      return;
    }
    heap_.push_back(Entry{key, tie, id});
    pos_[id] = static_cast<int>(heap_.size()) - 1;
    siftUp(static_cast<int>(heap_.size()) - 1);
  }

  int pop() {
    int id = heap_.front().id;
    removeAt(0);
    return id;
  }

  void erase(int id) {
    if (contains(id)) removeAt(pos_[id]);
  }

  void clear() {
    for (const Entry& e : heap_) pos_[e.id] = -1;
    heap_.clear();
  }

  // Drops everything including the position table (after a registry reset).
  void reset() {
    heap_.clear();
    pos_.clear();
  }

  // Entries in heap order, for rebuilding keys in bulk.
  std::vector<Entry>& entries() { return heap_; }

  // Restores the heap order after entries() keys were rewritten.
  void rebuild() {
    for (int i = static_cast<int>(heap_.size()) / 2 - 1; i >= 0; --i) siftDown(i);
  }

 private:
  static bool less(double ka, double ta, double kb, double tb) {
    return ka < kb || (ka == kb && ta < tb);
  }
  bool less(int a, int b) const {
    return less(heap_[a].key, heap_[a].tie, heap_[b].key, heap_[b].tie);
  }

  void removeAt(int p) {
    pos_[heap_[p].id] = -1;
    int last = static_cast<int>(heap_.size()) - 1;
    if (p != last) {
      heap_[p] = heap_[last];
      pos_[heap_[p].id] = p;
      heap_.pop_back();
      if (p > 0 && less(p, (p - 1) / 2))
        siftUp(p);
      else
        siftDown(p);
    } else {
      heap_.pop_back();
    }
  }

  void siftUp(int p) {
    Entry e = heap_[p];
    while (p > 0) {
      int parent = (p - 1) / 2;
      if (!less(e.key, e.tie, heap_[parent].key, heap_[parent].tie)) break;
      heap_[p] = heap_[parent];
      pos_[heap_[p].id] = p;
      p = parent;
    }
    heap_[p] = e;
    pos_[e.id] = p;
  }

  void siftDown(int p) {
    const int n = static_cast<int>(heap_.size());
    Entry e = heap_[p];
    for (;;) {
      int c = 2 * p + 1;
      if (c >= n) break;
      if (c + 1 < n && less(c + 1, c)) ++c;
      if (!less(heap_[c].key, heap_[c].tie, e.key, e.tie)) break;
      heap_[p] = heap_[c];
      pos_[heap_[p].id] = p;
      p = c;
    }
    heap_[p] = e;
    pos_[e.id] = p;
  }

  std::vector<Entry> heap_;
  std::vector<int> pos_;
};

}  // namespace qel
