#pragma once

#include <string>
#include <vector>

namespace qel::srdf_check {

/// Refuses an SRDF file that names a link the robot does not have: in a
/// disable_collisions element (link1, link2) or in a group (its link
/// elements and the base_link and tip_link of its chains). The pinocchio
/// reader would skip such entries without a word, checking pairs the user
/// meant to disable. `link_names` are the robot's links as the file names
/// them (user names). Text that is not well-formed XML is refused as well.
/// Throws std::invalid_argument with "SRDF " + path + ": " + the cause.
void checkSRDFLinks(const std::string& path, const std::vector<std::string>& link_names);

}  // namespace qel::srdf_check
