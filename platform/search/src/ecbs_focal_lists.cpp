/*
 * Keeps OPEN and FOCAL in step with the flags on each node. Set keys are rebuilt from the node's
 * current fields, so a node must be removed before its f, g, d or estimate changes, or the erase
 * misses its old entry.
 */
#include "ecbs_focal_lists.h"

namespace qel {
namespace ecbs {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace

void FocalLists::clear() {
  nodes.clear();
  open.clear();
  focal.clear();
  f_order = false;
}

void FocalLists::reset(double focal_bound) {
  clear();
  bound = focal_bound;
}

double FocalLists::fmin() const { return open.empty() ? kInf : open.begin()->f; }

FocalKey FocalLists::focalKey(int id, const Node& n) {
  return {n.d + (n.ahead_known ? n.ahead : 0.0), n.d, n.f, n.g, id};
}

void FocalLists::push(int id, Node& n) {
  open.insert({n.f, id});
  n.open = true;
  n.closed = false;
  // Tested after the insert into OPEN, so a new smallest f is measured against itself.
  if (n.f <= bound * fmin()) {
    focal.insert(focalKey(id, n));
    n.in_focal = true;
  }
}

void FocalLists::remove(int id, Node& n) {
  if (n.open) open.erase({n.f, id});
  if (n.in_focal) focal.erase(focalKey(id, n));
  n.open = false;
  n.in_focal = false;
}

void FocalLists::leaveFocal(int id, Node& n) {
  if (n.in_focal) focal.erase(focalKey(id, n));
  n.in_focal = false;
}

void FocalLists::orderByF() {
  for (const FocalKey& key : focal) nodes[key.id].in_focal = false;
  focal.clear();
  bound = 1.0;
  f_order = true;
  widen(-kInf);
}

void FocalLists::widen(double before) {
  const double after = fmin();
  if (!(after > before)) return;
  // The smallest int as id includes every state at exactly the old limit; a `before` of minus
  // infinity scans OPEN from its beginning.
  for (auto it = open.lower_bound({bound * before, std::numeric_limits<int>::min()});
       it != open.end() && it->f <= bound * after; ++it) {
    Node& n = nodes[it->id];
    if (n.in_focal) continue;
    focal.insert(focalKey(it->id, n));
    n.in_focal = true;
  }
}

}  // namespace ecbs
}  // namespace qel
