#pragma once

#include <memory>

#include <pybind11/pybind11.h>

namespace qel {
class PlannerInterface;
}

namespace qel::python {

namespace py = pybind11;

using PlannerInterfaceClass =
    py::class_<qel::PlannerInterface, std::shared_ptr<qel::PlannerInterface>>;

// Registration order matters: later signatures name earlier classes.
void bindPose(py::module_& m);
void bindGoal(py::module_& m);
void bindTrajectory(py::module_& m);
void bindGrid(py::module_& m);
// Registers the class and all its methods; the world and kinematic queries
// come last, from bindPlannerInterfaceWorld.
void bindPlannerInterface(py::module_& m);
void bindPlannerInterfaceWorld(PlannerInterfaceClass& cls);

// Pickles and reprs name the package, which re-exports every class.
void setPublicModule(py::handle cls);

// pybind11's default reduction aborts the interpreter for pickle protocols
// 0 and 1; classes without pickling refuse every protocol with TypeError.
void refusePickling(py::handle cls);

}  // namespace qel::python
