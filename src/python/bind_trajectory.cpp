/*
 * Exposes Trajectory to Python with its four lists as read-write attributes and one text form that
 * serves both str and repr. Pickling is refused.
 */
#include <sstream>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "python/bindings.h"
#include "trajectory_processing/trajectory.h"

namespace qel::python {

namespace {

std::string trajectoryText(const qel::Trajectory& t) {
  std::ostringstream out;
  out << "Trajectory: \n";
  const auto rows = [&out](const char* label, const std::vector<std::vector<double>>& values) {
    for (const auto& row : values) {
      out << label;
      for (double v : row) out << v << ' ';
      out << '\n';
    }
  };
  // Each list is walked by its own length, so a trajectory with positions but no velocities prints
  // without reading past an end. Velocities, accelerations and times follow after all the
  // waypoints, not beside them.
  for (size_t i = 0; i < t.positions.size(); ++i) {
    out << "Waypoint " << i << ": \n"
        << "Positions: ";
    for (double v : t.positions[i]) out << v << ' ';
    out << '\n';
  }
  rows("Velocities: ", t.velocities);
  rows("Accelerations: ", t.accelerations);
  for (double v : t.times) out << "Time from start: " << v << '\n';
  return out.str();
}

}  // namespace

void bindTrajectory(py::module_& m) {
  py::class_<qel::Trajectory, std::shared_ptr<qel::Trajectory>> cls(
      m, "Trajectory",
      "A trajectory class that stores positions, velocities, accelerations and times");
  setPublicModule(cls);
  refusePickling(cls);
  // The stl.h casters copy vectors to and from Python lists. Thus t.positions.append(row) changes
  // a temporary list; assign a complete list to t.positions to alter the trajectory.
  cls.def(py::init<>(), "Constructs an empty Trajectory")
      .def_readwrite("positions", &qel::Trajectory::positions, "Positions of the trajectory")
      .def_readwrite("velocities", &qel::Trajectory::velocities, "Velocities of the trajectory")
      .def_readwrite("accelerations", &qel::Trajectory::accelerations,
                     "Accelerations of the trajectory")
      .def_readwrite("times", &qel::Trajectory::times, "Times of the trajectory")
      .def("__str__", &trajectoryText)
      .def("__repr__", &trajectoryText);
}

}  // namespace qel::python
