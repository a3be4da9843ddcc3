#pragma once

// One running process per app and user: a lock file says who runs, a Unix socket beside it
// takes the hand-over from later launches. Both live in $XDG_RUNTIME_DIR (private to the user
// by the base-directory rules); without it, in a private folder under /tmp made for this user,
// or in one under the user's cache folder when another user holds that name in /tmp. Which of
// those a launch finds depends on what others do in /tmp; so the last word belongs to a second
// lock in the profile's own data folder, which only the user can write to, and which names the
// socket of the process that holds it.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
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

  // Takes the locks, or hands `message` to the process that holds them. HandedOver means this
  // process should end with status 0. `profile_dir` is the app's data folder (none when it does
  // not resolve: then only the lock beside the socket counts). A process that restart_environment
  // started waits for the one it replaces to let go of the locks instead of handing over to it.
  static Result<std::unique_ptr<SingleInstance>> acquire(
      const std::string& identifier, const std::optional<std::filesystem::path>& profile_dir,
      const InstanceMessage& message, Role& role);

  // `environment` (a GStrv, taken) for a process that takes over from this one: it waits for the
  // locks this process holds until release(), which this process calls once it has started it.
  static char** restart_environment(char** environment);

  // Accepts hand-overs on the main loop from now on.
  Status listen(std::function<void(InstanceMessage)> on_message);
  // Gives up the lock and the socket, so that a process started now becomes the primary one.
  void release();

 private:
  SingleInstance() = default;
  struct Listener;

  int m_profile_fd = -1;
  bool m_profile_locked = false;
  int m_lock_fd = -1;
  std::string m_lock_path;
  std::string m_socket_path;
  int m_socket_fd = -1;
  std::unique_ptr<Listener> m_listener;
};

}  // namespace vimo::shell::gtk
