#pragma once

#include <memory>

// The articulation collision model's name without pinocchio's and coal's
// headers, for code that only holds one; include collision/coal_model.h to
// call it.
namespace qel::collision_detection::coal {

template <typename S>
class COALModelTpl;

using COALModel = COALModelTpl<double>;
using COALModelPtr = std::shared_ptr<COALModel>;

}  // namespace qel::collision_detection::coal
