#pragma once

// Which pages an extension's content scripts and host permissions reach: WebExtension match
// patterns ("<all_urls>", "*://*.example.com/*", "file:///home/*", "http://localhost:8080/*") and
// the `include_globs` / `exclude_globs` of a content script, judged against URLs parsed by the
// app's own URL parser so that both sides agree on hosts, ports and paths.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/url/url.h"

namespace vimo::extensions {

class MatchPattern {
 public:
  // Parses a pattern; the error says what is wrong with it ("the pattern has no path").
  static Result<MatchPattern> parse(std::string_view text);

  bool matches(const url::Url& url) const;
  // Whether every address `other` matches is matched by this pattern too.
  bool covers(const MatchPattern& other) const;

 private:
  enum class Schemes { Web, AllUrls, One };
  Schemes m_schemes = Schemes::One;
  std::string m_scheme;  // with Schemes::One
  std::string m_host;    // lowercase; empty with m_any_host
  bool m_any_host = false;
  bool m_subdomains = false;            // "*.host"
  std::optional<std::uint16_t> m_port;  // none: any port
  std::string m_path = "/*";            // matched against path and query
};

// Whether `text` matches the glob `glob` as a whole: "*" stands for any run of characters, "?"
// for exactly one; everything else for itself. Linear in practice, never exponential.
bool glob_matches(std::string_view glob, std::string_view text);

// The URL filter of one content script.
struct ContentScriptFilter {
  std::vector<MatchPattern> matches;
  std::vector<MatchPattern> exclude_matches;
  std::vector<std::string> include_globs;
  std::vector<std::string> exclude_globs;

  // A URL is reached when a pattern of `matches` matches it, none of `exclude_matches` does, it
  // matches one of the `include_globs` (when there are any) and none of the `exclude_globs`.
  bool applies(const url::Url& url) const;
};

}  // namespace vimo::extensions
