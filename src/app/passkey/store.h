#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/passkey/envelope.h"
#include "base/result.h"

namespace vimo::passkey {

// One passkey made here. Members are in the order of the written form.
struct Passkey {
  std::string id;             // credential id, base64url without padding
  std::string rp_id;          // lower case
  std::string user_handle;    // base64url without padding
  std::string user_name;      // may be empty
  std::string display_name;   // may be empty
  std::string key;            // the sealed key blob, standard base64
  std::uint64_t created = 0;  // seconds since 1970-01-01 UTC

  friend bool operator==(const Passkey&, const Passkey&) = default;

  // The name of the record in the account picker: user name, else display name, else rp id.
  [[nodiscard]] std::string_view label() const;
};

// The whole store, in the order records were added.
struct Store {
  std::vector<Passkey> passkeys;

  friend bool operator==(const Store&, const Store&) = default;

  // Replaces every record of the same relying party and user handle by `passkey`, which goes to
  // the end: re-registering moves the account to the newest place.
  void upsert(Passkey passkey);
};

inline constexpr std::string_view kStoreFileName = "passkeys.json";

// Why load_store failed; the line on standard error has already been written.
enum class LoadFailure { Unreadable, Unparsable };

// Reads the store afresh. A missing file is an empty store. Any other failure writes one line to
// standard error ("could not be read: {}" or "could not be parsed") and fails, so a damaged store
// is never overwritten.
[[nodiscard]] Result<Store, LoadFailure> load_store(const std::filesystem::path& path);

// Reads the text of a store; the reader's detail is not kept.
[[nodiscard]] Result<Store, LoadFailure> parse_store(std::string_view text);

// The written form: two-space pretty JSON without a final line break.
[[nodiscard]] std::string store_text(const Store& store);

// Writes the store so that a crash at any point leaves either the old or the new file, with the
// app's one atomic writer (write_file_atomically: "passkeys.json.tmp" beside it, 0600, flushed,
// renamed, folder flushed). Returns the error of the first step that failed.
[[nodiscard]] Result<void, std::error_code> save_store(const std::filesystem::path& path,
                                                       const Store& store);

// The candidates of a sign-in: the records of `rp_id` whose id one of `allowed` names (any when
// `allowed` is empty), copied, newest first; equal times keep store order.
[[nodiscard]] std::vector<Passkey> plan_get(const Store& store, std::string_view rp_id,
                                            const std::vector<Descriptor>& allowed);

}  // namespace vimo::passkey
