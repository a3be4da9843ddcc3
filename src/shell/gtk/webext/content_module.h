#pragma once

// The content scripts' web-process module (see README.md): what it keeps for the life of the web
// process, in one object, and the entry of each of its parts. Loaded by WebKit into every web
// process of the app while extensions are hosted.
#include <webkit2/webkit-web-extension.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json/value.h"
#include "base/url/url.h"
#include "base/webext/console_errors.h"
#include "base/webext/match_pattern.h"
#include "page_scripts/page_script.h"
#include "shell/gtk/glib_ptr.h"

namespace vimo::shell::gtk::webext {

enum class RunAt { Start, End, Idle };

// A script file's text and the address it runs under, so that errors and stack traces name it.
struct Source {
  std::string text;
  std::string name;
};

struct Script {
  extensions::ContentScriptFilter filter;
  std::vector<Source> js;
  std::vector<std::string> css;
  RunAt run_at = RunAt::Idle;
  bool all_frames = false;
  bool match_about_blank = false;
};

struct Extension {
  std::string id;
  std::string host;
  std::string base;
  std::string background;              // the background page's address, or empty
  WebKitScriptWorld* world = nullptr;  // kept for the process's life in ContentModule::worlds
  // The API's `info` as JSON for each kind of context, written once per update rather than at
  // every document: content scripts, the extension's pages, its background page.
  std::string content_info;
  std::string page_info;
  std::string background_info;
  std::vector<Script> scripts;
};

// One extension in one frame of one page: (page id, frame number, extension id).
using InstanceKey = std::tuple<guint64, guint64, std::string>;

// Frames as the app numbers them: 0 for the top frame, else the engine's id.
guint64 frame_number(WebKitFrame* frame);

// Everything the module keeps between the engine's calls. One per web process (module()); it is
// never destroyed, so that nothing is handed back to the engine while the process ends.
struct ContentModule {
  WebKitWebExtension* web_extension = nullptr;
  // Replaced whole by each update: the engine may hand the process an update while scripts of
  // the set before still run (during a synchronous call out of the page), and those keep their
  // set.
  std::shared_ptr<const std::vector<Extension>> extensions =
      std::make_shared<const std::vector<Extension>>();
  // Each extension's script world by name, made once: the engine knows a world by its object.
  std::map<std::string, GObjectPtr<WebKitScriptWorld>> worlds;
  // The API of each extension in each frame of each page, as its `deliver` function; replaced
  // when the frame gets a new document, dropped with the page.
  std::map<InstanceKey, GObjectPtr<JSCValue>> instances;
  // The style sheets tabs.insertCSS added, by frame and extension (extension_styles.js).
  std::map<InstanceKey, GObjectPtr<JSCValue>> styles;
  // Every frame of each page that has had a document, so that the app's scripts can reach frames
  // by number (the engine has no way to list a page's frames here). Entries leave with their
  // frame (weak references).
  std::map<guint64, std::map<guint64, WebKitFrame*>> frames;
  // The errors of the extensions' own pages and of their content scripts, counted before they
  // go to the app (content_console.cpp).
  extensions::ConsoleErrorLog console_errors;

  // The script world of the extension served from `host`.
  WebKitScriptWorld* world_for(const std::string& host);
  // Takes the hosted set as the UI process wrote it; a text that does not read leaves none.
  void take_extensions(const char* text);

  void note_frame(WebKitWebPage* page, WebKitFrame* frame);
  // The frame of the page `page_id` numbered `number`, if it is known.
  [[nodiscard]] WebKitFrame* frame(guint64 page_id, guint64 number) const;
  // The frame of `page` whose document has `context` in `world`, as the app numbers frames; 0
  // when none is known.
  guint64 frame_of_context(WebKitWebPage* page, JSCContext* context, WebKitScriptWorld* world);
  // Drops the APIs and style keepers of one frame of a page (`frame`), or of all its frames.
  void drop_instances(guint64 page, std::optional<guint64> frame);
  void forget_page(guint64 page);
};

ContentModule& module();

// Evaluates a script in `context` and drops its value and any exception. `name` is the address
// the script runs under; empty for a script whose text names its own.
void evaluate(JSCContext* context, std::string_view source, const std::string& name = {});
// Evaluates one of the app's page scripts in `context`: its value (a function, mostly), or none
// when it did not give one.
GObjectPtr<JSCValue> evaluate_page_script(JSCContext* context, const page_js::PageScript& script);

// The address a frame's scripts are judged by: its own, or for an about: frame whose scripts ask
// for it, the address of the frame that made it (content_injection.cpp).
std::optional<url::Url> frame_address(WebKitFrame* frame, JSCContext* context, bool about_blank);
// A new document in `frame`: the extension's API in its own pages, the content scripts that
// match elsewhere (content_injection.cpp).
void on_window_object_cleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer);

// Makes the extension's API in `context` (a world of `frame`) and keeps its `deliver`
// (content_api.cpp).
enum class ApiContext { ContentScript, ExtensionPage };
void make_api(const Extension& extension, WebKitWebPage* page, WebKitFrame* frame,
              JSCContext* context, ApiContext kind);
// One event of the app for one extension's API in one frame of `page` (content_api.cpp).
void deliver_event(WebKitWebPage* page, WebKitUserMessage* message);
// Answers a message of the app with one text, under the event's message name.
void reply_text(WebKitUserMessage* message, const char* text);

// The app's executeScript / insertCSS / removeCSS in some frames of `page`
// (content_app_scripts.cpp).
void run_for_app(WebKitWebPage* page, WebKitUserMessage* message);

// Sends an extension's console error of `page` to the app (content_console.cpp).
void on_console_message(WebKitWebPage* page, WebKitConsoleMessage* message, gpointer);

// The web-process half of the extensions' context-menu entries: the selected text and the
// address and number of the frame under the pointer, which the UI process cannot read, travel
// with each context menu of `page` (page_menu.cpp).
void watch_context_menu(WebKitWebPage* page);

}  // namespace vimo::shell::gtk::webext
