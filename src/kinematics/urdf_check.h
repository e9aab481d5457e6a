#pragma once

#include <string>
#include <vector>

namespace qel::urdf_check {

/// Refuses a URDF text that pinocchio would reject without saying why, or
/// would read although it is broken: text that is not well-formed XML, no
/// robot element, links or joints without names or given twice, a joint whose
/// parent or child is not a link of the file, a link with two parent joints,
/// a kinematic cycle or more than one root link, and a revolute or prismatic
/// joint whose limits are not finite numbers or whose lower limit lies above
/// its upper one, or whose velocity limit is negative; a moving joint whose
/// axis is zero; a collision box, sphere or cylinder of a size that is not
/// positive. Throws std::invalid_argument with "URDF " + `shown_path` +
/// ": " + the cause; `shown_path` is the file the user gave.
/// Returns the collision meshes of the links, for messages about them.
struct CollisionMesh {
  std::string link;
  std::string filename;  // as the file writes it, e.g. package://robot/meshes/a.stl
};
std::vector<CollisionMesh> checkURDFText(const std::string& text, const std::string& shown_path);

/// The links (quoted, comma-separated) among `meshes` whose mesh file
/// resolves to `resolved_path`: the path after its scheme (package://,
/// file://) ends the resolved one. Empty when none does.
std::string linksOfMesh(const std::vector<CollisionMesh>& meshes, const std::string& resolved_path);

}  // namespace qel::urdf_check
