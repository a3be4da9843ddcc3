#include "app/extensions/api.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/extensions/in_flight.h"
#include "app/extensions/permissions.h"
#include "app/extensions/runtime.h"
#include "manual_executor.h"

namespace vimo::extensions {
namespace {

// Adds nothing to its base; the tests need an object to pass as the asking side of a request.
struct Endpoint final : shell::ExtensionEndpoint {};

// The final true marks the source as an extension page. With false, as in the next helper, the
// request counts as coming from a content script and is refused for tabs.query.
shell::ExtensionSource page_of(const std::string& id) {
  return {id, 0, "webkit-extension://" + id + "/popup.html",
          "webkit-extension://" + id + "/popup.html", true};
}

// The addresses are those of the site the script runs in, while the id still names the extension,
// so permissions are looked up for that extension.
shell::ExtensionSource content_script_of(const std::string& id) {
  return {id, 0, "http://site.test/", "http://site.test/", false};
}

// The entry as the app runs it: the runtime with its own namespaces, the permissions the
// extensions hold, and stand-ins for the namespaces the app's windows and surfaces answer, which
// say what reached them.
class ExtensionApi : public ::testing::Test {
 protected:
  ExtensionApi() {
    // This form registers single methods by full name. The calls below register a handler for a
    // whole namespace, which then receives whichever of its methods is asked for.
    runtime.serve({{"tabs.query", [this](const Call& call, const Responder& reply) {
                      reached.push_back(call.method());
                      reply.value(json::Value::array());
                    }}});
    for (const char* ns : {"menus", "notifications", "scripting"}) {
      runtime.serve(ns, [this](const Call& call, const Responder& reply) {
        reached.push_back(call.method());
        reply.value(json::Value());
      });
    }
    // Passes the call to the same Permissions object the runtime holds, so a permission removed or
    // requested here counts for the next request. The at() lookup throws for an id that isn't
    // loaded, so requests to this namespace must come from a loaded extension.
    runtime.serve("permissions", [this](const Call& call, const Responder& reply) {
      reached.push_back(call.method());
      auto outcome =
          permissions.handle(loaded.at(call.source.extension_id), call.method(), call.args());
      outcome ? reply.value(outcome->value) : reply.error(outcome.error());
    });
    // Answers nothing: the page must still hear back, once.
    runtime.serve("commands",
                  [this](const Call& call, const Responder&) { reached.push_back(call.method()); });
    // Replies three times on purpose: the first answer, 1, must be the one the page gets, and the
    // later value and error must be dropped.
    runtime.serve("action", [this](const Call& call, const Responder& reply) {
      reached.push_back(call.method());
      reply.value(1);
      reply.value(2);
      reply.error("and again");
    });
  }

  // The id is both the map key and a field of the entry, and the two have to agree. Loading the
  // same id again replaces its manifest.
  void load(const std::string& id, std::string manifest) {
    loaded[id].id = id;
    loaded[id].manifest = std::move(manifest);
  }

  // Every answer `source` gets for `request`, once the workers are done.
  std::vector<std::string> ask(const shell::ExtensionSource& source, const std::string& request) {
    // The callback shares ownership of the list, so an answer that arrives after this function has
    // returned still has somewhere valid to go.
    auto answers = std::make_shared<std::vector<std::string>>();
    runtime.request(
        endpoint, false, source, request,
        [answers](std::string text) { answers->push_back(std::move(text)); }, false);
    // Large requests are read on a worker, so their answers exist only after the executor has run
    // dry. Reading the list earlier would miss them.
    executor.run_until_idle();
    return *answers;
  }

  testing::ManualExecutor executor;
  // The transparent comparison lets the runtime's lookup search by string_view without building a
  // string. Map entries don't move when others are added, so a pointer handed to the runtime stays
  // valid across later loads.
  std::map<std::string, shell::HostedExtension, std::less<>> loaded;
  std::vector<std::string> reached;
  std::shared_ptr<Endpoint> endpoint = std::make_shared<Endpoint>();
  // Declared before the runtime, which is built with it and destroyed before it.
  Permissions permissions;
  // Opens no views and has no folder to offer. An unknown id gives a null extension, which the
  // "gone" row uses: it is refused like an extension without the permission.
  Runtime runtime{executor, [](const shell::ExtensionViewSpec&) { return nullptr; },
                  [] { return std::optional<std::filesystem::path>(); },
                  [this](std::string_view id) -> const shell::HostedExtension* {
                    auto found = loaded.find(id);
                    return found == loaded.end() ? nullptr : &found->second;
                  },
                  permissions};
};

TEST_F(ExtensionApi, EachRequestIsReadOnceAndAnsweredOnceFromTheTable) {
  // This extension holds "contextMenus" rather than "menus", and must still be let into the menus
  // namespace.
  load("menus", R"({"permissions":["contextMenus"]})");
  load("plain", R"({"permissions":["storage"]})");
  load("scripting", R"({"permissions":["scripting"]})");
  // Nothing is required here, so what this extension may use rests entirely on its optional
  // permissions.
  load("optional", R"({"optional_permissions":["notifications","menus"]})");
  const std::string bad =
      R"({"error":"The request is not a JSON object with a method and arguments"})";
  // The last two columns are the exact answers and the handlers reached. Sizes are built from the
  // runtime's own limits: one bracket more than kParsedOnMainThread goes past the main-thread
  // limit, and kLargestRequest characters plus the JSON around them go past the overall one.
  const struct {
    const char* name;
    shell::ExtensionSource source;
    std::string request;
    std::vector<std::string> answers;
    std::vector<std::string> reached;
  } cases[] = {
      {"no JSON", page_of("plain"), "runtime.openOptionsPage", {bad}, {}},
      {"no arguments", page_of("plain"), R"({"method":"runtime.sendMessage"})", {bad}, {}},
      {"arguments that are no list",
       page_of("plain"),
       R"({"method":"tabs.query","args":{}})",
       {bad},
       {}},
      {"a method that is no text",
       page_of("plain"),
       R"({"method":["runtime.openOptionsPage"]})",
       {bad},
       {}},
      {"a list in place of the object", page_of("plain"), R"(["tabs.query",[]])", {bad}, {}},
      {"a large text that is no request",
       page_of("plain"),
       std::string(kParsedOnMainThread + 1, '['),
       {bad},
       {}},
      {"larger than any request",
       page_of("plain"),
       R"({"method":"runtime.sendMessage","args":[")" + std::string(kLargestRequest, 'x') + "\"]}",
       {R"({"error":"The message is larger than 32 MiB"})"},
       {}},
      {"a namespace the API does not have",
       page_of("plain"),
       R"({"method":"bookmarks.get","args":[]})",
       {R"({"error":"Unknown method bookmarks.get"})"},
       {}},
      {"a method its namespace does not have",
       page_of("plain"),
       R"({"method":"runtime.getManifest","args":[]})",
       {R"({"error":"Unknown method runtime.getManifest"})"},
       {}},
      {"a page's namespace from a content script",
       content_script_of("plain"),
       R"({"method":"tabs.query","args":[{}]})",
       {R"({"error":"tabs.query is not available to content scripts"})"},
       {}},
      {"a namespace without its permission",
       page_of("plain"),
       R"({"method":"menus.create","args":[{}]})",
       {R"({"error":"The extension lacks the \"menus\" permission"})"},
       {}},
      {"a namespace of an extension that is not loaded",
       page_of("gone"),
       R"({"method":"menus.create","args":[{}]})",
       {R"({"error":"The extension lacks the \"menus\" permission"})"},
       {}},
      {"a namespace with the permission's other name",
       page_of("menus"),
       R"({"method":"menus.create","args":[{}]})",
       {R"({"value":null})"},
       {"menus.create"}},
      {"a method the table has",
       page_of("plain"),
       R"({"method":"tabs.query","args":[{}]})",
       {R"({"value":[]})"},
       {"tabs.query"}},
      {"a handler that drops its request",
       page_of("plain"),
       R"({"method":"commands.getAll","args":[]})",
       {R"({"error":"The app did not answer"})"},
       {"commands.getAll"}},
      {"a handler that answers three times",
       page_of("plain"),
       R"({"method":"action.getTitle","args":[{}]})",
       {R"({"value":1})"},
       {"action.getTitle"}},
      {"a large request, read on a worker",
       content_script_of("plain"),
       R"({"method":"storage.local.set","args":[{"k":")" + std::string(kParsedOnMainThread, 'x') +
           "\"}]}",
       {R"({"value":null})"},
       {}},
      {"the runtime's own, from a content script",
       content_script_of("plain"),
       R"({"method":"i18n.detectLanguage","args":[5]})",
       {R"({"error":"i18n.detectLanguage needs a string"})"},
       {}},
      {"scripting without its permission",
       page_of("plain"),
       R"({"method":"scripting.executeScript","args":[{}]})",
       {R"({"error":"The extension lacks the \"scripting\" permission"})"},
       {}},
      {"scripting with its permission",
       page_of("scripting"),
       R"({"method":"scripting.executeScript","args":[{}]})",
       {R"({"value":null})"},
       {"scripting.executeScript"}},
      // The host grants optional permissions unasked. These rows run in order: one is given
      // back, then asked for again.
      {"a namespace its optional permission opens",
       page_of("optional"),
       R"({"method":"notifications.create","args":[{}]})",
       {R"({"value":null})"},
       {"notifications.create"}},
      {"an optional permission given back",
       page_of("optional"),
       R"({"method":"permissions.remove","args":[{"permissions":["notifications"]}]})",
       {R"({"value":true})"},
       {"permissions.remove"}},
      {"a namespace whose optional permission was given back",
       page_of("optional"),
       R"({"method":"notifications.create","args":[{}]})",
       {R"({"error":"The extension lacks the \"notifications\" permission"})"},
       {}},
      {"a namespace of an optional permission still held",
       page_of("optional"),
       R"({"method":"menus.create","args":[{}]})",
       {R"({"value":null})"},
       {"menus.create"}},
      {"the optional permission asked for again",
       page_of("optional"),
       R"({"method":"permissions.request","args":[{"permissions":["notifications"]}]})",
       {R"({"value":true})"},
       {"permissions.request"}},
      {"a namespace whose optional permission was asked for again",
       page_of("optional"),
       R"({"method":"notifications.create","args":[{}]})",
       {R"({"value":null})"},
       {"notifications.create"}},
  };
  // All rows share one runtime and one set of permissions, so a row can depend on those before it.
  // Notifications are allowed, given back, refused, requested and allowed again, while menus stays
  // open in between.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The record is emptied before each row, otherwise handlers reached by earlier rows would be
    // counted again.
    reached.clear();
    // Comparing the whole list catches a second answer as well as a missing one.
    EXPECT_EQ(ask(c.source, c.request), c.answers);
    EXPECT_EQ(reached, c.reached);
  }
}

}  // namespace
}  // namespace vimo::extensions
