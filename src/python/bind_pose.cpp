/*
 * Exposes PoseD to Python as the class Pose, held by shared_ptr. bindPose creates the class object
 * and hands it by reference to four helpers, which add constructors, the p and q accessors,
 * arithmetic, and printing with pickling. Quaternions given as (w, x, y, z) pass through
 * quaternionFromWxyz, which scales them to unit length, while positions are copied unchanged. The
 * implicit conversion registered at the end works by calling the Python class, so it relies on the
 * constructor that takes an arbitrary object.
 */
#include <sstream>

#include <pybind11/eigen.h>
#include <pybind11/numpy.h>
#include <pybind11/operators.h>
#include <pybind11/pybind11.h>

#include "python/bindings.h"
#include "python/conversions.h"

namespace qel::python {

namespace {

constexpr const char* kPoseDoc =
    "Rigid transform given as a position vector and a unit quaternion.\n\n"
    "Python sees the quaternion in the order (w, x, y, z). Internally the Pose is\n"
    "converted to and stored as an Eigen::Isometry3 used by all computations.";

constexpr const char* kInitPqDoc =
    "Constructs a Pose with given position and quaternion\n\n"
    ":param p: position, format: (x, y, z)\n"
    ":param q: quaternion (can be unnormalized), format: (w, x, y, z)";

constexpr const char* kInitMatrixDoc =
    "Constructs a Pose from a homogeneous transformation matrix\n\n"
    ":param matrix: a 4x4 np.float64 transformation matrix";

// poseFromObject looks for p and q first, so an array-like object that has both attributes is read
// through them and its own elements are ignored.
constexpr const char* kInitObjDoc =
    "Constructs a Pose from a pose-like object\n\n"
    ":param obj: an object with p and q attributes (e.g. another Pose), a 4x4\n"
    "    np.ndarray transformation matrix, or a position (x, y, z)";

using PoseClass = py::class_<PoseD, std::shared_ptr<PoseD>>;

// The constructors, and the matrix a Pose converts back to.
void bindPoseConstruction(PoseClass& cls) {
  // pybind11 tries overloads in registration order, so the constructor taking an arbitrary object
  // must stay last: placed earlier, it would also catch a lone position or matrix. A float64 array
  // of size 3 matches the p, q form with q left at identity, whereas a plain list [1, 2, 3]
  // reaches the object form.
  cls.def(py::init<>(), "Constructs a default Pose with p = (0,0,0) and q = (1,0,0,0)")
      .def(py::init([](const Eigen::Vector3d& p, const Eigen::Vector4d& q) {
             PoseD pose;
             pose.p = p;
             // q = (2, 0, 0, 0) is stored as (1, 0, 0, 0); an all-zero q stays zero.
             pose.q = quaternionFromWxyz(q);
             return pose;
           }),
           py::arg("p") = Eigen::Vector3d::Zero().eval(),
           py::arg("q") = Eigen::Vector4d(1.0, 0.0, 0.0, 0.0), kInitPqDoc)
      .def(py::init([](const Eigen::Matrix4d& matrix) { return poseFromMatrix(matrix); }),
           py::arg("matrix"), kInitMatrixDoc)
      .def(py::init([](const py::object& obj) { return poseFromObject(obj); }), py::arg("obj"),
           kInitObjDoc)
      .def(
          "to_transformation_matrix",
          [](const PoseD& self) {
            // Starting from identity supplies the bottom row (0, 0, 0, 1), which the two block
            // writes below leave alone.
            Eigen::Matrix4d out = Eigen::Matrix4d::Identity();
            out.block<3, 3>(0, 0) = self.q.toRotationMatrix();
            out.block<3, 1>(0, 3) = self.p;
            return out;
          },
          "Returns a 4x4 homogeneous transformation matrix\n\n"
          ":return: 4x4 np.float64 array, rotation in the upper-left 3x3 block and\n"
          "    position in the last column");
}

// The position and quaternion, as properties and as getters and setters.
void bindPoseParts(PoseClass& cls) {
  // The two properties differ: p gives a view, but q gives a fresh array, because the element
  // order changes on the way out. Writing pose.q[0] therefore leaves the Pose as it was; assign a
  // whole quaternion to pose.q instead, which also normalises it.
  cls.def_property(
         "p",
         [](py::object self) {
           // The getter takes the Python object because the array needs it as its base. That keeps
           // the Pose alive while the array exists, and without a base pybind11 would copy the
           // three doubles instead of referring to them.
           PoseD& pose = self.cast<PoseD&>();
           // A view, so that pose.p[0] = 1.0 writes into the Pose.
           return py::array_t<double>({py::ssize_t{3}}, {py::ssize_t{sizeof(double)}},
                                      pose.p.data(), self);
         },
         [](PoseD& self, const Eigen::Vector3d& p) { self.p = p; },
         "Position part of the Pose (x, y, z)")
      .def(
          "set_p", [](PoseD& self, const Eigen::Vector3d& p) { self.p = p; }, py::arg("p"),
          "Sets the position part of the Pose\n\n:param p: position, format: (x, y, z)")
      .def(
          "get_p", [](const PoseD& self) { return Eigen::Vector3d(self.p); },
          "Gets the position part of the Pose\n\n:return: position, format: (x, y, z)")
      .def_property(
          "q", [](const PoseD& self) { return quaternionToWxyz(self.q); },
          [](PoseD& self, const Eigen::Vector4d& q) { self.q = quaternionFromWxyz(q); },
          "Quaternion part of the Pose (w, x, y, z)")
      .def(
          "set_q", [](PoseD& self, const Eigen::Vector4d& q) { self.q = quaternionFromWxyz(q); },
          py::arg("q"),
          "Sets the quaternion part of the Pose\n\n"
          ":param q: quaternion (can be unnormalized), format: (w, x, y, z)")
      .def(
          "get_q", [](const PoseD& self) { return quaternionToWxyz(self.q); },
          "Gets the quaternion part of the Pose\n\n:return: quaternion, format: (w, x, y, z)");
}

void bindPoseAlgebra(PoseClass& cls) {
  // The vector overload of __mul__ comes before the Pose one on purpose. For pose * [1, 2, 3]
  // neither matches without conversion, and on the converting pass the first match wins; with the
  // order swapped, the list would become a Pose and the result would be a Pose too. With
  // is_operator, an operand that fits neither yields NotImplemented rather than an immediate
  // TypeError.
  cls.def(
         "inv", [](const PoseD& self) { return self.inv(); },
         "Returns the inverse Pose\n\n:return: the inverse Pose")
      .def(
          "distance", [](const PoseD& self, const PoseD& other) { return self.distance(other); },
          py::arg("other"),
          "Computes the distance between two poses by\n"
          "norm(p1 - p2) + min(norm(q1 - q2), norm(q1 + q2)).\n\n"
          "The quaternion part lies in the range [0, sqrt(2)].\n\n"
          ":param other: the other pose\n"
          ":return: the distance between the two poses")
      .def(
          "__mul__",
          [](const PoseD& self, const Eigen::Vector3d& v) { return Eigen::Vector3d(self * v); },
          py::arg("v"), py::is_operator(),
          "Overloaded operator * for Pose times Vector3\n\n"
          ":param v: a 3-vector\n"
          ":return: the vector transformed by this Pose")
      .def(
          "__mul__", [](const PoseD& self, const PoseD& other) { return self * other; },
          py::arg("other"), py::is_operator(),
          "Overloaded operator * for Pose times Pose\n\n"
          ":param other: the other Pose\n"
          ":return: the composition of the two Poses")
      .def(
          "__imul__",
          [](py::object self, const PoseD& other) {
            // Changes the Pose in place and returns the same Python object, so other names bound
            // to it see the new value. Returning a PoseD would rebind the left-hand name to a new
            // object.
            self.cast<PoseD&>() *= other;
            return self;
          },
          py::arg("other"), py::is_operator(),
          "Overloaded operator *= for Pose times Pose\n\n"
          ":param other: the other Pose\n"
          ":return: this Pose, composed with the other");
}

// Printing, and pickling under every protocol.
void bindPoseText(PoseClass& cls) {
  cls.def("__repr__",
          [](const PoseD& self) {
            std::ostringstream out;
            out << self;
            return out.str();
          })
      .def(py::pickle(
          [](const PoseD& self) {
            // The state is seven plain floats, position first and then w, x, y, z; a default Pose
            // gives (0, 0, 0, 1, 0, 0, 0). The restoring function below reads by index, so both
            // must change together, and a new layout makes stored pickles unreadable.
            return py::make_tuple(self.p.x(), self.p.y(), self.p.z(), self.q.w(), self.q.x(),
                                  self.q.y(), self.q.z());
          },
          [](const py::tuple& state) {
            if (state.size() != 7) throw std::runtime_error("Invalid state!");
            double v[7];
            for (size_t i = 0; i < 7; ++i) v[i] = state[i].cast<double>();
            PoseD pose;
            pose.p = Eigen::Vector3d(v[0], v[1], v[2]);
            // v[3] is w. Normalising again means a restored quaternion could differ from the saved
            // one in its last digits.
            pose.q = quaternionFromWxyz(v[3], v[4], v[5], v[6]);
            return pose;
          }))
      // The reduction protocol 2 uses, spelled out so that protocols 0 and 1
      // take it too instead of pybind11's default, which aborts for them.
      .def("__reduce__", [](py::object self) {
        // Unpickling calls __newobj__ with the class, which allocates an object without
        // constructing its Pose, and then passes the state to __setstate__, which does. Taking the
        // type from self keeps a Python subclass intact.
        return py::make_tuple(py::module_::import("copyreg").attr("__newobj__"),
                              py::make_tuple(py::type::of(self)), self.attr("__getstate__")());
      });
}

}  // namespace

// The class must be registered before implicitly_convertible runs, since pybind11 looks up the
// target type there. If the constructor raises during an implicit conversion, pybind11 clears that
// error and treats the argument as not matching, so the caller sees a TypeError about the
// signature.
void bindPose(py::module_& m) {
  PoseClass cls(m, "Pose", kPoseDoc);
  setPublicModule(cls);
  bindPoseConstruction(cls);
  bindPoseParts(cls);
  bindPoseAlgebra(cls);
  bindPoseText(cls);

  // Any pose-like object passes where a Pose is expected; pybind11 guards
  // against starting a conversion from inside another one.
  py::implicitly_convertible<py::object, PoseD>();
}

}  // namespace qel::python
