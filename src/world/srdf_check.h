#pragma once

#include <string>
#include <vector>

namespace qel::srdf_check {

/// The entries of an SRDF file that name a link the robot does not have: in
/// a disable_collisions element (link1, link2) or in a group (its link
/// elements and the base_link and tip_link of its chains), one description
/// per unknown link, such as "<disable_collisions link1=\"a\" link2=\"b\">
/// names the link 'b'". The pinocchio reader skips them without a word.
/// `link_names` are the robot's links as the file names them (user names).
/// Text that is not well-formed XML, or without a robot element, throws
/// std::invalid_argument with "SRDF " + path + ": " + the cause.
std::vector<std::string> unknownLinks(const std::string& path,
                                      const std::vector<std::string>& link_names);

}  // namespace qel::srdf_check
