/*
 * Checks how a manifest's web_accessible_resources list is turned into entries and how those
 * entries decide whether a requested extension file is served. The read() helper wraps a list in a
 * minimal manifest and parses it. The later tests put its result into a HostedExtension and pass
 * that with a request to may_serve(). Their lists are written as manifest JSON, so they exercise
 * the parser as well.
 */
#include "app/extensions/web_accessible.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "app/extensions/manifest.h"

namespace vimo::extensions {
namespace {

Result<std::vector<shell::WebAccessible>> read(int version, const std::string& list,
                                               std::vector<std::string>* left_out = nullptr) {
  auto manifest = parse_json(R"({"web_accessible_resources": )" + list + "}");
  // A non-fatal check, since googletest's ASSERT macros need a function returning void.
  EXPECT_TRUE(manifest) << list;
  std::vector<std::string> reasons;
  auto got = read_web_accessible(*manifest, version, reasons);
  // Reasons are handed over only on request, replacing what the caller's vector held.
  if (left_out != nullptr) *left_out = std::move(reasons);
  return got;
}

TEST(WebAccessibleResources, ReadsEachManifestVersionsList) {
  std::vector<std::string> left_out;
  auto none = read_web_accessible(*parse_json("{}"), 3, left_out);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  auto two = read(2, R"(["/img/*", "pub.js"])");
  ASSERT_TRUE(two) << two.error();
  ASSERT_EQ(two->size(), 1u);
  EXPECT_EQ((*two)[0].resources, (std::vector<std::string>{"img/*", "pub.js"}));
  EXPECT_TRUE((*two)[0].everyone);

  // One entry results per object, in list order. The first admits by web pattern and is not open
  // to everyone, the second admits by extension id.
  auto three = read(3, R"([{"resources": ["/a.js"], "matches": ["https://*.example.com/*"]},
                          {"resources": ["b.js"], "extension_ids": ["friend"]}])");
  ASSERT_TRUE(three) << three.error();
  ASSERT_EQ(three->size(), 2u);
  EXPECT_EQ((*three)[0].resources, (std::vector<std::string>{"a.js"}));
  EXPECT_EQ((*three)[0].matches, (std::vector<std::string>{"https://*.example.com/*"}));
  EXPECT_FALSE((*three)[0].everyone);
  EXPECT_EQ((*three)[1].extension_ids, (std::vector<std::string>{"friend"}));

  // An entry for a per-run address is left out, and the reason names it; the others stay.
  auto dynamic =
      read(3,
           R"([{"resources": ["a.js"], "matches": ["<all_urls>"], "use_dynamic_url": true},
                          {"resources": ["b.js"], "matches": ["<all_urls>"], "use_dynamic_url": false}])",
           &left_out);
  ASSERT_TRUE(dynamic) << dynamic.error();
  ASSERT_EQ(dynamic->size(), 1u);
  EXPECT_EQ((*dynamic)[0].resources, (std::vector<std::string>{"b.js"}));
  ASSERT_EQ(left_out.size(), 1u);
  // The index is the entry's place in the manifest's list, not in the result, where b.js has moved
  // up to 0.
  EXPECT_THAT(left_out[0], ::testing::StartsWith("web_accessible_resources[0] is left out"));
  EXPECT_THAT(left_out[0], ::testing::HasSubstr("use_dynamic_url"));

  const struct {
    int version;
    std::string list;
    // A part of the message, matched as a substring, so the wording around it is free to differ.
    std::string error;
  } refused[] = {
      {2, R"("pub.js")", "web_accessible_resources is not a list"},
      {2, R"([{"resources": ["a.js"]}])", "web_accessible_resources holds a non-string"},
      {3, R"(["a.js"])", "web_accessible_resources[0] is not an object"},
      {3, R"([{"resources": "a.js"}])", "web_accessible_resources[0].resources is not a list"},
      {3, R"([{"resources": ["a.js"], "matches": ["http://*.a.com"]}])",
       "the pattern http://*.a.com is invalid"},
      {3, R"([{"resources": ["a.js"], "matches": ["https://a.com/pages/*"]}])",
       "its path is not /*"},
  };
  for (const auto& c : refused) {
    auto got = read(c.version, c.list);
    ASSERT_FALSE(got) << c.list;
    EXPECT_THAT(got.error(), ::testing::HasSubstr(c.error)) << c.list;
  }
}

// Each case is one request for a file of the extension "ext": who asks and whether it is served.
TEST(WebAccessibleResources, OtherOriginsGetOnlyTheFilesListedForThem) {
  shell::HostedExtension ext;
  ext.id = "ext";
  ext.host = "ext";
  ext.web_accessible =
      *read(3, R"([{"resources": ["img/*", "shared.js"], "matches": ["http://127.0.0.1/*"]},
                   {"resources": ["for-friends.js"], "extension_ids": ["My Friend"]}])");
  const std::string site = "http://127.0.0.1:8000/app";
  const std::string own_view = "webkit-extension://ext/";
  struct Case {
    const char* what;
    // Going by the rows, the strings are the requested host, the file, the asking view's own
    // extension address, the address in the window, the request's origin and the asking document.
    // The document outweighs the window's address: a frame of example.com inside the listed site
    // is refused, and a page of the extension framed by a site is served.
    shell::ExtensionFileRequest request;
    bool served;
  };
  const Case cases[] = {
      {"its own page",
       {"ext", "popup.js", own_view, "webkit-extension://ext/popup.html", "", ""},
       true},
      {"its own page's fetch",
       {"ext", "data.json", own_view, "", "webkit-extension://ext", ""},
       true},
      {"a site's script", {"ext", "secret.js", "", site, "", site}, false},
      {"a site's look at the manifest", {"ext", "manifest.json", "", site, "", site}, false},
      {"a site's fetch", {"ext", "secret.js", "", site, "http://127.0.0.1:8000", site}, false},
      {"a listed file", {"ext", "shared.js", "", site, "", site}, true},
      {"a listed file, asked with the origin alone",
       {"ext", "shared.js", "", site, "", "http://127.0.0.1:8000/"},
       true},
      {"a listed file under a glob, escaped", {"ext", "img/a%20b.png", "", site, "", site}, true},
      {"a listed file to a site it is not listed for",
       {"ext", "shared.js", "", "https://example.com/", "", "https://example.com/"},
       false},
      // The engine names no document: it may be a frame of any origin inside the site.
      {"a listed file to a document that names none",
       {"ext", "shared.js", "", site, "", ""},
       false},
      {"a listed file to a frame of another site in a listed one",
       {"ext", "shared.js", "", site, "", "https://example.com/frame"},
       false},
      {"a listed file to an opaque origin", {"ext", "shared.js", "", site, "null", ""}, false},
      // The site framed a listed page, which then goes to another page of its extension.
      {"a page of the extension framed by a site",
       {"ext", "secret.html", "", site, "", "webkit-extension://ext/shared.html"},
       true},
      {"a site framed by the extension's own page",
       {"ext", "secret.js", own_view, "webkit-extension://ext/popup.html", "", site},
       false},
      // A site's window sent to the extension's page stays empty, the page included.
      {"a site's window at the extension's address",
       {"ext", "popup.html", "", "webkit-extension://ext/popup.html", "", ""},
       false},
      {"a friend's page",
       {"ext", "for-friends.js", "webkit-extension://x4d7920467269656e64/", "", "", ""},
       true},
      {"a friend's page asking for the rest",
       {"ext", "secret.js", "webkit-extension://x4d7920467269656e64/", "", "", ""},
       false},
      {"a stranger's page",
       {"ext", "for-friends.js", "webkit-extension://other/", "", "", ""},
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(may_serve(ext, c.request), c.served) << c.what;
  }

  // Manifest version 2 lists files for everyone.
  ext.web_accessible = *read(2, R"(["pub.js"])");
  // An entry for everyone serves even the opaque origin "null", which was refused above for a file
  // listed by pattern.
  EXPECT_TRUE(may_serve(ext, {"ext", "pub.js", "", "https://example.com/", "null", ""}));
  EXPECT_FALSE(may_serve(ext, {"ext", "secret.js", "", "https://example.com/", "", ""}));
}

// A request that names no document, from a site's window: any frame in it may have asked, an
// advert of another origin among them, so only an entry for every origin serves it.
TEST(WebAccessibleResources, ADocumentThatNamesNoneGetsOnlyTheFilesOpenToEveryOrigin) {
  const struct {
    int version;
    const char* list;
    bool served;
  } cases[] = {
      {2, R"(["a.js"])", true},
      {3, R"([{"resources": ["a.js"], "matches": ["<all_urls>"]}])", true},
      {3, R"([{"resources": ["a.js"], "matches": ["*://*/*"]}])", true},
      {3, R"([{"resources": ["a.js"], "matches": ["https://*/*", "http://*/*"]}])", true},
      {3, R"([{"resources": ["*.js"], "matches": ["https://x.com/*", "*://*/*"]}])", true},
      {3, R"([{"resources": ["a.js"], "matches": ["https://*/*"]}])", false},
      {3, R"([{"resources": ["a.js"], "matches": ["http://127.0.0.1/*"]}])", false},
      {3, R"([{"resources": ["a.js"], "matches": ["*://*.com/*", "*://*.org/*"]}])", false},
      {3, R"([{"resources": ["a.js"], "extension_ids": ["*"]}])", false},
      {3, R"([{"resources": ["b.js"], "matches": ["<all_urls>"]}])", false},
      // Its entry is left out: the file is the extension's own.
      {3, R"([{"resources": ["a.js"], "matches": ["<all_urls>"], "use_dynamic_url": true}])",
       false},
  };
  const std::string site = "http://127.0.0.1:8000/app";
  for (const auto& c : cases) {
    // Built anew for each row, so entries from the previous list cannot serve this one.
    shell::HostedExtension ext;
    ext.id = "ext";
    ext.host = "ext";
    ext.web_accessible = *read(c.version, c.list);
    // The file asked for is a.js in each row, so "*.js" covers it by glob and an entry for b.js
    // does not.
    EXPECT_EQ(may_serve(ext, {"ext", "a.js", "", site, "", ""}), c.served) << c.list;
    // The extension's own view speaks for its pages, which get every file.
    EXPECT_TRUE(may_serve(ext, {"ext", "a.js", "webkit-extension://ext/", "", "", ""})) << c.list;
  }
}

}  // namespace
}  // namespace vimo::extensions
