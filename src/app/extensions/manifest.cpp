/*
 * Turns an extension's folder into a Manifest, or into an error text fit to show. read_manifest
 * drives the work: it reads manifest.json under a size limit, peeks at it to see whether the name
 * is a message key, fetches the default locale's messages only then, and hands both texts to
 * parse_manifest. That function touches no file and stops at the first rule that is broken. No
 * state is kept between calls, and failures travel back as Result values.
 */
#include "app/extensions/manifest.h"

#include <algorithm>
#include <fstream>
#include <system_error>
#include <vector>

#include "base/json/record.h"

namespace vimo::extensions {

namespace fs = std::filesystem;

namespace {

// Works on bytes without the C locale: those above 0x7F pass through unchanged, so non-ASCII
// letters of a key have to match exactly.
char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

// Takes one step, or two when `second` is not empty. The result points into `root`, so it is good
// only while that document lives unchanged.
const json::Value* at_pointer(const json::Value& root, std::string_view first,
                              std::string_view second = {}) {
  if (root.kind() != json::Value::Kind::Object) return nullptr;
  const json::Value* v = root.find(first);
  if (v == nullptr || second.empty()) return v;
  if (v->kind() != json::Value::Kind::Object) return nullptr;
  return v->find(second);
}

// Null stands for a missing value and for one of another kind alike, which is why a numeric `name`
// is reported as no name at all. An empty string still counts as found.
const std::string* string_at(const json::Value& root, std::string_view first,
                             std::string_view second = {}) {
  const json::Value* v = at_pointer(root, first, second);
  return v != nullptr && v->kind() == json::Value::Kind::String ? &v->as_string() : nullptr;
}

}  // namespace

Result<std::string> read_bounded(const fs::path& file, std::size_t limit) {
  const std::string name = file.filename().string();
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return fail(name + " is missing or not a file");
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("cannot open " + name);
  // Read one byte past the limit instead of trusting the size: the file may grow meanwhile.
  std::string text(limit + 1, '\0');
  // A file shorter than the buffer sets eofbit and failbit, which is the normal case here; only
  // badbit means a failed read.
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return fail("cannot read " + name);
  const auto got = static_cast<std::size_t>(in.gcount());
  // With a limit of 4 the buffer holds 5 bytes: a 4-byte file gives 4 and passes, while any longer
  // one gives 5 and is refused.
  if (got > limit) return fail(name + " is larger than " + std::to_string(limit) + " bytes");
  text.resize(got);
  return text;
}

Result<fs::path> resolve_inside(const fs::path& folder, const std::string& confined,
                                const std::string& relative) {
  std::error_code ec;
  // Both paths are made canonical, as a folder that is itself reached through a link would
  // otherwise share no beginning with its own files.
  const fs::path root = fs::canonical(folder, ec);
  if (ec) return fail("the folder cannot be resolved: " + ec.message());
  // `confined` has to be relative: an absolute path on the right of the slash would replace
  // `root`.
  const fs::path file = fs::canonical(root / confined, ec);
  if (ec) return fail(relative + " is missing");
  // Compares whole path components, not characters: "/x/ab/f" is outside "/x/a" although the text
  // begins the same. The file is inside when every component of `root` was matched.
  const auto [end, unused] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
  (void)unused;
  if (end != root.end()) return fail(relative + " leads outside the extension");
  return file;
}

Result<std::string> read_messages(const fs::path& folder, const std::string& locale) {
  // The locale becomes one component of a path, so whatever could name another folder, or end the
  // path early in a system call, is refused before it is joined.
  if (locale.empty() || locale == "." || locale == ".." || locale.find('/') != std::string::npos ||
      locale.find('\0') != std::string::npos) {
    return fail(std::string("manifest.json has an invalid default_locale"));
  }
  const std::string relative = "_locales/" + locale + "/messages.json";
  std::error_code ec;
  if (!fs::exists(folder / relative, ec))
    return fail(std::string("messages.json is missing or not a file"));
  auto file = resolve_inside(folder, relative, relative);
  if (!file) return fail(file.error());
  return read_bounded(*file, kMessagesLimit);
}

Result<json::Value> parse_json(std::string_view text) {
  auto value = json::read(text, json::any());
  if (!value) return fail(json::to_string(value.error()));
  return std::move(*value);
}

std::optional<std::string_view> message_key(std::string_view name) {
  constexpr std::string_view prefix = "__MSG_";
  // The prefix goes before the suffix is tested, so the two cannot share underscores:
  // "__MSG_title__" gives "title", but "__MSG__" leaves "_" and gives none. The result is a view
  // into the caller's text.
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  if (!name.ends_with("__")) return std::nullopt;
  name.remove_suffix(2);
  return name;
}

std::optional<std::string> find_message(const json::Value& messages, std::string_view key) {
  if (messages.kind() != json::Value::Kind::Object) return std::nullopt;
  std::vector<const json::Member*> members;
  for (const json::Member& m : messages.members())
    members.push_back(&m);
  // Sorts pointers, leaving the document as it is. Capitals come first in byte order, so "AppName"
  // wins over "appname" wherever they stand in the file.
  std::stable_sort(members.begin(), members.end(),
                   [](const json::Member* a, const json::Member* b) { return a->key < b->key; });
  for (const json::Member* m : members) {
    if (!equal_ignoring_ascii_case(m->key, key)) continue;
    const std::string* text = string_at(m->value, "message");
    // The first matching key decides; a later spelling is not tried when this one has no usable
    // text.
    if (text == nullptr) return std::nullopt;
    return *text;
  }
  return std::nullopt;
}

std::optional<std::string> manifest_page(const json::Value& manifest) {
  const std::string* page = string_at(manifest, "action", "default_popup");
  // A later place is tried only when the earlier ones hold no string. A popup of "/" is a string,
  // so it ends in none below even if there is an options page.
  if (page == nullptr) page = string_at(manifest, "browser_action", "default_popup");
  if (page == nullptr) page = string_at(manifest, "options_ui", "page");
  if (page == nullptr) page = string_at(manifest, "options_page");
  if (page == nullptr) return std::nullopt;
  std::string_view text = *page;
  while (text.starts_with('/'))
    text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

Result<Manifest> parse_manifest(std::string_view text, const std::optional<std::string>& messages) {
  auto document = parse_json(text);
  if (!document) return fail("manifest.json is not valid JSON: " + document.error());
  if (document->kind() != json::Value::Kind::Object)
    return fail(std::string("manifest.json is not a JSON object"));
  Manifest out;
  const json::Value* version = document->find("manifest_version");
  if (version == nullptr) return fail(std::string("manifest.json has no manifest_version"));
  // The kind is settled before the number is read, so "3" in quotes fails with the same text as 4.
  const bool integer = version->kind() == json::Value::Kind::Unsigned ||
                       version->kind() == json::Value::Kind::Signed;
  if (!integer || (version->as_signed() != 2 && version->as_signed() != 3))
    return fail(std::string("manifest.json has a manifest_version other than 2 or 3"));
  out.version = static_cast<int>(version->as_signed());
  const std::string* name = string_at(*document, "name");
  if (name == nullptr) return fail(std::string("manifest.json has no name"));
  if (const std::string* locale = string_at(*document, "default_locale"))
    out.default_locale = *locale;
  out.name = *name;
  if (auto key = message_key(*name)) {
    // A message key that cannot be looked up is an error, so the raw "__MSG_...__" text never
    // becomes the name.
    if (!out.default_locale)
      return fail("manifest.json names the message " + std::string(*key) +
                  " but has no default_locale");
    if (!messages)
      return fail("the messages of the locale " + *out.default_locale + " are missing");
    auto catalogue = parse_json(*messages);
    if (!catalogue) return fail("messages.json is not valid JSON: " + catalogue.error());
    auto message = find_message(*catalogue, *key);
    if (!message) return fail("messages.json has no message " + std::string(*key));
    out.name = std::move(*message);
  }
  out.page = manifest_page(*document);
  // Moved last, because `version` and `name` point into the document and manifest_page reads it.
  out.document = std::move(*document);
  return out;
}

Result<Manifest> read_manifest(const fs::path& folder) {
  auto text = read_bounded(folder / "manifest.json", kManifestLimit);
  if (!text) return fail(text.error());
  std::optional<std::string> messages;
  // Only a localised name needs the messages; a quick look saves reading them for the rest.
  if (auto document = parse_json(*text)) {
    const std::string* name = string_at(*document, "name");
    const std::string* locale = string_at(*document, "default_locale");
    if (name != nullptr && locale != nullptr && message_key(*name)) {
      auto read = read_messages(folder, *locale);
      if (!read) return fail(read.error());
      messages = std::move(*read);
    }
  }
  // Parses the text again and reports what the quick look passed over: broken JSON, a missing
  // name, or a message key without a default_locale.
  return parse_manifest(*text, messages);
}

namespace {

// `start` has to end in a space, as none is added before the name.
std::string extension_line(std::string_view start, std::string_view name, std::string_view reason) {
  std::string line(start);
  line += name;
  line += ": ";
  line += reason;
  return line;
}

}  // namespace

// `entry` must be an object already, as its kind is not checked here. An absent key gives an empty
// list, while a single non-string item fails the whole list.
Result<std::vector<std::string>> manifest_strings(const json::Value& entry, std::string_view key,
                                                  const std::string& where) {
  std::vector<std::string> out;
  const json::Value* value = entry.find(key);
  if (value == nullptr) return out;
  const std::string place = "manifest.json: " + where + "." + std::string(key);
  if (value->kind() != json::Value::Kind::Array) return fail(place + " is not a list");
  for (const json::Value& item : value->items()) {
    if (item.kind() != json::Value::Kind::String) return fail(place + " holds a non-string");
    out.push_back(item.as_string());
  }
  return out;
}

std::string could_not_read(std::string_view name, std::string_view reason) {
  return extension_line("Could not read the extension ", name, reason);
}

std::string could_not_load(std::string_view name, std::string_view reason) {
  return extension_line("Could not load the extension ", name, reason);
}

}  // namespace vimo::extensions
