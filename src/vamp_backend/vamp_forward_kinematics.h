#pragma once

#include <memory>

#include "heuristics/bfs_heuristic.h"

namespace qel::vamp_backend {

class VampBackend;

/// The end-effector pose function a BFS heuristic takes in place of the
/// articulation's own kinematics when the arm runs on the VAMP backend: the
/// backend's end-effector pose of a joint vector, which moves no world. The
/// function shares ownership of the backend; throws std::invalid_argument
/// for a null one.
BFSHeuristic::EEPoseFunction vampForwardKinematics(std::shared_ptr<VampBackend> backend);

}  // namespace qel::vamp_backend
