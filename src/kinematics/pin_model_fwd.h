#pragma once

#include <memory>

// The kinematic model's name without pinocchio's headers, for code that only
// holds one; include kinematics/pin_model.h to call it.
namespace qel::pin {

template <typename S>
class PinModelTpl;

using PinModel = PinModelTpl<double>;
using PinModelPtr = std::shared_ptr<PinModel>;

}  // namespace qel::pin
