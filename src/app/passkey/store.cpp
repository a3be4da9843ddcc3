#include "app/passkey/store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/json/value.h"

namespace vimo::passkey {
namespace {

std::error_code last_error() {
  return {errno, std::system_category()};
}

// Owns a descriptor; closing is the last step of a save, so the destructor does it on every path.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : m_fd(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (m_fd >= 0) ::close(m_fd);
  }
  [[nodiscard]] int get() const { return m_fd; }
  [[nodiscard]] bool valid() const { return m_fd >= 0; }

 private:
  int m_fd;
};

std::error_code write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

int fsync_retrying(int fd) {
  int result;
  do {
    result = ::fsync(fd);
  } while (result != 0 && errno == EINTR);
  return result;
}

void append_member(std::string& out, std::string_view key, std::string_view value, bool last) {
  out.append("      ");
  out.append(json::quote(key));
  out.append(": ");
  out.append(json::quote(value));
  out.append(last ? "\n" : ",\n");
}

}  // namespace

std::string_view Passkey::label() const {
  if (!user_name.empty()) return user_name;
  if (!display_name.empty()) return display_name;
  return rp_id;
}

void Store::upsert(Passkey passkey) {
  std::erase_if(passkeys, [&](const Passkey& old) {
    return old.rp_id == passkey.rp_id && old.user_handle == passkey.user_handle;
  });
  passkeys.push_back(std::move(passkey));
}

std::string store_text(const Store& store) {
  if (store.passkeys.empty()) return "{\n  \"passkeys\": []\n}";
  std::string out = "{\n  \"passkeys\": [\n";
  for (size_t i = 0; i < store.passkeys.size(); ++i) {
    const Passkey& p = store.passkeys[i];
    out.append("    {\n");
    append_member(out, "id", p.id, false);
    append_member(out, "rp_id", p.rp_id, false);
    append_member(out, "user_handle", p.user_handle, false);
    append_member(out, "user_name", p.user_name, false);
    append_member(out, "display_name", p.display_name, false);
    append_member(out, "key", p.key, false);
    out.append("      \"created\": ").append(std::to_string(p.created)).append("\n");
    out.append(i + 1 < store.passkeys.size() ? "    },\n" : "    }\n");
  }
  out.append("  ]\n}");
  return out;
}

Result<void, std::error_code> save_store(const std::filesystem::path& path, const Store& store) {
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error) return fail(error);
  }
  std::filesystem::path temporary = path;
  temporary.replace_extension(".json.tmp");

  FileDescriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!file.valid()) return fail(last_error());
  if (auto error = write_all(file.get(), store_text(store))) return fail(error);
  if (fsync_retrying(file.get()) != 0) return fail(last_error());
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(last_error());

  // The rename is durable only once the folder is flushed; the new store is complete either way,
  // so a folder that cannot be flushed does not fail the save.
  FileDescriptor folder(
      ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.valid()) fsync_retrying(folder.get());
  return {};
}

std::vector<Passkey> plan_get(const Store& store, std::string_view rp_id,
                              const std::vector<Descriptor>& allowed) {
  std::vector<Passkey> candidates;
  for (const Passkey& passkey : store.passkeys) {
    if (passkey.rp_id != rp_id) continue;
    const auto named = [&](const Descriptor& d) { return d.id == passkey.id; };
    if (!allowed.empty() && std::none_of(allowed.begin(), allowed.end(), named)) continue;
    candidates.push_back(passkey);
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Passkey& a, const Passkey& b) { return a.created > b.created; });
  return candidates;
}

}  // namespace vimo::passkey
