#pragma once

#include <string>
#include <vector>

#include <Eigen/Core>

namespace qel {

template <typename S>
class PlanningWorldTpl;

// Every arm's joint values and planned flag at construction, put back by
// `restore` and, unless `keep` or `restore` was called, when the snapshot
// goes (an exception leaving a call): a call that fails moves no arm.
class ArmsSnapshot {
 public:
  explicit ArmsSnapshot(PlanningWorldTpl<double>& world);
  ~ArmsSnapshot();
  ArmsSnapshot(const ArmsSnapshot&) = delete;
  ArmsSnapshot& operator=(const ArmsSnapshot&) = delete;

  void keep() { done_ = true; }
  void restore();

 private:
  struct Arm {
    std::string name;
    Eigen::VectorXd qpos;
    bool planned;
  };
  PlanningWorldTpl<double>& world_;
  std::vector<Arm> arms_;
  bool done_ = false;
};

}  // namespace qel
