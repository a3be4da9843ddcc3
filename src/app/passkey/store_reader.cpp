/*
 * Loads the passkey store from disk: read_file fetches the bytes and checks their encoding,
 * parse_store maps the JSON onto Store through the record types, and load_store turns the outcomes
 * into a store or a LoadFailure. A missing file becomes an empty store, while a failed read or
 * parse stays an error, so callers can tell a first start from a damaged file.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "app/passkey/store.h"
#include "base/json/record.h"
#include "base/log.h"
#include "base/text/utf8.h"

namespace vimo::passkey {
namespace {

// Built once, on first use. The names must stay equal to those store_text writes, or saved stores
// no longer load.
const json::RecordType<Passkey>& passkey_type() {
  static const auto type = json::RecordType<Passkey>("Passkey")
                               .field("id", &Passkey::id)
                               .field("rp_id", &Passkey::rp_id)
                               .field("user_handle", &Passkey::user_handle)
                               .field("user_name", &Passkey::user_name)
                               .field("display_name", &Passkey::display_name)
                               .field("key", &Passkey::key)
                               .field("created", &Passkey::created);
  return type;
}

const json::RecordType<Store>& store_type() {
  static const auto type = json::RecordType<Store>("Store").field(
      "passkeys", &Store::passkeys, json::or_default(std::vector<Passkey>{}),
      json::list(json::record(passkey_type())));
  return type;
}

enum class ReadOutcome { Read, Missing, Failed };

// Fills `error` only on Failed. `text` may then hold part of the file, so use it only after Read.
ReadOutcome read_file(const std::filesystem::path& path, std::string& text, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return ReadOutcome::Missing;
    error = std::error_code(errno, std::system_category()).message();
    return ReadOutcome::Failed;
  }
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      // A signal interrupted the read before any data came; try again.
      if (errno == EINTR) continue;
      error = std::error_code(errno, std::system_category()).message();
      ::close(fd);
      return ReadOutcome::Failed;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  // Checked on the whole text, since a multi-byte character may straddle two 16384-byte reads.
  if (!vimo::text::is_valid_utf8(text)) {
    error = "stream did not contain valid UTF-8";
    return ReadOutcome::Failed;
  }
  return ReadOutcome::Read;
}

}  // namespace

Result<Store, LoadFailure> parse_store(std::string_view text) {
  auto store = json::read(text, store_type());
  if (!store) return fail(LoadFailure::Unparsable);
  return std::move(*store);
}

Result<Store, LoadFailure> load_store(const std::filesystem::path& path) {
  std::string text;
  std::string error;
  switch (read_file(path, text, error)) {
    case ReadOutcome::Missing:
      return Store{};
    case ReadOutcome::Failed:
      log_line("The passkey store could not be read: " + error);
      return fail(LoadFailure::Unreadable);
    case ReadOutcome::Read:
      break;
  }
  auto store = parse_store(text);
  if (!store) log_line("The passkey store could not be parsed");
  return store;
}

}  // namespace vimo::passkey
