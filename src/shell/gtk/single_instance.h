#pragma once

// One running process per app and user: a lock file says who runs, a Unix socket beside it
// takes the hand-over from later launches. Both live in $XDG_RUNTIME_DIR (private to the user
// by the base-directory rules); without it, in a private folder under /tmp made for this user,
// or in one under the user's cache folder when another user holds that name in /tmp.
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "shell/single_instance_message.h"

namespace vimo::shell::gtk {

class SingleInstance {
 public:
  enum class Role { Primary, HandedOver };

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Takes the lock, or hands `message` to the process that holds it. HandedOver means this
  // process should end with status 0.
  static Result<std::unique_ptr<SingleInstance>> acquire(const std::string& identifier,
                                                         const InstanceMessage& message,
                                                         Role& role);

  // Accepts hand-overs on the main loop from now on.
  Status listen(std::function<void(InstanceMessage)> on_message);
  // Gives up the lock and the socket, so that a process started now becomes the primary one.
  void release();

 private:
  SingleInstance() = default;
  struct Listener;

  int m_lock_fd = -1;
  std::string m_lock_path;
  std::string m_socket_path;
  int m_socket_fd = -1;
  std::unique_ptr<Listener> m_listener;
};

}  // namespace vimo::shell::gtk
