/*
 * Turns the passkey store into its JSON text, saves it, and answers sign-in queries from the
 * records in memory. Changes go through upsert on a Store value and reach the disk only when
 * save_store writes the whole text again. Member names written here have to match the ones the
 * store's reader expects.
 */
#include "app/passkey/store.h"

#include <algorithm>

#include "base/fs/atomic_file.h"
#include "base/json/value.h"

namespace vimo::passkey {
namespace {

void append_member(std::string& out, std::string_view key, std::string_view value, bool last) {
  out.append("      ");
  out.append(json::quote(key));
  out.append(": ");
  out.append(json::quote(value));
  out.append(last ? "\n" : ",\n");
}

}  // namespace

// The view points into this record, so it must not outlive the record or a change to its names.
std::string_view Passkey::label() const {
  if (!user_name.empty()) return user_name;
  if (!display_name.empty()) return display_name;
  return rp_id;
}

void Store::upsert(Passkey passkey) {
  // Erasing comes before the append; the other way round, the new record would match its own key
  // and be removed too.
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
    // A number, so written unquoted; it closes the record, which is why the members before it all
    // pass last as false.
    out.append("      \"created\": ").append(std::to_string(p.created)).append("\n");
    out.append(i + 1 < store.passkeys.size() ? "    },\n" : "    }\n");
  }
  out.append("  ]\n}");
  return out;
}

Result<void, std::error_code> save_store(const std::filesystem::path& path, const Store& store) {
  if (auto written = write_file_atomically(path, store_text(store)); !written) {
    return fail(written.error().code);
  }
  return {};
}

std::vector<Passkey> plan_get(const Store& store, std::string_view rp_id,
                              const std::vector<Descriptor>& allowed) {
  std::vector<Passkey> candidates;
  for (const Passkey& passkey : store.passkeys) {
    if (passkey.rp_id != rp_id) continue;
    // Ids are compared as encoded text, with no decoding.
    const auto named = [&](const Descriptor& d) { return d.id == passkey.id; };
    if (!allowed.empty() && std::none_of(allowed.begin(), allowed.end(), named)) continue;
    candidates.push_back(passkey);
  }
  // Records created at 5, 9 and 9 come out as 9, 9, 5, the two nines in store order.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Passkey& a, const Passkey& b) { return a.created > b.created; });
  return candidates;
}

}  // namespace vimo::passkey
