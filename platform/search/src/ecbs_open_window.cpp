/*
 * Keeps the lowest cost seen per joint vector, ignoring time, once a state's time reaches the last
 * constraint; equal or dearer arrivals there are refused, and earlier states pass unrecorded.
 */
#include "ecbs_open_window.h"

namespace qel {
namespace ecbs {

void OpenWindow::reset(bool open) {
  tail_best_g.clear();
  time_invariant_tail = open;
}

bool OpenWindow::admits(const StateType& s, double g, int last_constraint) {
  if (!time_invariant_tail) return true;
  if (!(s.back() >= 0.0 && static_cast<int>(s.back()) >= last_constraint)) return true;
  auto [best, inserted] = tail_best_g.try_emplace(StateType(s.begin(), s.end() - 1), g);
  if (inserted) return true;
  if (!(g < best->second)) return false;
  best->second = g;
  return true;
}

}  // namespace ecbs
}  // namespace qel
