#include <pybind11/pybind11.h>

// PYBIND11_MODULE gives multi-phase initialisation and refuses to load into an
// interpreter other than the one the module was compiled for.
PYBIND11_MODULE(pyqel, m) {
  m.doc() = "pyqel: motion planning for robot arms and mobile manipulators";
}
