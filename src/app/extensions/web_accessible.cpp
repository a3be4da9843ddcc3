#include "app/extensions/web_accessible.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "app/extensions/manifest.h"
#include "base/url/url.h"
#include "base/webext/match_pattern.h"
#include "base/webext/page_path.h"

namespace vimo::extensions {

namespace {

constexpr std::string_view kKey = "web_accessible_resources";
constexpr std::string_view kExtensionScheme = "webkit-extension";

std::string without_leading_slashes(std::string_view path) {
  while (path.starts_with('/'))
    path.remove_prefix(1);
  return std::string(path);
}

// The origin `text` (an Origin header, or an address) names, "scheme://host[:port]"; empty for
// an opaque one ("null", an address without a host) or none.
std::string origin_of(std::string_view text) {
  auto address = url::Url::parse(text);
  if (!address || address->hostname().empty()) return {};
  std::string out(address->scheme());
  out += "://";
  out += address->hostname();
  if (!address->port().empty()) {
    out += ':';
    out += address->port();
  }
  return out;
}

bool lets_in(const shell::WebAccessible& entry, const std::string& origin) {
  if (entry.everyone) return true;
  auto address = url::Url::parse(origin + "/");
  if (origin.empty() || !address) return false;
  if (address->scheme() == kExtensionScheme) {
    return std::any_of(
        entry.extension_ids.begin(), entry.extension_ids.end(),
        [&](const std::string& id) { return id == "*" || page_host(id) == address->hostname(); });
  }
  return std::any_of(entry.matches.begin(), entry.matches.end(), [&](const std::string& text) {
    auto pattern = MatchPattern::parse(text);
    return pattern && pattern->matches(*address);
  });
}

// Whether `entry` is for documents of any origin: manifest version 2's list, or patterns that
// take every host of both web schemes. Only such an entry may serve a document that names none.
bool open_to_everyone(const shell::WebAccessible& entry) {
  if (entry.everyone) return true;
  bool http = false;
  bool https = false;
  for (const std::string& pattern : entry.matches) {
    // The path is "/*" in every pattern read.
    if (pattern == "<all_urls>" || pattern == "*://*/*") return true;
    http = http || pattern == "http://*/*";
    https = https || pattern == "https://*/*";
  }
  return http && https;
}

}  // namespace

Result<std::vector<shell::WebAccessible>> read_web_accessible(const json::Value& manifest,
                                                              int version,
                                                              std::vector<std::string>& left_out) {
  std::vector<shell::WebAccessible> out;
  const json::Value* list = manifest.find(kKey);
  if (list == nullptr) return out;
  const std::string key(kKey);
  if (list->kind() != json::Value::Kind::Array)
    return fail("manifest.json: " + key + " is not a list");
  // Manifest version 2 lists the files alone, for every origin.
  if (version == 2) {
    shell::WebAccessible all;
    all.everyone = true;
    for (const json::Value& item : list->items()) {
      if (item.kind() != json::Value::Kind::String)
        return fail("manifest.json: " + key + " holds a non-string");
      all.resources.push_back(without_leading_slashes(item.as_string()));
    }
    if (!all.resources.empty()) out.push_back(std::move(all));
    return out;
  }
  for (std::size_t i = 0; i < list->items().size(); ++i) {
    const json::Value& item = list->items()[i];
    const std::string where = key + "[" + std::to_string(i) + "]";
    if (item.kind() != json::Value::Kind::Object)
      return fail("manifest.json: " + where + " is not an object");
    shell::WebAccessible entry;
    auto resources = manifest_strings(item, "resources", where);
    if (!resources) return fail(resources.error());
    auto matches = manifest_strings(item, "matches", where);
    if (!matches) return fail(matches.error());
    auto ids = manifest_strings(item, "extension_ids", where);
    if (!ids) return fail(ids.error());
    for (const std::string& pattern : *matches) {
      auto parsed = MatchPattern::parse(pattern);
      // An origin is all a pattern here can match: its path must take every path.
      if (parsed && pattern != "<all_urls>" &&
          pattern.substr(pattern.find('/', pattern.find("://") + 3)) != "/*") {
        parsed = fail(std::string("its path is not /*"));
      }
      if (!parsed) {
        std::string text = "manifest.json: ";
        text.append(where).append(": the pattern ").append(pattern);
        text.append(" is invalid: ").append(parsed.error());
        return fail(std::move(text));
      }
    }
    // Such files are for an unguessable address that changes each run, so that a site cannot
    // tell from them which extensions are installed. The app serves each file at one address,
    // which the extension's id makes known to all: they stay the extension's own.
    if (const json::Value* dynamic = item.find("use_dynamic_url");
        dynamic != nullptr && dynamic->kind() == json::Value::Kind::Bool && dynamic->as_bool()) {
      left_out.push_back(where +
                         " is left out: the app serves no file at an address of its own "
                         "for each run (use_dynamic_url)");
      continue;
    }
    for (const std::string& resource : *resources)
      entry.resources.push_back(without_leading_slashes(resource));
    entry.matches = std::move(*matches);
    entry.extension_ids = std::move(*ids);
    out.push_back(std::move(entry));
  }
  return out;
}

bool may_serve(const shell::HostedExtension& extension,
               const shell::ExtensionFileRequest& request) {
  // A site's window sent to an extension's page would give the page the site's window; the
  // window stays on the site, and the page gets nothing.
  if (request.view_origin.empty() && request.view_url.starts_with("webkit-extension:")) {
    return false;
  }
  // A site's window holds frames of other origins (an advert): its address says nothing of the
  // document that asked, which may use only what is open to every origin. The app's own view of
  // an extension speaks for its documents.
  const bool named = !request.origin.empty() || !request.referrer.empty();
  std::string asker;
  if (!request.origin.empty()) {
    asker = origin_of(request.origin);
  } else if (!request.referrer.empty()) {
    asker = origin_of(request.referrer);
  } else {
    asker = origin_of(request.view_origin);
  }
  if (asker == std::string(kExtensionScheme) + "://" + extension.host) return true;
  const bool unknown = !named && request.view_origin.empty();
  const std::string path = decode_page_path(request.path);
  return std::any_of(
      extension.web_accessible.begin(), extension.web_accessible.end(),
      [&](const shell::WebAccessible& entry) {
        return std::any_of(entry.resources.begin(), entry.resources.end(),
                           [&](const std::string& glob) { return glob_matches(glob, path); }) &&
               (unknown ? open_to_everyone(entry) : lets_in(entry, asker));
      });
}

}  // namespace vimo::extensions
