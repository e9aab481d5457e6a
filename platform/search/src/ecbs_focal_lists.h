#pragma once

// The lists of one ECBS low-level search: its states, OPEN by f, and FOCAL
// (the OPEN states with f within the bound of the smallest f) by
// accumulated subcost.

#include <limits>
#include <set>
#include <unordered_map>
#include <vector>

namespace qel {
namespace ecbs {

struct Node {
  double g = std::numeric_limits<double>::infinity();
  double h = 0.0;
  double f = std::numeric_limits<double>::infinity();
  double d = 0.0;      // subcost (conflicts) accumulated from the start
  double ahead = 0.0;  // estimated conflicts still to come
  bool ahead_known = false;
  int parent = -1;
  std::vector<int> via;          // intermediate ids of the sequence from the parent
  std::vector<double> via_cost;  // step costs of that sequence
  bool open = false;
  bool in_focal = false;
  bool closed = false;
};

struct OpenKey {
  double f;
  int id;
  bool operator<(const OpenKey& o) const { return f < o.f || (f == o.f && id < o.id); }
};

// By the conflicts expected in all (those so far and those ahead, 0 until
// estimated), then by the conflicts so far.
struct FocalKey {
  double expected;
  double d;
  double f;
  double g;
  int id;
  bool operator<(const FocalKey& o) const {
    if (expected != o.expected) return expected < o.expected;
    if (d != o.d) return d < o.d;
    if (f != o.f) return f < o.f;
    if (g != o.g) return g > o.g;  // deeper first among equals
    return id < o.id;
  }
};

struct FocalLists {
  // Empties the lists; the bound stays.
  void clear();
  // Empties the lists and takes the focal bound.
  void reset(double focal_bound);
  double fmin() const;
  static FocalKey focalKey(int id, const Node& n);
  void push(int id, Node& n);
  void remove(int id, Node& n);
  // Out of FOCAL, still in OPEN: `widen` brings it back.
  void leaveFocal(int id, Node& n);
  // After the smallest f rose from `before`, the states now within the bound join FOCAL.
  void widen(double before);
  // FOCAL from now on holds the states of the smallest f alone.
  void orderByF();

  std::unordered_map<int, Node> nodes;
  std::set<OpenKey> open;
  std::set<FocalKey> focal;
  double bound = 1.0;
  bool f_order = false;  // whether FOCAL is ordered by f
};

}  // namespace ecbs
}  // namespace qel
