#include "base/fs/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "base/fs/unique_fd.h"
#include "base/system_error.h"

namespace vimo {

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

FileError error_of(const std::string& what, const std::filesystem::path& path, int error) {
  return FileError{what + " " + path.string() + ": " + errno_text(error),
                   std::error_code(error, std::generic_category())};
}

int fsync_retrying(int fd) {
  int result;
  do {
    result = ::fsync(fd);
  } while (result != 0 && errno == EINTR);
  return result;
}

// Real cross-thread state: writers on workers and on the main thread share the one temporary
// name per file, so the process writes one file at a time.
std::mutex& write_turns() {
  static std::mutex turns;
  return turns;
}

}  // namespace

Result<void, FileError> create_private_directories(const std::filesystem::path& folder) {
  if (folder.empty()) return {};
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path p = folder; !p.empty(); p = p.parent_path()) {
    struct stat info {};
    if (::stat(p.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) return fail(error_of("cannot create", p, ENOTDIR));
      break;
    }
    if (errno != ENOENT) return fail(error_of("cannot create", p, errno));
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), kFolderMode) != 0 && errno != EEXIST) {
      return fail(error_of("cannot create", *it, errno));
    }
  }
  return {};
}

Result<void, FileError> write_file_atomically(const std::filesystem::path& file,
                                              std::string_view content,
                                              std::string_view temporary_suffix) {
  const std::filesystem::path parent = file.parent_path();
  if (auto made = create_private_directories(parent); !made) return made;
  const std::filesystem::path temporary = file.string() + std::string(temporary_suffix);

  std::lock_guard turn(write_turns());
  // O_EXCL with O_NOFOLLOW: the temporary file is always a new file of ours, never whatever a
  // link or a hard link left at its name points to.
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) {
    return fail(error_of("cannot create", temporary, errno));
  }
  UniqueFd fd(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode));
  if (!fd) return fail(error_of("cannot create", temporary, errno));
  std::string_view left = content;
  while (!left.empty()) {
    const ssize_t n = ::write(fd.get(), left.data(), left.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      ::unlink(temporary.c_str());
      return fail(error_of("cannot write", temporary, error));
    }
    left.remove_prefix(static_cast<std::size_t>(n));
  }
  if (fsync_retrying(fd.get()) != 0 || ::close(fd.release()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return fail(error_of("cannot flush", temporary, error));
  }
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return fail(error_of("cannot replace", file, error));
  }
  // The rename lasts only once the folder is flushed; the new file is complete either way, so a
  // folder that cannot be flushed does not fail the write.
  UniqueFd dir(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) fsync_retrying(dir.get());
  return {};
}

Result<void, FileError> make_private(const std::filesystem::path& folder) {
  if (auto made = create_private_directories(folder); !made) return made;
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return fail(error_of("cannot read", folder, errno));
  if (!S_ISDIR(info.st_mode)) return fail(error_of("cannot use", folder, ENOTDIR));
  if ((info.st_mode & 07777) != kFolderMode && ::chmod(folder.c_str(), kFolderMode) != 0) {
    return fail(error_of("cannot make private", folder, errno));
  }
  std::error_code ec;
  // Not following links: a link inside the folder may point anywhere, and what it points to is
  // not the app's to change.
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (::lstat(it->path().c_str(), &info) != 0) continue;
    const mode_t wanted = S_ISDIR(info.st_mode) ? kFolderMode : kFileMode;
    if (S_ISLNK(info.st_mode) || (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode))) continue;
    if ((info.st_mode & 07777) != wanted && ::chmod(it->path().c_str(), wanted) != 0) {
      return fail(error_of("cannot make private", it->path(), errno));
    }
  }
  if (ec) return fail(FileError{"cannot read " + folder.string() + ": " + ec.message(), ec});
  return {};
}

Result<void, FileError> create_private_file(const std::filesystem::path& file) {
  UniqueFd fd(
      ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode));
  if (!fd && errno != EEXIST) return fail(error_of("cannot create", file, errno));
  return {};
}

Result<std::optional<std::string>, FileError> read_small_file(const std::filesystem::path& file,
                                                              std::size_t limit) {
  // O_NONBLOCK: a FIFO planted at the name must not hang the reader in open().
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::optional<std::string>();
    if (errno == ELOOP) {
      return fail(FileError{file.string() + " is a link, not a file",
                            std::error_code(ELOOP, std::generic_category())});
    }
    return fail(error_of("cannot read", file, errno));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(error_of("cannot read", file, errno));
  if (!S_ISREG(info.st_mode)) {
    return fail(FileError{file.string() + " is not a regular file",
                          std::make_error_code(std::errc::invalid_argument)});
  }
  if (static_cast<std::uintmax_t>(info.st_size) > limit) {
    return fail(FileError{file.string() + " is larger than " + std::to_string(limit) + " bytes",
                          std::make_error_code(std::errc::file_too_large)});
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(error_of("cannot read", file, errno));
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // The file may grow while it is read.
    if (text.size() > limit) {
      return fail(FileError{file.string() + " is larger than " + std::to_string(limit) + " bytes",
                            std::make_error_code(std::errc::file_too_large)});
    }
  }
  return std::optional<std::string>(std::move(text));
}

}  // namespace vimo
