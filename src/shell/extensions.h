#pragma once

// The web extensions the app hosts, as the shell needs them to run their content scripts in the
// app's pages and to serve their files under "webkit-extension://{host}/". The app reads and
// checks everything here; the shell only carries it into the engine.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vimo::shell {

enum class RunAt { DocumentStart, DocumentEnd, DocumentIdle };

// One entry of a manifest's `content_scripts`. The patterns and globs are the manifest's own
// texts, every one of them already parsed once by the app.
struct ContentScript {
  std::vector<std::string> matches;
  std::vector<std::string> exclude_matches;
  std::vector<std::string> include_globs;
  std::vector<std::string> exclude_globs;
  // The texts of the script and style files, in the manifest's order.
  std::vector<std::string> js;
  std::vector<std::string> css;
  // Where each script file is, relative to the extension's base: the name it runs under.
  std::vector<std::string> js_files;
  RunAt run_at = RunAt::DocumentIdle;
  bool all_frames = false;
  bool match_about_blank = false;
};

// Where the page the app makes for background scripts and service workers is served, beside
// the extension's own files.
inline constexpr std::string_view kGeneratedBackgroundPage = "_generated_background_page.html";

// One entry of a manifest's `web_accessible_resources`: files of the extension (globs of paths
// from its root) that documents of other origins may load, and which origins those are.
struct WebAccessible {
  std::vector<std::string> resources;
  // Match patterns of web origins (each parsed once by the app) and extension ids ("*": every
  // extension); `everyone` for an entry every origin may use.
  std::vector<std::string> matches;
  std::vector<std::string> extension_ids;
  bool everyone = false;
};

struct HostedExtension {
  // The folder's name: the extension's id everywhere in the app.
  std::string id;
  // The host of its pages, a DNS label made from the id.
  std::string host;
  std::filesystem::path folder;
  // The manifest and the default locale's messages as compact JSON ("{}" without messages).
  std::string manifest;
  std::string messages;
  std::vector<ContentScript> content_scripts;
  // The page its background runs in, relative to its base ("_generated_background_page.html" for
  // background scripts and service workers); empty without a background.
  std::string background_page;
  // What the generated background page loads, in order: the background scripts, or the service
  // worker, which loads as a module when `background_module` is set.
  std::vector<std::string> background_scripts;
  bool background_worker = false;
  bool background_module = false;
  // The text of that generated page, which the shell serves at `background_page` in place of a
  // file; empty when the extension names its own page or has no scripts to load.
  std::string generated_background;
  std::vector<WebAccessible> web_accessible;
};

// A web view's request for a file of a hosted extension, as the engine tells it.
struct ExtensionFileRequest {
  // The extension's page host and the file's path from its root, as the address writes it.
  std::string host;
  std::string path;
  // "webkit-extension://{host}/" of the app's own view of an extension the request came from (a
  // background page, a page window, a settings page), which never shows another origin; empty
  // for any other web view, a site's window among them.
  std::string view_origin;
  // The requesting web view's address now: during its top frame's navigation, where it goes.
  std::string view_url;
  // The request's Origin and Referer headers, empty when it has none. The engine sets them from
  // the document that asked (a fetch, a frame's navigation); a plain script, style or image
  // request carries neither.
  std::string origin;
  std::string referrer;
};

// The one answer to an extension request or event, as JSON text.
using ExtensionReply = std::function<void(std::string)>;

// Where an extension's request came from, as the engine knows it (never from the script's text).
struct ExtensionSource {
  std::string extension_id;
  // 0 for the top frame, else the engine's id of the frame.
  std::uint64_t frame = 0;
  std::string frame_url;
  // The address of the web view's top frame.
  std::string top_url;
  // The extension's own page (its code runs in the page's main world), not a content script.
  bool extension_page = false;
};

// Something that runs an extension's code and can be handed events for it: an app window, whose
// pages run content scripts, or an extension view.
class ExtensionEndpoint {
 public:
  virtual ~ExtensionEndpoint() = default;
  // Hands `event` (JSON text) to the API of the extension in `frame` (0: the top frame); `reply`
  // gets its answer once, also when the frame is gone (then {"listeners":0}). An endpoint
  // without the extension's API answers that nothing listens.
  // NOLINTBEGIN(performance-unnecessary-value-param): the overrides keep them.
  virtual void deliver_extension_event(std::string_view extension_id, std::uint64_t frame,
                                       std::string event, ExtensionReply reply) {
    (void)extension_id;
    (void)frame;
    (void)event;
    reply(R"({"listeners":0})");
  }
  // The same, for a text that goes to many frames: the endpoint hands the engine these bytes
  // rather than a copy of its own for each frame.
  virtual void deliver_shared_event(std::string_view extension_id, std::uint64_t frame,
                                    std::shared_ptr<const std::string> event,
                                    ExtensionReply reply) {
    deliver_extension_event(extension_id, frame, *event, std::move(reply));
  }
  // NOLINTEND(performance-unnecessary-value-param)
};

// Code or a style sheet an extension runs in an app window's page (tabs.executeScript,
// tabs.insertCSS and tabs.removeCSS): in the extension's own script world, in the frames it names
// that the extension may reach.
struct ExtensionScriptSpec {
  std::string extension_id;
  // A script, whose value (or what its promise settles to) is the answer; or a style sheet added
  // to the document, or the one of the same text added before taken away.
  enum class Action { RunScript, InsertCss, RemoveCss };
  Action action = Action::RunScript;
  // A script's texts run one after the other, the last one's value being the answer; each named
  // by the address of the extension's file it came from (empty for code handed over as text), so
  // that errors and stack traces say where they are. A style sheet is one text.
  struct Code {
    std::string text;
    std::string source;
  };
  std::vector<Code> code;
  bool all_frames = false;
  // The frames it runs in (0: the top frame); none named for the top frame, or every frame with
  // `all_frames`.
  std::vector<std::uint64_t> frames;
  bool match_about_blank = false;
  // A frame is reached when one of these host patterns matches its address.
  std::vector<std::string> patterns;
};

// A web view in an extension's origin that belongs to no window and is never shown: where a
// background page runs. Dropping it ends the page.
class ExtensionView : public ExtensionEndpoint {};

struct ExtensionViewSpec {
  std::string extension_id;
  // An address under "webkit-extension://{host}/".
  std::string url;
  // In the web context of incognito windows, which keeps nothing.
  bool ephemeral = false;
  // The view's requests; called on the main thread.
  std::function<void(ExtensionView&, const ExtensionSource&, std::string_view request,
                     ExtensionReply reply)>
      on_request;
  // Its web process ended: every context it held is gone (the view loads its page again).
  std::function<void(ExtensionView&)> on_reset;
};

// A page of a hosted extension (its popup or options page) shown in a small window of its own,
// with a web view in the extension's origin that gets the extension's API.
struct ExtensionPageSpec {
  // The extension whose page it is: the only one the page's requests can speak for.
  std::string extension_id;
  std::string title;
  // "webkit-extension://{host}/{page}".
  std::string url;
  // The incognito host's pages keep nothing, like its other web views.
  bool ephemeral = false;
  // The extension holds "clipboardRead": its page may read the clipboard without a click (a
  // popup that starts from what the user copied), as in browsers.
  bool clipboard_read = false;
  int width = 0;
  int height = 0;
  // The extension holds "clipboardWrite": its page may write to the clipboard without a click
  // (a copy made after an asynchronous call), still without reading it.
  bool clipboard_write = false;
};

// An extension page window as the app keeps it. It stays valid after the user closes the window,
// which then reports neither visible nor minimized (and its page is gone). Main thread only.
class ExtensionPageWindow : public ExtensionEndpoint,
                            public std::enable_shared_from_this<ExtensionPageWindow> {
 public:
  ~ExtensionPageWindow() override = default;
  [[nodiscard]] virtual bool visible() const = 0;
  [[nodiscard]] virtual bool minimized() const = 0;
  // Restores it when minimized and raises it with the keyboard focus.
  virtual void bring_to_front() = 0;
  // Loads its page again (the extension was reloaded); a closed window does nothing.
  virtual void reload() {}
};

// What was under the pointer when the user opened the context menu of a page in an app window.
struct ContextMenuTarget {
  std::string page_url;
  std::string frame_url;
  // The frame under the pointer as extensions number frames: 0 for the top frame.
  std::uint64_t frame_id = 0;
  std::string link_url;
  // The image, video or audio under the pointer.
  std::string src_url;
  enum class Media { None, Image, Video, Audio } media = Media::None;
  std::string selection_text;
  bool editable = false;
};

// An entry the app adds to that context menu; with children it opens a submenu.
struct ContextMenuEntry {
  enum class Kind { Normal, Checkbox, Radio, Separator };
  Kind kind = Kind::Normal;
  // What the app hears when the entry is chosen.
  std::string id;
  std::string title;
  bool enabled = true;
  bool checked = false;
  std::vector<ContextMenuEntry> children;
};

}  // namespace vimo::shell
