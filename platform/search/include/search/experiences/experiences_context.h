#pragma once

namespace qel {

// Shared context of an experience collective; carries nothing yet.
class ExperiencesContext {
 public:
  virtual ~ExperiencesContext() = default;
};

}  // namespace qel
