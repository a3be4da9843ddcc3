#include "shell/gtk/single_instance.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "base/fs/atomic_file.h"
#include "base/log.h"
#include "base/system_error.h"
#include "shell/gtk/glib_ptr.h"

namespace vimo::shell::gtk {

namespace {

// A hand-over is a few hundred bytes; anything far larger is not one of ours.
constexpr size_t kMaxMessageBytes = 1 << 20;
// The primary process binds its socket right after taking the lock; a later launch that comes in
// between waits this long for it.
constexpr auto kConnectPatience = std::chrono::seconds(5);
// A launcher sends its hand-over at once; a connection still open after this is dropped.
constexpr auto kReadDeadline = std::chrono::seconds(2);
// Hand-overs come one launch at a time; more connections at once than this are not launches.
constexpr int kMaxConnections = 16;
// Names, to a process that restart() starts, the process it replaces.
constexpr const char* kRestartVariable = "VIMO_RESTART_OF";
// The process being replaced lets go of its locks as soon as it has started the new one; this is
// how long the new one waits for that at most.
constexpr auto kRestartPatience = std::chrono::seconds(10);
constexpr const char* kProfileLockName = "instance.lock";
// The profile lock file holds its holder's socket path and a line end, which marks the text
// complete; a longer text is not one of ours.
constexpr size_t kMaxSocketPathBytes = 4096;

// A folder holds our lock and socket safely only when no one else can replace what is in it: it
// must be ours and writable by no one else. A folder that fails this is an error, never used: a
// process of another user could otherwise hold the lock and receive the launch's arguments and
// working folder.
Status check_private_folder(const std::string& dir) {
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0)
    return fail("cannot inspect " + dir + ": " + errno_text(errno));
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 0022) != 0) {
    return fail(dir + " is not a private folder of this user (it must be a folder owned by uid " +
                std::to_string(::getuid()) + " that no one else can write to)");
  }
  return {};
}

// A folder of this user's own for the lock and socket: made private, and refused when someone
// else owns it, someone else may enter it or it is a symbolic link, so another user cannot sit on
// our lock or socket.
Status make_private_folder(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail("cannot create " + dir + ": " + errno_text(errno));
  }
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0)
    return fail("cannot inspect " + dir + ": " + errno_text(errno));
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 0077) != 0) {
    return fail(dir + " is not a private folder of this user (it must be a folder owned by uid " +
                std::to_string(::getuid()) + " with mode 0700)");
  }
  return {};
}

Result<std::string> runtime_dir() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg && *xdg && xdg[0] == '/') {
    struct stat info {};
    if (::stat(xdg, &info) == 0 && S_ISDIR(info.st_mode)) {
      if (auto trusted = check_private_folder(xdg); !trusted) return fail(trusted.error());
      return std::string(xdg);
    }
  }
  // /tmp is local on every machine, where a socket always works; but any user may make this
  // name first, and then the app would never start.
  const std::string shared = "/tmp/vimo-runtime-" + std::to_string(::getuid());
  auto in_tmp = make_private_folder(shared);
  if (in_tmp) return shared;
  // Then a folder no other user can take, under the user's own cache folder, which every launch
  // of this user finds as well, so that the single instance still holds.
  const gchar* cache_dir = g_get_user_cache_dir();
  const std::string cache = cache_dir ? cache_dir : "";
  const std::string own = cache + "/vimo-runtime";
  if (cache.empty() || cache[0] != '/') {
    return fail(in_tmp.error() + "; and there is no cache folder to use instead");
  }
  if (g_mkdir_with_parents(cache.c_str(), 0700) != 0) {
    return fail(in_tmp.error() + "; and cannot create " + cache + ": " + errno_text(errno));
  }
  if (auto made = make_private_folder(own); !made)
    return fail(in_tmp.error() + "; and " + made.error());
  log_line(in_tmp.error() + "; XDG_RUNTIME_DIR is not set, so the app's lock and socket are in " +
           own + " instead");
  return own;
}

Result<sockaddr_un> socket_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) return fail("socket path too long: " + path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// `where` tells the running process's socket path, or "" while it does not know it yet.
Status hand_over(const std::function<std::string()>& where, const InstanceMessage& message) {
  const auto deadline = std::chrono::steady_clock::now() + kConnectPatience;
  for (;;) {
    const std::string socket_path = where();
    if (socket_path.empty()) {
      if (std::chrono::steady_clock::now() >= deadline) {
        return fail(std::string("the running instance does not tell where it listens"));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    auto address = socket_address(socket_path);
    if (!address) return fail(address.error());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail("socket: " + errno_text(errno));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0) {
      // The arguments and the working folder go only to a process of this user.
      ucred peer{};
      socklen_t length = sizeof(peer);
      if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
          peer.uid != ::getuid()) {
        ::close(fd);
        return fail("the socket " + socket_path + " does not belong to a process of this user");
      }
      const std::string bytes = encode_instance_message(message);
      const char* data = bytes.data();
      size_t left = bytes.size();
      while (left > 0) {
        ssize_t n = ::send(fd, data, left, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          int error = errno;
          ::close(fd);
          return fail("cannot reach the running instance: " + errno_text(error));
        }
        data += n;
        left -= static_cast<size_t>(n);
      }
      ::close(fd);
      return {};
    }
    int error = errno;
    ::close(fd);
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail("the running instance does not answer: " + errno_text(error));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The process that started this one to replace it, taken out of the environment so that no
// program this one starts inherits it.
std::optional<pid_t> take_restart_marker() {
  const char* value = std::getenv(kRestartVariable);
  std::optional<pid_t> pid;
  if (value && *value) {
    char* end = nullptr;
    const long number = std::strtol(value, &end, 10);
    if (*end == '\0' && number > 0 && number != ::getpid()) pid = static_cast<pid_t>(number);
  }
  g_unsetenv(kRestartVariable);
  return pid;
}

enum class Locked { Taken, Held, Failed };

// Takes `fd`'s lock without blocking; a process that replaces `replaced` waits while that one
// still runs (it lets go of the lock right after starting us), up to kRestartPatience.
Locked take_lock(int fd, std::optional<pid_t> replaced, int& error) {
  const auto deadline = std::chrono::steady_clock::now() + kRestartPatience;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Locked::Taken;
    error = errno;
    if (error == EINTR) continue;
    if (error != EWOULDBLOCK) return Locked::Failed;
    const bool replacing = replaced && std::chrono::steady_clock::now() < deadline &&
                           (::kill(*replaced, 0) == 0 || errno == EPERM);
    if (!replacing) {
      // It may have ended just now, letting go of the lock.
      if (replaced && ::flock(fd, LOCK_EX | LOCK_NB) == 0) return Locked::Taken;
      return Locked::Held;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The app's data folder, made when missing and kept to this user alone (the app tightens it at
// start anyway); one another user owns is refused.
Result<int> open_profile_lock(const std::filesystem::path& dir) {
  if (auto made = create_private_directories(dir); !made) return fail(made.error().text);
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0)
    return fail("cannot inspect " + dir.string() + ": " + errno_text(errno));
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
    return fail(dir.string() + " is not a folder of this user (it must be a folder owned by uid " +
                std::to_string(::getuid()) + ")");
  }
  if ((info.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    return fail("cannot make " + dir.string() + " private: " + errno_text(errno));
  }
  const std::string path = (dir / kProfileLockName).string();
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail("cannot open " + path + ": " + errno_text(errno));
  return fd;
}

// The socket path the profile lock's holder wrote, or "" while it has written none.
std::string socket_named_in(int fd) {
  std::string text(kMaxSocketPathBytes, '\0');
  const ssize_t n = ::pread(fd, text.data(), text.size(), 0);
  if (n <= 1 || text[0] != '/' || text[static_cast<size_t>(n) - 1] != '\n') return "";
  text.resize(static_cast<size_t>(n) - 1);
  return text.find('\n') == std::string::npos ? text : "";
}

void name_socket_in(int fd, const std::string& socket_path) {
  const std::string text = socket_path + "\n";
  if (::ftruncate(fd, 0) != 0 ||
      ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    log_line("Cannot record the app's socket in its profile lock: " + errno_text(errno));
  }
}

}  // namespace

// A hand-over is read without ever waiting on the main loop: each connection is read
// asynchronously, within kMaxMessageBytes and kReadDeadline, and at most kMaxConnections at a
// time. A client that trickles, stalls or sends too much is dropped; the UI never waits for it.
struct SingleInstance::Listener {
  struct Shared {
    std::function<void(InstanceMessage)> on_message;
    int connections = 0;
  };
  // One connection being read; it owns itself and is deleted when its read ends.
  struct Reading {
    std::weak_ptr<Shared> shared;
    GObjectPtr<GSocketConnection> connection;
    GObjectPtr<GCancellable> cancellable;
    guint deadline = 0;
    std::string bytes;
    char buffer[4096];

    void read_more() {
      g_input_stream_read_async(g_io_stream_get_input_stream(G_IO_STREAM(connection.get())), buffer,
                                sizeof buffer, G_PRIORITY_DEFAULT, cancellable.get(),
                                &Reading::on_read, this);
    }

    static void on_read(GObject* stream, GAsyncResult* result, gpointer data) {
      auto* self = static_cast<Reading*>(data);
      GErrorPtr ignored;  // an error ends the reading like the end of the message
      const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(stream), result, ignored.out());
      if (n > 0) {
        self->bytes.append(self->buffer, static_cast<size_t>(n));
        if (self->bytes.size() <= kMaxMessageBytes) return self->read_more();
      }
      // End of the message (n == 0), or an error, a cancel or too much: the reading is over.
      auto shared = self->shared.lock();
      std::optional<InstanceMessage> message;
      if (n == 0) message = decode_instance_message(self->bytes);
      if (self->deadline) g_source_remove(self->deadline);
      if (shared) --shared->connections;
      delete self;
      if (shared && message) shared->on_message(std::move(*message));
    }

    static gboolean on_deadline(gpointer data) {
      auto* self = static_cast<Reading*>(data);
      self->deadline = 0;
      g_cancellable_cancel(self->cancellable.get());
      return G_SOURCE_REMOVE;
    }
  };

  GObjectPtr<GSocketService> service;
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  SignalConnection incoming;

  static gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*,
                              gpointer data) {
    auto* self = static_cast<Listener*>(data);
    GSocket* socket = g_socket_connection_get_socket(connection);
    // Only the same user may hand over; the folder is private already, this is the second lock.
    GErrorPtr error;
    GCredentials* credentials = g_socket_get_credentials(socket, error.out());
    if (!credentials) return TRUE;
    auto owned = GObjectPtr<GCredentials>::adopt(credentials);
    uid_t uid = g_credentials_get_unix_user(credentials, nullptr);
    if (uid != ::getuid()) return TRUE;
    if (self->shared->connections >= kMaxConnections) return TRUE;

    auto* reading = new Reading();
    reading->shared = self->shared;
    reading->connection = GObjectPtr<GSocketConnection>::ref(connection);
    reading->cancellable = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
    reading->deadline = g_timeout_add(
        static_cast<guint>(
            std::chrono::duration_cast<std::chrono::milliseconds>(kReadDeadline).count()),
        &Reading::on_deadline, reading);
    ++self->shared->connections;
    reading->read_more();
    return TRUE;
  }
};

SingleInstance::~SingleInstance() {
  release();
}

char** SingleInstance::restart_environment(char** environment) {
  return g_environ_setenv(environment, kRestartVariable, std::to_string(::getpid()).c_str(), TRUE);
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(
    const std::string& identifier, const std::optional<std::filesystem::path>& profile_dir,
    const InstanceMessage& message, Role& role) {
  const std::optional<pid_t> replaced = take_restart_marker();
  std::unique_ptr<SingleInstance> instance(new SingleInstance());
  int error = 0;
  if (profile_dir) {
    auto opened = open_profile_lock(*profile_dir);
    if (!opened) return fail(opened.error());
    const int fd = instance->m_profile_fd = *opened;
    const Locked locked = take_lock(fd, replaced, error);
    if (locked == Locked::Failed) {
      return fail("cannot lock " + (*profile_dir / kProfileLockName).string() + ": " +
                  errno_text(error));
    }
    if (locked == Locked::Held) {
      // Another process runs on this profile, wherever its socket is.
      auto handed = hand_over([fd] { return socket_named_in(fd); }, message);
      if (!handed) return fail(handed.error());
      role = Role::HandedOver;
      return instance;
    }
    instance->m_profile_locked = true;
    // What is written there is the socket of a process that has ended.
    if (::ftruncate(fd, 0) != 0)
      log_line("Cannot clear the app's profile lock: " + errno_text(errno));
  }

  auto dir = runtime_dir();
  if (!dir) return fail(dir.error());
  instance->m_lock_path = *dir + "/" + identifier + ".lock";
  instance->m_socket_path = *dir + "/" + identifier + ".sock";

  instance->m_lock_fd =
      ::open(instance->m_lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (instance->m_lock_fd < 0) {
    return fail("cannot open " + instance->m_lock_path + ": " + errno_text(errno));
  }
  const Locked locked = take_lock(instance->m_lock_fd, replaced, error);
  if (locked == Locked::Failed)
    return fail("cannot lock " + instance->m_lock_path + ": " + errno_text(error));
  if (locked == Locked::Held) {
    auto handed = hand_over([&instance] { return instance->m_socket_path; }, message);
    if (!handed) return fail(handed.error());
    role = Role::HandedOver;
    return instance;
  }

  // We hold the lock: any socket file left is from a process that has ended.
  ::unlink(instance->m_socket_path.c_str());
  auto address = socket_address(instance->m_socket_path);
  if (!address) return fail(address.error());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("socket: " + errno_text(errno));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0 ||
      ::listen(fd, 8) != 0) {
    int error = errno;
    ::close(fd);
    return fail("cannot listen on " + instance->m_socket_path + ": " + errno_text(error));
  }
  instance->m_socket_fd = fd;
  if (instance->m_profile_locked) name_socket_in(instance->m_profile_fd, instance->m_socket_path);
  role = Role::Primary;
  return instance;
}

Status SingleInstance::listen(std::function<void(InstanceMessage)> on_message) {
  if (m_socket_fd < 0) return fail("no socket to listen on");
  GErrorPtr error;
  GSocket* socket = g_socket_new_from_fd(m_socket_fd, error.out());
  if (!socket) return fail(error.message("?"));
  auto owned_socket = GObjectPtr<GSocket>::adopt(socket);
  m_socket_fd = -1;  // the GSocket closes it from now on
  auto listener = std::make_unique<Listener>();
  listener->service = GObjectPtr<GSocketService>::adopt(g_socket_service_new());
  listener->shared->on_message = std::move(on_message);
  if (!g_socket_listener_add_socket(G_SOCKET_LISTENER(listener->service.get()), socket, nullptr,
                                    error.out())) {
    return fail(error.message("?"));
  }
  listener->incoming = connect_signal(listener->service.get(), "incoming",
                                      G_CALLBACK(&Listener::on_incoming), listener.get());
  g_socket_service_start(listener->service.get());
  m_listener = std::move(listener);
  return {};
}

void SingleInstance::release() {
  if (m_listener) {
    g_socket_service_stop(m_listener->service.get());
    g_socket_listener_close(G_SOCKET_LISTENER(m_listener->service.get()));
    m_listener.reset();
  }
  if (m_socket_fd >= 0) {
    ::close(m_socket_fd);
    m_socket_fd = -1;
  }
  if (m_lock_fd >= 0) {
    // Only the lock holder owns the socket file.
    if (::flock(m_lock_fd, LOCK_EX | LOCK_NB) == 0) ::unlink(m_socket_path.c_str());
    ::close(m_lock_fd);
    m_lock_fd = -1;
  }
  if (m_profile_fd >= 0) {
    // The socket named there is gone.
    if (m_profile_locked && ::ftruncate(m_profile_fd, 0) != 0) {
      log_line("Cannot clear the app's profile lock: " + errno_text(errno));
    }
    ::close(m_profile_fd);
    m_profile_fd = -1;
    m_profile_locked = false;
  }
}

}  // namespace vimo::shell::gtk
