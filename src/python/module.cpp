#include <string>

#include <pybind11/pybind11.h>

#include "python/bindings.h"
#include "python/utf8_text.h"

namespace qel::python {

void setPublicModule(py::handle cls) { cls.attr("__module__") = "pyqel"; }

void refusePickling(py::handle cls) {
  const std::string message =
      "cannot pickle 'pyqel." + cls.attr("__name__").cast<std::string>() + "' object";
  cls.attr("__reduce__") =
      py::cpp_function([message](py::handle) -> py::object { throw py::type_error(message); },
                       py::name("__reduce__"), py::is_method(cls));
}

}  // namespace qel::python

// PYBIND11_MODULE refuses an interpreter other than the 3.10 the module was
// built for (ImportError "Python version mismatch: ...") before anything is
// registered, and uses multi-phase initialisation.
PYBIND11_MODULE(pyqel, m) {
  using namespace qel::python;
  installReadableErrors();
  bindPose(m);
  bindGoal(m);
  bindTrajectory(m);
  bindGrid(m);
  bindPlannerInterface(m);
}
