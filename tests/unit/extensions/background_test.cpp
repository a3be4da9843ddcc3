/*
 * Checks how a manifest's background entry is read, how the page that loads its scripts is built,
 * and how background views are opened. Reading fills in a HostedExtension or returns an error.
 * From its script list and its worker and module flags comes the generated page, and from its page
 * and host the address of the view. The tests use no real files or views: a callback decides which
 * files exist, and another records the views asked for.
 */
#include "app/extensions/background.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json/record.h"

namespace vimo::extensions {
namespace {

// An empty error means the entry was accepted; the extension's fields are compared only in that
// case.
struct Read {
  std::string error;
  shell::HostedExtension extension;
};

// Wraps the given background JSON in a minimal manifest. An empty string leaves the key out
// altogether, which is how an extension without a background is tested.
Read read(const std::string& background) {
  auto manifest = json::read(R"({"manifest_version":2,"name":"x")" +
                                 (background.empty() ? "" : ",\"background\":" + background) + "}",
                             json::any());
  EXPECT_TRUE(manifest) << background;
  Read out;
  out.extension.id = "x";
  out.extension.host = "x";
  // Stands in for the check that a file exists: "missing.js" fails, other names pass, so the rows
  // can use made-up names.
  auto status = read_background(*manifest, out.extension, [](const std::string& file) -> Status {
    if (file == "missing.js") return fail(file + " is missing");
    return {};
  });
  if (!status) out.error = status.error();
  return out;
}

TEST(ExtensionBackground, ReadsEachKindOfBackgroundAndRefusesWhatCannotRun) {
  // In accepted rows a leading slash is dropped, so "/lib/b.js" becomes "lib/b.js", and scripts or
  // a worker bring in the generated page's name. A worker beside scripts is allowed and wins, but
  // a page beside scripts is an error.
  const struct {
    std::string background;
    std::string page;
    std::vector<std::string> scripts;
    bool worker;
    bool module;
    std::string error;
  } cases[] = {
      {"", "", {}, false, false, ""},
      {R"({"scripts":["a.js","/lib/b.js"],"persistent":false})",
       "_generated_background_page.html",
       {"a.js", "lib/b.js"},
       false,
       false,
       ""},
      {R"({"page":"bg.html"})", "bg.html", {}, false, false, ""},
      {R"({"service_worker":"sw.js"})",
       "_generated_background_page.html",
       {"sw.js"},
       true,
       false,
       ""},
      {R"({"service_worker":"sw.js","type":"module"})",
       "_generated_background_page.html",
       {"sw.js"},
       true,
       true,
       ""},
      // Firefox's manifest version 3 keeps scripts beside the worker: the worker runs.
      {R"({"scripts":["a.js"],"service_worker":"sw.js"})",
       "_generated_background_page.html",
       {"sw.js"},
       true,
       false,
       ""},
      {R"({"page":"bg.html","scripts":["a.js"]})",
       "",
       {},
       false,
       false,
       "manifest.json: background names more than one of page, scripts and service_worker"},
      {R"("bg.js")", "", {}, false, false, "manifest.json: background is not an object"},
      {R"({"scripts":"a.js"})",
       "",
       {},
       false,
       false,
       "manifest.json: background.scripts is not a list"},
      {R"({"scripts":["a.js",5]})",
       "",
       {},
       false,
       false,
       "manifest.json: background.scripts[1] is not a string"},
      {R"({"scripts":["../x.js"]})",
       "",
       {},
       false,
       false,
       "manifest.json: background.scripts[0]: "},
      {R"({"page":"missing.js"})", "", {}, false, false, "background.page: missing.js is missing"},
      {R"({"service_worker":"sw.js","type":"shared"})",
       "",
       {},
       false,
       false,
       "manifest.json: background.type is not module or classic"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.background);
    const Read got = read(c.background);
    if (!c.error.empty()) {
      // Only the start is compared, because the "../x.js" row gives the message up to the colon
      // and leaves open the reason that follows. Refused rows stop here, as their other columns
      // hold nothing to check.
      EXPECT_TRUE(got.error.starts_with(c.error)) << got.error;
      continue;
    }
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.extension.background_page, c.page);
    EXPECT_EQ(got.extension.background_scripts, c.scripts);
    EXPECT_EQ(got.extension.background_worker, c.worker);
    EXPECT_EQ(got.extension.background_module, c.module);
    // What the shell serves in place of a file: the page made from these scripts.
    EXPECT_EQ(got.extension.generated_background,
              c.scripts.empty() ? "" : generated_background_page(got.extension));
  }
}

TEST(ExtensionBackground, TheGeneratedPageLoadsTheScriptsInOrderByEscapedAddresses) {
  shell::HostedExtension scripts;
  // The second name contains a space and a quote. Unescaped, the quote would end the src attribute
  // early; they have to come out as %20 and %22.
  scripts.background_scripts = {"a.js", "lib/b c\".js"};
  EXPECT_EQ(generated_background_page(scripts),
            "<!doctype html><meta charset=\"utf-8\"><script src=\"/a.js\"></script>"
            "<script src=\"/lib/b%20c%22.js\"></script>");
  // Plain background scripts are not a worker, so their page gets no importScripts.
  EXPECT_EQ(generated_background_page(scripts).find("importScripts"), std::string::npos);

  shell::HostedExtension module;
  module.background_scripts = {"sw.js"};
  module.background_worker = module.background_module = true;
  EXPECT_EQ(
      generated_background_page(module),
      "<!doctype html><meta charset=\"utf-8\"><script type=\"module\" src=\"/sw.js\"></script>");

  // A classic worker may call importScripts, which a page lacks.
  shell::HostedExtension classic = module;
  classic.background_module = false;
  const std::string page = generated_background_page(classic);
  EXPECT_NE(page.find("self.importScripts"), std::string::npos);
  // Scripts in a page run in order, so the definition has to stand before the worker's own script
  // tag, or the worker would call a function that isn't there yet.
  EXPECT_LT(page.find("importScripts"), page.find("<script src=\"/sw.js\">"));
}

TEST(ExtensionBackground, OpensOneViewPerExtensionWithABackgroundOnce) {
  std::vector<shell::ExtensionViewSpec> opened;
  // Records the request and returns no view, so the test covers both what was asked for and what
  // happens when opening fails.
  Backgrounds backgrounds([&opened](shell::ExtensionViewSpec spec) {
    opened.push_back(std::move(spec));
    return std::shared_ptr<shell::ExtensionView>();
  });
  shell::HostedExtension with;
  with.id = "My Ext";
  // The host differs from the id on purpose: the view's address must be built from the host, while
  // extension_id keeps the id with its space.
  with.host = "x4d7920457874";
  with.background_page = "bg page.html";
  shell::HostedExtension without;
  without.id = "plain";
  backgrounds.loaded({without, with}, true, [](shell::ExtensionViewSpec&) {});
  // The same list again must open nothing more, even though the first attempt gave no view. The
  // extension without a background page never asks for one.
  backgrounds.loaded({without, with}, true, [](shell::ExtensionViewSpec&) {});
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].extension_id, "My Ext");
  EXPECT_EQ(opened[0].url, "webkit-extension://x4d7920457874/bg%20page.html");
  EXPECT_TRUE(opened[0].ephemeral);
  // Started records that opening was attempted, whatever came of it; opened asks for a view that
  // really exists.
  EXPECT_TRUE(backgrounds.started("My Ext"));
  // The shell could not open it: it is not running.
  EXPECT_FALSE(backgrounds.opened("My Ext"));
}

}  // namespace
}  // namespace vimo::extensions
