/*
 * Works out from a manifest what an extension holds and answers the permissions API. Lookups go
 * through entry(), which keeps the parsed required and optional sets until the manifest text
 * changes; granted() then adds to the required set those optional items that are not in `removed`.
 * A request or removal edits only `removed`, so the parsed sets stay as they were and a change
 * shows in the next call of has, reaches or origins. Host patterns are compared by what they
 * cover, API permissions by exact text.
 */
#include "app/extensions/permissions.h"

#include <algorithm>
#include <utility>

#include "base/json/record.h"
#include "base/webext/match_pattern.h"

namespace vimo::extensions {

namespace {

using json::Value;

// Only decides which list an entry belongs to; whether the pattern is well formed is left to
// MatchPattern::parse.
bool is_pattern(std::string_view text) {
  return text == "<all_urls>" || text.find("://") != std::string_view::npos;
}

void add_once(std::vector<std::string>& list, const std::string& item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

void add_strings(PermissionSet& set, const Value* list, bool patterns_only) {
  if (!list || list->kind() != Value::Kind::Array) return;
  for (const Value& item : list->items()) {
    if (item.kind() != Value::Kind::String) continue;
    const std::string& text = item.as_string();
    if (is_pattern(text)) {
      if (MatchPattern::parse(text)) add_once(set.origins, text);
    } else if (!patterns_only) {
      add_once(set.permissions, text);
    }
  }
}

// {"permissions": [...], "origins": [...]} from the API: every entry a string.
Result<PermissionSet> read_set(const Value* value) {
  // Stricter than add_strings: one bad entry refuses the whole request, so the caller learns of it
  // instead of getting a smaller set.
  PermissionSet set;
  if (!value || value->kind() != Value::Kind::Object) {
    return fail(std::string("The permissions to ask for are not an object"));
  }
  // A missing key leaves its list empty. A host pattern under "permissions" stays there and
  // matches no manifest permission, because add_strings files patterns under the origins.
  for (const auto& [key, list] :
       {std::pair<std::string_view, std::vector<std::string>*>{"permissions", &set.permissions},
        {"origins", &set.origins}}) {
    const Value* items = value->find(key);
    if (!items) continue;
    if (items->kind() != Value::Kind::Array) {
      return fail("The " + std::string(key) + " to ask for are not a list");
    }
    for (const Value& item : items->items()) {
      if (item.kind() != Value::Kind::String) {
        return fail("The " + std::string(key) + " to ask for hold a non-string");
      }
      add_once(*list, item.as_string());
    }
  }
  // pattern_covers answers false both for a malformed pattern and for one not covered; parsing
  // here first gives the caller the real reason.
  for (const std::string& origin : set.origins) {
    if (auto parsed = MatchPattern::parse(origin); !parsed) {
      return fail("Invalid host pattern " + origin + ": " + parsed.error());
    }
  }
  return set;
}

constexpr std::string_view kRequired = "You cannot remove required permissions.";

bool listed(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

PermissionSet requested_permissions(const Value& manifest, bool optional) {
  PermissionSet set;
  if (manifest.kind() != Value::Kind::Object) return set;
  if (optional) {
    add_strings(set, manifest.find("optional_permissions"), false);
    add_strings(set, manifest.find("optional_host_permissions"), true);
    return set;
  }
  add_strings(set, manifest.find("permissions"), false);
  add_strings(set, manifest.find("host_permissions"), true);
  // These patterns join the required set, so permissions.remove refuses to give them back.
  if (const Value* scripts = manifest.find("content_scripts");
      scripts && scripts->kind() == Value::Kind::Array) {
    for (const Value& script : scripts->items()) {
      if (script.kind() == Value::Kind::Object) add_strings(set, script.find("matches"), true);
    }
  }
  return set;
}

bool pattern_covers(std::string_view outer, std::string_view inner) {
  auto a = MatchPattern::parse(outer);
  auto b = MatchPattern::parse(inner);
  return a && b && a->covers(*b);
}

Value permission_set_value(const PermissionSet& set) {
  Value permissions = Value::array();
  for (const std::string& item : set.permissions)
    permissions.push_back(item);
  Value origins = Value::array();
  for (const std::string& item : set.origins)
    origins.push_back(item);
  return Value::object().set("permissions", std::move(permissions)).set("origins", origins);
}

// The reference stays valid while entries for other extensions are added, since std::map does not
// move its elements; a new manifest text overwrites the sets in place.
Permissions::Entry& Permissions::entry(const shell::HostedExtension& extension) {
  Entry& found = m_entries[extension.id];
  // A reloaded extension may ask for other things: what it gave back stays given back.
  if (found.manifest != extension.manifest || found.manifest.empty()) {
    found.manifest = extension.manifest;
    auto parsed = json::read(extension.manifest, json::any());
    // A manifest that does not parse leaves both sets empty, so the extension holds nothing.
    found.required = parsed ? requested_permissions(*parsed, false) : PermissionSet{};
    found.optional = parsed ? requested_permissions(*parsed, true) : PermissionSet{};
  }
  return found;
}

PermissionSet Permissions::granted(const shell::HostedExtension& extension) {
  const Entry& found = entry(extension);
  // Works on a copy, so the stored entry is untouched; add_once keeps an item single when the
  // manifest names it as both required and optional.
  PermissionSet out = found.required;
  for (const std::string& item : found.optional.permissions) {
    if (!found.removed.contains(item)) add_once(out.permissions, item);
  }
  for (const std::string& item : found.optional.origins) {
    if (!found.removed.contains(item)) add_once(out.origins, item);
  }
  return out;
}

bool Permissions::has(const shell::HostedExtension& extension, std::string_view permission) {
  return listed(granted(extension).permissions, permission);
}

std::vector<std::string> Permissions::origins(const shell::HostedExtension& extension) {
  return granted(extension).origins;
}

bool Permissions::reaches(const shell::HostedExtension& extension, const url::Url& address) {
  for (const std::string& origin : origins(extension)) {
    if (auto pattern = MatchPattern::parse(origin); pattern && pattern->matches(address)) {
      return true;
    }
  }
  return false;
}

Result<Permissions::Outcome> Permissions::handle(const shell::HostedExtension& extension,
                                                 std::string_view method, const Value& args) {
  Outcome outcome;
  // Answered before the arguments are read, because it needs none; the other methods fail without
  // an object as first argument.
  if (method == "permissions.getAll") {
    outcome.value = permission_set_value(granted(extension));
    return outcome;
  }
  auto asked = read_set(args.items().empty() ? nullptr : &args.items()[0]);
  if (!asked) return fail(asked.error());
  Entry& found = entry(extension);
  const PermissionSet held = granted(extension);
  if (method == "permissions.contains") {
    const bool all_permissions =
        std::all_of(asked->permissions.begin(), asked->permissions.end(),
                    [&](const std::string& item) { return listed(held.permissions, item); });
    const bool all_origins =
        std::all_of(asked->origins.begin(), asked->origins.end(), [&](const std::string& item) {
          return std::any_of(held.origins.begin(), held.origins.end(),
                             [&](const std::string& own) { return pattern_covers(own, item); });
        });
    outcome.value = all_permissions && all_origins;
    return outcome;
  }
  if (method != "permissions.request" && method != "permissions.remove") {
    return fail("Unknown request " + std::string(method));
  }
  // Everything asked for is checked before anything changes, so a refused request leaves `removed`
  // as it was, even when only its last item is at fault.
  const bool adding = method == "permissions.request";
  const auto covered = [](const std::vector<std::string>& own, const std::string& item) {
    return std::any_of(own.begin(), own.end(),
                       [&](const std::string& text) { return pattern_covers(text, item); });
  };
  // Only what the manifest names can be asked for, and only its optional part given back, as in
  // a browser.
  for (const std::string& item : asked->permissions) {
    const bool required = listed(found.required.permissions, item);
    if (!required && !listed(found.optional.permissions, item)) {
      return fail("Only permissions specified in the manifest may be requested: " + item);
    }
    if (!adding && required) return fail(std::string(kRequired));
  }
  for (const std::string& item : asked->origins) {
    const bool required = covered(found.required.origins, item);
    if (!required && !covered(found.optional.origins, item)) {
      return fail("Only permissions specified in the manifest may be requested: " + item);
    }
    if (!adding && required) return fail(std::string(kRequired));
  }
  // The host grants everything at once, without asking: a request is always granted. An optional
  // pattern is granted or given back whole when the one asked for covers it.
  for (const std::string& item : asked->permissions) {
    // A permission that is only required passed the check above but has nothing to switch, so it
    // is skipped.
    if (!listed(found.optional.permissions, item)) continue;
    // Both calls tell whether `removed` really changed: requesting what is already held, or
    // removing it twice, adds nothing to `changed`.
    if (adding ? found.removed.erase(item) > 0 : found.removed.insert(item).second) {
      add_once(outcome.changed.permissions, item);
    }
  }
  for (const std::string& item : asked->origins) {
    for (const std::string& own : found.optional.origins) {
      if (own != item && !pattern_covers(item, own)) continue;
      if (adding ? found.removed.erase(own) > 0 : found.removed.insert(own).second) {
        add_once(outcome.changed.origins, own);
      }
    }
  }
  outcome.value = true;
  // The answer is true either way; the event is set only for a real change, so listeners hear
  // nothing of a repeated request.
  if (!outcome.changed.permissions.empty() || !outcome.changed.origins.empty()) {
    outcome.event = adding ? "permissions.onAdded" : "permissions.onRemoved";
  }
  return outcome;
}

}  // namespace vimo::extensions
