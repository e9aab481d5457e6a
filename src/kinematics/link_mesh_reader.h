#pragma once

#include <functional>
#include <memory>
#include <string>

#include <Eigen/Core>
#include <coal/fwd.hh>

namespace qel::pin {

/// Reads one link's collision mesh (file, scale) for a model's geometry, or
/// throws std::invalid_argument for a mesh that cannot collide. The collision
/// layer, which owns the system's mesh reader, installs it when it is linked
/// (collision/link_mesh_reader.cpp); without one, pinocchio reads the meshes
/// itself.
using LinkMeshReader =
    std::function<::coal::BVHModelPtr_t(const std::string& path, const Eigen::Vector3d& scale)>;

/// Installs the reader used by every model loaded afterwards.
void setLinkMeshReader(LinkMeshReader reader);
/// The installed reader; empty when none is.
const LinkMeshReader& linkMeshReader();

}  // namespace qel::pin
