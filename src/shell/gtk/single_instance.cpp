#include "shell/gtk/single_instance.h"

#include <fcntl.h>
#include <gio/gio.h>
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

Status hand_over(const std::string& socket_path, const InstanceMessage& message) {
  auto address = socket_address(socket_path);
  if (!address) return fail(address.error());
  const auto deadline = std::chrono::steady_clock::now() + kConnectPatience;
  for (;;) {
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

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const std::string& identifier,
                                                                const InstanceMessage& message,
                                                                Role& role) {
  auto dir = runtime_dir();
  if (!dir) return fail(dir.error());
  std::unique_ptr<SingleInstance> instance(new SingleInstance());
  instance->m_lock_path = *dir + "/" + identifier + ".lock";
  instance->m_socket_path = *dir + "/" + identifier + ".sock";

  instance->m_lock_fd =
      ::open(instance->m_lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (instance->m_lock_fd < 0) {
    return fail("cannot open " + instance->m_lock_path + ": " + errno_text(errno));
  }
  if (::flock(instance->m_lock_fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK)
      return fail("cannot lock " + instance->m_lock_path + ": " + errno_text(errno));
    auto handed = hand_over(instance->m_socket_path, message);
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
}

}  // namespace vimo::shell::gtk
