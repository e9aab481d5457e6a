#pragma once

#include <cstddef>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "search/experiences/experiences_context.h"
#include "search/experiences/transition_experience.h"

namespace qel {

// Hash of a state vector that agrees with element-wise ==: -0.0 and 0.0 hash
// alike.
struct StateVectorHash {
  std::size_t operator()(const std::vector<double>& v) const;
};

struct StatePairHash {
  std::size_t operator()(const std::pair<std::vector<double>, std::vector<double>>& p) const;
};

// Memo of experiences an action space gathers over its lifetime. The
// transition store is keyed by (parent joints, child joints).
class ExperiencesCollective {
 public:
  using StatePair = std::pair<std::vector<double>, std::vector<double>>;
  using TransitionMap =
      std::unordered_map<StatePair, std::shared_ptr<TransitionExperience>, StatePairHash>;

  // Every collective starts with its own, empty context.
  ExperiencesCollective() : context_(std::make_shared<ExperiencesContext>()) {}
  virtual ~ExperiencesCollective() = default;

  // Stores the record under its (parent, child) key, replacing an older one.
  void addTransitionExperience(const std::shared_ptr<TransitionExperience>& experience);
  // Null when the transition has not been recorded.
  std::shared_ptr<TransitionExperience> getTransitionExperience(
      const std::vector<double>& parent, const std::vector<double>& child) const;
  const TransitionMap& getTransitionExperiences() const { return transition_experiences_; }
  std::shared_ptr<ExperiencesContext> getExperiencesContext() const { return context_; }

 protected:
  TransitionMap transition_experiences_;
  std::shared_ptr<ExperiencesContext> context_;
};

}  // namespace qel
