// Every way a mesh file becomes collision geometry (scene BVH, scene convex,
// robot link through the URDF) must give the surface the file describes.
// The expectations come from a direct parse of the file written here.

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <coal/BV/OBBRSS.h>
#include <coal/BVH/BVH_model.h>
#include <gtest/gtest.h>

#include "collision/coal_model.h"
#include "collision/coal_utils.h"
#include "kinematics/pin_model.h"
#include "mesh_files.h"
#include "pinocchio/geometry.hpp"

namespace {

namespace qc = qel::collision_detection::coal;
using Vertices = std::vector<Eigen::Vector3d>;
using Triangles = std::vector<std::array<size_t, 3>>;

// What the tests compare: enough to see misplaced or missing triangles.
struct Surface {
  size_t triangles = 0;
  double area = 0;
  Eigen::Vector3d lo = Eigen::Vector3d::Constant(std::numeric_limits<double>::infinity());
  Eigen::Vector3d hi = -lo;
};

template <typename Points, typename Faces>
Surface surfaceOf(const Points& points, const Faces& faces) {
  Surface s;
  for (const auto& f : faces) {
    const Eigen::Vector3d a = points[f[0]], b = points[f[1]], c = points[f[2]];
    s.area += 0.5 * (b - a).cross(c - a).norm();
    for (const auto* p : {&a, &b, &c}) {
      s.lo = s.lo.cwiseMin(*p);
      s.hi = s.hi.cwiseMax(*p);
    }
    ++s.triangles;
  }
  return s;
}

Surface scaled(Vertices vertices, const Triangles& triangles, const Eigen::Vector3d& scale) {
  for (auto& v : vertices) v = v.cwiseProduct(scale);
  return surfaceOf(vertices, triangles);
}

void expectSame(const Surface& got, const Surface& want) {
  EXPECT_EQ(got.triangles, want.triangles);
  EXPECT_NEAR(got.area, want.area, 1e-5 * want.area);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(got.lo[k], want.lo[k], 1e-6) << "bbox min, axis " << k;
    EXPECT_NEAR(got.hi[k], want.hi[k], 1e-6) << "bbox max, axis " << k;
  }
}

// ---------------------------------------------------------------- direct parses

// Vertices and faces (fanned into triangles) of an OBJ file; indices are
// global over the file, negative ones count back from the last vertex.
// Lines, points, groups and materials carry no surface.
void parseObj(const std::string& path, Vertices& vertices, Triangles& triangles) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    if (key == "v") {
      double x, y, z;
      fields >> x >> y >> z;
      vertices.emplace_back(x, y, z);
    } else if (key == "f") {
      std::vector<size_t> corners;
      std::string token;
      while (fields >> token) {
        const long i = std::stol(token.substr(0, token.find('/')));
        corners.push_back(i < 0 ? static_cast<size_t>(static_cast<long>(vertices.size()) + i)
                                : static_cast<size_t>(i - 1));
      }
      for (size_t k = 1; k + 1 < corners.size(); ++k) {
        triangles.push_back({corners[0], corners[k], corners[k + 1]});
      }
    }
  }
}

// Binary STL: 80-byte header, count, then per facet a normal, three corners
// and two attribute bytes, all little-endian floats.
void parseBinaryStl(const std::string& path, Vertices& vertices, Triangles& triangles) {
  std::ifstream in(path, std::ios::binary);
  char header[80];
  in.read(header, sizeof header);
  uint32_t count = 0;
  in.read(reinterpret_cast<char*>(&count), sizeof count);
  for (uint32_t t = 0; t < count; ++t) {
    float f[12];
    uint16_t attribute;
    in.read(reinterpret_cast<char*>(f), sizeof f);
    in.read(reinterpret_cast<char*>(&attribute), sizeof attribute);
    const size_t base = vertices.size();
    for (int c = 1; c <= 3; ++c) vertices.emplace_back(f[3 * c], f[3 * c + 1], f[3 * c + 2]);
    triangles.push_back({base, base + 1, base + 2});
  }
}

// ASCII STL: every three "vertex" lines make one facet, over all solids.
void parseAsciiStl(const std::string& path, Vertices& vertices, Triangles& triangles) {
  std::ifstream in(path);
  std::string word;
  while (in >> word) {
    if (word != "vertex") continue;
    double x, y, z;
    in >> x >> y >> z;
    vertices.emplace_back(x, y, z);
    if (vertices.size() % 3 == 0) {
      const size_t base = vertices.size() - 3;
      triangles.push_back({base, base + 1, base + 2});
    }
  }
}

// ---------------------------------------------------------------- files written here

// Tetrahedron with its right-angle corner at c and legs of length l.
Vertices tetra(const Eigen::Vector3d& c, double l) {
  const Eigen::Vector3d x = c + Eigen::Vector3d(l, 0, 0), y = c + Eigen::Vector3d(0, l, 0),
                        z = c + Eigen::Vector3d(0, 0, l);
  return {c, y, x, c, x, z, c, z, y, x, y, z};  // four facets, corners in threes
}

// The make-up of the Panda's link6.obj in small: one object of several
// material groups, each with its own vertex block, faces indexing the whole
// file (one group by negative indices), quads, a pentagon and a stray line;
// then a second object.
std::string multiGroupObj() {
  std::ostringstream out;
  out << "o body\n"
      << qel_test::objCube("red", 0.10, 0.0, 1, "usemtl") << "l 1 2\n"
      << qel_test::objCube("blue", 0.05, 0.4, 9, "usemtl") << "usemtl green\n"
      << "v 0.6 0 0\nv 0.8 0 0\nv 0.9 0.1 0\nv 0.7 0.2 0\nv 0.55 0.1 0\nv 0.7 0.1 0.3\n"
      << "f -6 -5 -4 -3 -2\n"  // the pentagon, then a roof over it
      << "f 17 18 22\nf 18 19 22\nf 19 20 22\nf 20 21 22\nf 21 17 22\n"
      << "o cap\nv 0 0 -0.3\nv 0.2 0 -0.3\nv 0 0.2 -0.3\nf 23 24 25\n";
  return out.str();
}

void writeBinaryStl(const std::string& path, const Vertices& corners) {
  std::ofstream out(path, std::ios::binary);
  const std::string header(80, ' ');  // must not start with "solid"
  out.write(header.data(), 80);
  const uint32_t count = static_cast<uint32_t>(corners.size() / 3);
  out.write(reinterpret_cast<const char*>(&count), sizeof count);
  for (size_t t = 0; t < corners.size(); t += 3) {
    float f[12] = {0, 0, 0};
    for (int c = 0; c < 3; ++c) {
      for (int k = 0; k < 3; ++k) f[3 + 3 * c + k] = static_cast<float>(corners[t + c][k]);
    }
    const uint16_t attribute = 0;
    out.write(reinterpret_cast<const char*>(f), sizeof f);
    out.write(reinterpret_cast<const char*>(&attribute), sizeof attribute);
  }
}

// Two solids in one file: two meshes for the loader.
std::string asciiStl(const std::vector<Vertices>& solids) {
  std::ostringstream out;
  for (size_t s = 0; s < solids.size(); ++s) {
    out << "solid part" << s << "\n";
    for (size_t t = 0; t < solids[s].size(); t += 3) {
      out << " facet normal 0 0 0\n  outer loop\n";
      for (size_t c = 0; c < 3; ++c) {
        const auto& v = solids[s][t + c];
        out << "   vertex " << v.x() << " " << v.y() << " " << v.z() << "\n";
      }
      out << "  endloop\n endfacet\n";
    }
    out << "endsolid part" << s << "\n";
  }
  return out.str();
}

std::string daeGeometry(const std::string& id, const std::string& positions, int count,
                        const std::string& primitives) {
  return "<geometry id=\"" + id + "\" name=\"" + id + "\"><mesh>\n" + "<source id=\"" + id +
         "-pos\"><float_array id=\"" + id + "-arr\" count=\"" + std::to_string(3 * count) + "\">" +
         positions + "</float_array>\n<technique_common><accessor source=\"#" + id +
         "-arr\" count=\"" + std::to_string(count) +
         "\" stride=\"3\"><param name=\"X\" type=\"float\"/><param name=\"Y\" "
         "type=\"float\"/><param name=\"Z\" type=\"float\"/></accessor></technique_common>"
         "</source>\n<vertices id=\"" +
         id + "-vtx\"><input semantic=\"POSITION\" source=\"#" + id + "-pos\"/></vertices>\n" +
         primitives + "\n</mesh></geometry>\n";
}

// A 1 x 2 plate given as one quad, and a right triangle with unit legs under a
// node that turns it a quarter about z, doubles it and lifts it by 3. Z up,
// which the loader must leave alone.
std::string twoNodeDae() {
  const std::string vtx = "<input semantic=\"VERTEX\" source=\"#";
  return std::string(
             "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
             "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" "
             "version=\"1.4.1\">\n"
             "<asset><unit name=\"meter\" meter=\"1\"/><up_axis>Z_UP</up_axis></asset>\n"
             "<library_geometries>\n") +
         daeGeometry("plate", "0 0 0 1 0 0 1 2 0 0 2 0", 4,
                     "<polylist count=\"1\">" + vtx +
                         "plate-vtx\" offset=\"0\"/><vcount>4</vcount><p>0 1 2 3</p></polylist>") +
         daeGeometry("wedge", "0 0 0 1 0 0 0 1 0", 3,
                     "<triangles count=\"1\">" + vtx +
                         "wedge-vtx\" offset=\"0\"/><p>0 1 2</p></triangles>") +
         "</library_geometries>\n"
         "<library_visual_scenes><visual_scene id=\"scene\" name=\"scene\">\n"
         "<node id=\"plate_node\" name=\"plate_node\"><instance_geometry url=\"#plate\"/></node>\n"
         "<node id=\"wedge_node\" name=\"wedge_node\">"
         "<matrix>0 -2 0 0 2 0 0 0 0 0 2 3 0 0 0 1</matrix>"
         "<instance_geometry url=\"#wedge\"/></node>\n"
         "</visual_scene></library_visual_scenes>\n"
         "<scene><instance_visual_scene url=\"#scene\"/></scene>\n</COLLADA>\n";
}

// The DAE above worked out by hand: the plate as it is, the wedge at z = 3
// with corners (0, 0), (0, 2) and (-2, 0).
void expectedDae(Vertices& vertices, Triangles& triangles) {
  vertices = {{0, 0, 0}, {1, 0, 0}, {1, 2, 0}, {0, 2, 0}, {0, 0, 3}, {0, 2, 3}, {-2, 0, 3}};
  triangles = {{0, 1, 2}, {0, 2, 3}, {4, 5, 6}};
}

// ---------------------------------------------------------------- the readers

Surface throughBVH(const std::string& path, const Eigen::Vector3d& scale) {
  const auto bvh = qc::loadMeshAsBVH<double>(path, scale);
  return surfaceOf(*bvh->vertices, *bvh->tri_indices);
}

Surface throughConvex(const std::string& path, const Eigen::Vector3d& scale) {
  const auto convex = qc::loadMeshAsConvex<double>(path, scale);
  return surfaceOf(*convex->points, *convex->polygons);
}

Surface geometryOf(const qc::COALModel& model, size_t object, size_t shape) {
  const auto bvh = std::dynamic_pointer_cast<const coal::BVHModel<coal::OBBRSS>>(
      model.getCollisionObjects().at(object)->shapes.at(shape)->collisionGeometry());
  if (bvh == nullptr) {
    ADD_FAILURE() << "link geometry is not a BVH of OBBRSS";
    return {};
  }
  return surfaceOf(*bvh->vertices, *bvh->tri_indices);
}

// A one-link robot whose collision geometry is the mesh, by absolute path.
Surface throughUrdf(const std::string& path, const Eigen::Vector3d& scale) {
  std::ostringstream urdf;
  urdf << "<robot name=\"probe\"><link name=\"body\"><collision><geometry><mesh filename=\"" << path
       << "\" scale=\"" << scale.x() << " " << scale.y() << " " << scale.z()
       << "\"/></geometry></collision></link></robot>\n";
  const auto pin = std::make_shared<qel::pin::PinModel>(
      urdf.str(), "/nonexistent", Eigen::Vector3d(0, 0, -9.81), qel::pin::PinModel::FromXMLTag{});
  const qc::COALModel model(pin);
  EXPECT_EQ(model.getCollisionLinkNames(), std::vector<std::string>{"body"});
  return geometryOf(model, 0, 0);
}

struct Reader {
  const char* name;
  std::function<Surface(const std::string&, const Eigen::Vector3d&)> read;
};
const std::vector<Reader> kReaders{
    {"loadMeshAsBVH", throughBVH}, {"loadMeshAsConvex", throughConvex}, {"URDF", throughUrdf}};

// ---------------------------------------------------------------- tests

class MeshLoading : public qel_test::MeshDir {};

TEST_F(MeshLoading, EveryReaderGivesTheSurfaceOfTheFile) {
  const Vertices small = tetra({0.1, 0.2, 0.3}, 0.25), large = tetra({-0.5, 0, 0}, 0.6);
  Vertices both = small;
  both.insert(both.end(), large.begin(), large.end());

  struct Case {
    std::string file;
    std::function<std::string()> make;  // writes the file, returns its path
    std::function<void(const std::string&, Vertices&, Triangles&)> expect;
  };
  const std::vector<Case> cases{
      {"multi-group OBJ", [&] { return write("parts.obj", multiGroupObj()); }, parseObj},
      {"binary STL",
       [&] {
         const std::string path = (dir_ / "binary.stl").string();
         writeBinaryStl(path, both);
         return path;
       },
       parseBinaryStl},
      {"ASCII STL",
       [&] {
         return write("ascii.stl", asciiStl({small, large}));
       },
       parseAsciiStl},
      {"two-node DAE", [&] { return write("parts.dae", twoNodeDae()); },
       [](const std::string&, Vertices& v, Triangles& t) { expectedDae(v, t); }},
  };

  const Eigen::Vector3d scale(2, 1, 0.5);
  for (const Case& c : cases) {
    const std::string path = c.make();
    Vertices vertices;
    Triangles triangles;
    c.expect(path, vertices, triangles);
    ASSERT_FALSE(triangles.empty()) << c.file;
    const Surface want = scaled(vertices, triangles, scale);
    for (const Reader& reader : kReaders) {
      SCOPED_TRACE(c.file + " through " + reader.name);
      expectSame(reader.read(path, scale), want);
    }
  }
}

// ---------------------------------------------------------------- Panda

const std::string kSharedPanda = std::string(QEL_SHARED_ROBOTS_DIR) + "/panda";

TEST(MeshLoadingPanda, Link6MatchesTheFile) {
  const std::string path = kSharedPanda + "/meshes/collision/link6.obj";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is not there";
  Vertices vertices;
  Triangles triangles;
  parseObj(path, vertices, triangles);
  const Surface want = scaled(vertices, triangles, Eigen::Vector3d::Ones());
  for (const Reader& reader : kReaders) {
    SCOPED_TRACE(reader.name);
    expectSame(reader.read(path, Eigen::Vector3d::Ones()), want);
  }
}

// Every collision mesh of the whole robot, as the articulation reads it.
TEST(MeshLoadingPanda, EveryLinkMeshMatchesItsFile) {
  const std::string urdf = kSharedPanda + "/panda.urdf";
  if (!std::filesystem::exists(urdf)) GTEST_SKIP() << urdf << " is not there";
  const auto pin = std::make_shared<qel::pin::PinModel>(urdf, Eigen::Vector3d(0, 0, -9.81));
  const qc::COALModel model(pin);

  // The kinematic model's own geometry list names each link's mesh files in
  // the order the collision model keeps its shapes.
  const auto& links = model.getCollisionLinkNames();
  std::vector<size_t> shapes_seen(links.size(), 0);
  size_t meshes = 0;
  for (const auto& geometry : pin->geomModel().geometryObjects) {
    const std::string& link = pin->model().frames[geometry.parentFrame].name;
    const size_t object =
        static_cast<size_t>(std::find(links.begin(), links.end(), link) - links.begin());
    ASSERT_LT(object, links.size()) << link;
    const size_t shape = shapes_seen[object]++;
    if (geometry.meshPath.empty()) continue;
    SCOPED_TRACE(link + ": " + geometry.meshPath);
    Vertices vertices;
    Triangles triangles;
    parseObj(geometry.meshPath, vertices, triangles);
    expectSame(geometryOf(model, object, shape), scaled(vertices, triangles, geometry.meshScale));
    ++meshes;
  }
  EXPECT_EQ(meshes, 11u);  // link0 to link7, the hand and both fingers
}

}  // namespace
