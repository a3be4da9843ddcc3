/*
 * Checks that a UniqueFd closes a descriptor once, when it is overwritten, and that release() ends
 * its duty to close, then that the error helpers give plain text.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/fs/unique_fd.h"
#include "base/result.h"
#include "base/system_error.h"

namespace vimo {
namespace {

// F_GETFD only reads flags, so probing changes nothing.
bool is_open(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

TEST(UniqueFd, ClosesOnceWhateverPathTheDescriptorTakes) {
  const int first = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int second = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  {
    UniqueFd a(first);
    UniqueFd b(second);
    UniqueFd moved(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(moved.get(), first);
    // `first` is closed right here, not at the end of the scope.
    moved = std::move(b);  // closes `first`, takes `second`
    EXPECT_FALSE(is_open(first));
    EXPECT_TRUE(is_open(second));
    // After release() no owner is left, so the test closes `second` itself.
    const int kept = moved.release();
    EXPECT_EQ(kept, second);
  }
  EXPECT_TRUE(is_open(second)) << "a released descriptor is not closed";
  ::close(second);
}

TEST(BaseErrors, TextsAreTheSystemsAndLiteralsFailAsText) {
  EXPECT_EQ(errno_text(ENOENT), "No such file or directory");
  Status failed = fail("no window");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no window");
}

}  // namespace
}  // namespace vimo
