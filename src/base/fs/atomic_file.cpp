#include "base/fs/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace vimo {

namespace {

std::string errno_text(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

}  // namespace

Status write_file_atomically(const std::filesystem::path& file, std::string_view content) {
  std::error_code ec;
  if (file.has_parent_path()) {
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return fail("cannot create " + file.parent_path().string() + ": " + ec.message());
  }
  const std::filesystem::path temporary =
      file.string() + ".tmp-" + std::to_string(static_cast<long>(::getpid()));
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(errno_text("cannot create " + temporary.string(), errno));
  const char* data = content.data();
  size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int error = errno;
      ::close(fd);
      ::unlink(temporary.c_str());
      return fail(errno_text("cannot write " + temporary.string(), error));
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  int synced = ::fsync(fd);
  int sync_error = errno;
  int closed = ::close(fd);
  if (synced != 0 || closed != 0) {
    int error = synced != 0 ? sync_error : errno;
    ::unlink(temporary.c_str());
    return fail(errno_text("cannot flush " + temporary.string(), error));
  }
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    int error = errno;
    ::unlink(temporary.c_str());
    return fail(errno_text("cannot replace " + file.string(), error));
  }
  return {};
}

}  // namespace vimo
