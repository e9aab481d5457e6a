/*
 * Writes whole text files through POSIX descriptors. The three writers differ in how they open the
 * path: as a new entry, truncated or created, or truncated only if it exists. After a successful
 * open, one helper takes over the descriptor, closes it on success and failure alike, and turns
 * errors into std::runtime_error. A shared holder can tie a file's removal to the last copy of its
 * path.
 */
#include "common/temp_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace qel::temp_file {

namespace {

std::string errorText(int err) { return std::strerror(err); }

// Writes everything and closes fd; on failure removes the incomplete file
// (when asked) and throws.
void writeAllAndClose(int fd, const std::string& path, const std::string& text,
                      bool remove_on_failure) {
  const char* data = text.data();
  size_t left = text.size();
  // write may accept fewer bytes than asked, so each round advances by what it took; an empty text
  // skips the loop.
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // errno is saved before close and unlink can overwrite it; a return of 0 sets no errno, so
      // EIO is reported.
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      if (remove_on_failure) ::unlink(path.c_str());
      throw std::runtime_error("Failed to write file " + path + ": " + errorText(err));
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  if (::close(fd) != 0) {
    const int err = errno;
    if (remove_on_failure) ::unlink(path.c_str());
    throw std::runtime_error("Failed to write file " + path + ": " + errorText(err));
  }
}

}  // namespace

std::string tempPath(const std::string& file_name) {
  return (std::filesystem::temp_directory_path() / file_name).string();
}

bool createExclusive(const std::string& path, const std::string& text) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    throw std::runtime_error("Failed to create file " + path + ": " + errorText(errno));
  }
  writeAllAndClose(fd, path, text, true);
  return true;
}

void writeTruncating(const std::string& path, const std::string& text,
                     const std::string& open_error) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw std::runtime_error(open_error + path);
  // Only a regular file is removed after a failed write, never a device or
  // pipe the caller pointed at.
  struct stat info {};
  // A failed fstat counts as not regular, so the path is then left in place.
  const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  writeAllAndClose(fd, path, text, regular);
}

void overwriteOwned(const std::string& path, const std::string& text) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw std::runtime_error("Failed to open file " + path + ": " + errorText(errno));
  writeAllAndClose(fd, path, text, true);
}

std::shared_ptr<std::string> makeRemovingHolder(const std::string& path) {
  return std::shared_ptr<std::string>(new std::string(path), [](std::string* p) {
    // The error_code overload keeps remove from throwing out of the deleter.
    std::error_code ec;
    std::filesystem::remove(*p, ec);
    delete p;
  });
}

}  // namespace qel::temp_file
