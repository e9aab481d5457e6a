#pragma once

#include <memory>
#include <string>

namespace qel::temp_file {

/// The system temporary directory joined with `file_name`.
std::string tempPath(const std::string& file_name);

/// Creates `path` exclusively (an existing entry, symbolic links included, is
/// never opened) and writes `text` into it, checking every write. Returns
/// false, touching nothing, when the path already exists; throws
/// std::runtime_error naming the path for any other failure, after removing
/// the partly written file.
bool createExclusive(const std::string& path, const std::string& text);

/// Replaces the content of a file (creating it if needed), checking every
/// write. Throws std::runtime_error `open_error` + path when it cannot be
/// opened, and a message naming the path when a write fails (the incomplete
/// file is removed then).
void writeTruncating(const std::string& path, const std::string& text,
                     const std::string& open_error);

/// Replaces the content of a file this process created with
/// createExclusive; never creates a file and never follows a symbolic link.
void overwriteOwned(const std::string& path, const std::string& text);

/// Shared holder of a path whose deleter removes the file (errors ignored).
std::shared_ptr<std::string> makeRemovingHolder(const std::string& path);

}  // namespace qel::temp_file
