#include "ecbs_scratch.h"

namespace qel {
namespace ecbs {

void Scratch::clear() {
  seqs.clear();
  costs.clear();
  subcosts.clear();
}

}  // namespace ecbs
}  // namespace qel
