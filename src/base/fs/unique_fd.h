#pragma once

// An owned file descriptor, closed when its owner goes away.
#include <unistd.h>

#include <utility>

namespace vimo {

class UniqueFd {
 public:
  UniqueFd() = default;
  // Takes over `fd` (a negative value is no descriptor).
  explicit UniqueFd(int fd) : m_fd(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.m_fd, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  [[nodiscard]] int get() const { return m_fd; }
  explicit operator bool() const { return m_fd >= 0; }
  // Gives the descriptor up without closing it.
  [[nodiscard]] int release() { return std::exchange(m_fd, -1); }
  // Closes the descriptor held (a close error is not reported: use release() and close it
  // yourself where it matters, as for a file that was written).
  void reset(int fd = -1) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
  }

 private:
  int m_fd = -1;
};

}  // namespace vimo
