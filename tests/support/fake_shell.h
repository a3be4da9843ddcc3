/*
 * Replaces the platform beneath the application with objects that record calls in public fields.
 * FakeApp makes the windows, each owning its FakeWebView, and passes the remaining fakes to the
 * program through `facilities`. A test prepares results and failures by setting fields such as
 * `refuse_windows` or `script_result`, drives the program, then reads the counters and lists.
 * Replies that an engine would give later are posted on FakeApp's `clock`, so their callbacks do
 * not run inside the call that asked for them.
 */
#pragma once

// An in-memory shell for unit tests: windows and web views that record what was done to them,
// an app with fixed folders and monitor, and the ManualExecutor's virtual time.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_desktop.h"
#include "fake_transfer.h"
#include "manual_executor.h"
#include "shell/app.h"

namespace vimo::testing {

// Records navigation and scripts without performing them: no page loads and no script runs. State
// such as `loading`, `page_title` and the two history flags changes only when a test sets it.
class FakeWebView final : public shell::WebView {
 public:
  explicit FakeWebView(std::string label) : m_label(std::move(label)) {}

  [[nodiscard]] const std::string& label() const override { return m_label; }
  // The new address is visible through url() at once, but no load event follows; a test reports
  // the finished load itself.
  Status load_url(const std::string& url) override {
    loads.push_back(url);
    current_url = url;
    return {};
  }
  Status reload() override {
    // Counted before the failure check, so a refused reload shows up in `reloads` too.
    ++reloads;
    if (fail_reload) return fail(std::string("reload refused"));
    return {};
  }
  // Returns the flag the test prepared; `current_url` stays as it was, whichever way the answer
  // goes.
  bool go_back() override {
    ++backs;
    return can_go_back;
  }
  bool go_forward() override {
    ++forwards;
    return can_go_forward;
  }
  [[nodiscard]] std::optional<std::string> url() const override { return current_url; }
  [[nodiscard]] std::string title() const override { return page_title; }
  void evaluate_script(const std::string& script) override { scripts.push_back(script); }
  // The script is recorded next to those of evaluate_script, in call order, and the reply is a
  // success holding the text "undefined".
  void evaluate_script_with_result(const std::string& script,
                                   std::function<void(Result<std::string>)> done) override {
    scripts.push_back(script);
    answer([done = std::move(done)] { done(std::string("undefined")); });
  }
  void set_zoom(double factor) override { zoom_factor = factor; }
  [[nodiscard]] double zoom() const override { return zoom_factor; }
  [[nodiscard]] bool is_incognito() const override { return incognito; }
  [[nodiscard]] bool is_loading() const override { return loading; }
  void set_history_gestures(bool enabled) override { history_gestures = enabled; }
  void print() override { ++prints; }
  void clear_browsing_data(std::function<void(Status)> done) override {
    ++clears;
    // `fail_clear` is copied now, so changing it before the posted reply runs does not alter this
    // reply.
    answer([done = std::move(done), failed = fail_clear] {
      done(failed ? Status(fail(std::string("the data manager failed"))) : Status());
    });
  }
  // The store's answers: for an address, each cookie of `cookies` whose domain is the address's
  // host (or none is set); all of them for the whole store.
  void cookies_for_url(const std::string& url, CookiesDone done) override {
    cookie_queries.push_back(url);
    std::vector<shell::Cookie> matching;
    for (const auto& cookie : cookies) {
      if (!cookie.domain || url.find("://" + *cookie.domain) != std::string::npos) {
        matching.push_back(cookie);
      }
    }
    // The reply carries the matches found at the time of the call; cookies added before it runs
    // are not in it.
    answer([done = std::move(done), matching = std::move(matching)] { done(matching); });
  }
  void all_cookies(CookiesDone done) override {
    answer([done = std::move(done), all = cookies] { done(all); });
  }

  // Where the view's answers run: posted on `executor`, never inside the call, as the engine
  // answers. A view made without an app (no executor) answers inside the call.
  Executor* executor = nullptr;
  // The shared way out for the view's replies, also used by FakeWindow for extension scripts. With
  // an executor the caller returns before its callback runs; without one the callback has finished
  // by then, so code that relies on the later order needs a window made by FakeApp.
  void answer(Executor::Task reply) {
    if (executor) {
      executor->post(std::move(reply));
    } else {
      reply();
    }
  }

  std::string m_label;
  std::optional<std::string> current_url;
  std::string page_title;
  std::vector<std::string> loads;
  std::vector<std::string> scripts;
  int reloads = 0;
  int backs = 0;
  int forwards = 0;
  int clears = 0;
  bool fail_reload = false;
  bool fail_clear = false;
  bool can_go_back = false;
  bool can_go_forward = false;
  bool incognito = false;
  bool loading = false;
  bool history_gestures = false;
  double zoom_factor = 1;
  int prints = 0;
  std::vector<shell::Cookie> cookies;
  std::vector<std::string> cookie_queries;
};

// A dialog that stays up until the test answers it or the program dismisses it.
class FakeDialog final : public shell::Dialog {
 public:
  FakeDialog(shell::DialogTexts dialog_texts, shell::DialogDone on_done)
      : texts(std::move(dialog_texts)), m_done(std::move(on_done)) {}
  // Reports "no choice" through the same path as a test's answer. On a dialog already answered it
  // still sets `dismissed`, but the callback is not called again.
  void dismiss() override {
    dismissed = true;
    answer(std::nullopt);
  }
  void answer(std::optional<std::size_t> choice) {
    if (!m_done) return;
    // The callback is taken out before it is called, so one that dismisses or answers this dialog
    // again finds nothing to call. This keeps a dialog to a single answer, and open() is already
    // false while the callback runs.
    shell::DialogDone done = std::exchange(m_done, nullptr);
    done(choice);
  }
  [[nodiscard]] bool open() const { return static_cast<bool>(m_done); }

  shell::DialogTexts texts;
  bool dismissed = false;

 private:
  shell::DialogDone m_done;
};

// Keeps window state in plain fields that the setters write at once and the getters read back. A
// test may also write them directly to play the user or the window manager, for instance by
// clearing `focused`.
class FakeWindow final : public shell::Window {
 public:
  // The initialisers read `spec.label` and `spec.title` from the member, not from the parameter
  // that was just moved from. This works because `spec` is declared before `view` and `m_title`.
  explicit FakeWindow(shell::WindowSpec window_spec)
      : spec(std::move(window_spec)), view(spec.label), m_title(spec.title) {
    visible = spec.visible;
    always_on_top = spec.always_on_top;
    resizable = spec.resizable;
    maximized = spec.maximized;
    focused = spec.focused;
    // A spec without a size or position leaves the default-constructed values in place.
    if (spec.inner_size) size = *spec.inner_size;
    if (spec.position) pos = *spec.position;
    view.incognito = spec.incognito;
  }

  [[nodiscard]] const std::string& label() const override { return spec.label; }
  [[nodiscard]] shell::WebView& webview() override { return view; }
  void show() override {
    ++shows;
    log.push_back("show");
    visible = true;
  }
  void hide() override {
    ++hides;
    log.push_back("hide");
    visible = false;
  }
  // Focus is kept per window: focusing one does not clear `focused` on the others. Visibility is
  // left alone as well, so focusing a hidden window keeps it hidden.
  void set_focus() override {
    ++focuses;
    log.push_back("focus");
    focused = true;
  }
  // Minimizing leaves `visible` unchanged and is not written to `log`, unlike unminimize().
  void minimize() override { minimized = true; }
  void unminimize() override {
    log.push_back("unminimize");
    minimized = false;
  }
  void maximize() override { maximized = true; }
  void unmaximize() override { maximized = false; }
  void set_fullscreen(bool on) override {
    log.push_back(on ? "fullscreen" : "leave-fullscreen");
    fullscreen = on;
  }
  void set_always_on_top(bool on) override { always_on_top = on; }
  void set_title(const std::string& title) override { m_title = title; }
  void set_theme(shell::Theme t) override { theme = t; }
  void set_background_color(shell::Rgba c) override { background = c; }
  void set_inner_size(shell::Size s) override { size = s; }
  void set_min_inner_size(std::optional<shell::Size> s) override { min_size = s; }
  void set_position(shell::Position p) override { pos = p; }
  void set_resizable(bool r) override { resizable = r; }
  // Only notes the request. The window remains listed by FakeApp until the test sets `closed`,
  // which leaves room to check what the program does between the request and the real close.
  void close() override { close_requested = true; }
  Status start_dragging() override {
    // `button_down` starts false, so a test must set it before a drag can succeed. A refused drag
    // is not counted.
    if (!button_down) return fail(std::string("no mouse button is down in the window"));
    ++drags;
    return {};
  }
  std::shared_ptr<shell::Dialog> show_dialog(shell::DialogTexts texts,
                                             shell::DialogDone done) override {
    // On a closed window no dialog is made and `done` is dropped without being called, so the
    // caller has to act on the null result.
    if (closed) return nullptr;
    // The window shares ownership with the caller, so a test can still reach and answer the dialog
    // through `dialogs` after the caller lets go of its pointer.
    dialogs.push_back(std::make_shared<FakeDialog>(std::move(texts), std::move(done)));
    return dialogs.back();
  }

  // Extension scripts are recorded and answered with `script_result`, or `script_error` when set.
  void run_extension_script(shell::ExtensionScriptSpec script,
                            std::function<void(Result<std::string>)> done) override {
    extension_scripts.push_back(script);
    // Result and error are copied at the call, so each script keeps the reply prepared for it even
    // if the test changes the fields before the reply is delivered. The error wins when both are
    // set.
    view.answer([done = std::move(done), result = script_result, error = script_error] {
      if (error) return done(fail(*error));
      done(result);
    });
  }

  [[nodiscard]] std::string title() const override { return m_title; }
  [[nodiscard]] bool is_visible() const override { return visible; }
  [[nodiscard]] bool is_focused() const override { return focused; }
  [[nodiscard]] bool is_minimized() const override { return minimized; }
  [[nodiscard]] bool is_maximized() const override { return maximized; }
  [[nodiscard]] bool is_fullscreen() const override { return fullscreen; }
  [[nodiscard]] bool is_always_on_top() const override { return always_on_top; }
  [[nodiscard]] bool is_resizable() const override { return resizable; }
  [[nodiscard]] bool is_closed() const override { return closed; }
  [[nodiscard]] shell::Size inner_size() const override { return size; }
  [[nodiscard]] shell::Position position() const override { return pos; }
  // Only an explicit Dark gives Dark; System, the starting value, counts as Light, so tests do not
  // depend on the desktop they run on.
  [[nodiscard]] shell::Theme effective_theme() const override {
    return theme == shell::Theme::Dark ? shell::Theme::Dark : shell::Theme::Light;
  }

  shell::WindowSpec spec;
  FakeWebView view;
  std::string m_title;
  // The order of show, hide, focus, unminimize and fullscreen changes, for tests that care about
  // sequence and not just the end state. For example, show() then set_focus() leaves "show",
  // "focus". The other setters write nothing here.
  std::vector<std::string> log;
  int shows = 0;
  int hides = 0;
  int focuses = 0;
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  bool always_on_top = false;
  bool resizable = true;
  bool closed = false;
  // Set by close() and separate from `closed`, which no method of this class changes.
  bool close_requested = false;
  shell::Size size;
  shell::Position pos;
  std::optional<shell::Size> min_size;
  std::optional<shell::Rgba> background;
  shell::Theme theme = shell::Theme::System;
  bool button_down = false;
  int drags = 0;
  std::vector<std::shared_ptr<FakeDialog>> dialogs;
  std::vector<shell::ExtensionScriptSpec> extension_scripts;
  // The default reply is the text of a JSON array holding one null.
  std::string script_result = "[null]";
  std::optional<std::string> script_error;
};

// Holds the latest menu and its handler; installing again replaces both. A test plays a menu
// choice by calling `handler`, which is empty until a menu has been installed.
class FakeMenu final : public shell::AppMenu {
 public:
  Status set_application_menu(shell::MenuBar menu, EventHandler on_event) override {
    installed = std::move(menu);
    handler = std::move(on_event);
    return {};
  }
  std::optional<shell::MenuBar> installed;
  EventHandler handler;
};

class FakeClipboard final : public shell::Clipboard {
 public:
  void set_text(const std::string& value) override { text = value; }
  // Empty until the first set_text(), which tells "nothing copied" apart from an empty text that
  // was copied.
  std::optional<std::string> text;
};

class FakeTray final : public shell::Tray {
 public:
  Status show(shell::TraySpec tray) override {
    // A refusal returns before `spec` is touched, so a tray shown earlier stays as it was.
    if (refuse) return fail(std::string("no tray"));
    spec = std::move(tray);
    return {};
  }
  // Each call is counted, even when no tray is up; `spec` is empty afterwards either way.
  void remove() override {
    ++removals;
    spec.reset();
  }
  Result<shell::RgbaImage> load_image(const std::string& path) override {
    // The path is noted before the lookup, so failed loads are listed too. Only paths the test has
    // put in `images` succeed; the disk is not read.
    loaded_paths.push_back(path);
    if (auto found = images.find(path); found != images.end()) return found->second;
    return fail("cannot read " + path);
  }
  std::optional<shell::TraySpec> spec;
  std::map<std::string, shell::RgbaImage> images;
  std::vector<std::string> loaded_paths;
  int removals = 0;
  bool refuse = false;
};

// A test triggers a shortcut by calling `handler` itself. The two refusals are separate, so
// start() can succeed while add() fails.
class FakeGlobalShortcuts final : public shell::GlobalShortcuts {
 public:
  Status start(Handler on_event) override {
    // When start is refused, `handler` stays empty, so a test must not call it then.
    if (refuse_start) return fail(std::string("no global shortcuts here"));
    handler = std::move(on_event);
    return {};
  }
  Status add(const shell::KeyCombo& combo) override {
    if (refuse_add) return fail(std::string("the combination is taken"));
    // Holds accepted combinations only, in the order added; one added twice appears twice.
    bound.push_back(combo);
    return {};
  }
  Handler handler;
  std::vector<shell::KeyCombo> bound;
  bool refuse_start = false;
  bool refuse_add = false;
};

// A page no window shows. What it was asked lives on in `log` after the page is gone; its
// answers come from `log->answer` (empty text without one), posted like the engine's.
class FakeHiddenPage final : public shell::HiddenPage {
 public:
  // Owned jointly by the page and FakeApp::hidden_pages, which is why it can be read after the
  // page is destroyed. The page's destructor clears `alive`, so a test can check that the program
  // let the page go.
  struct Log {
    shell::HiddenPageOptions options;
    std::vector<std::string> loads;
    std::vector<std::string> scripts;
    std::function<std::string(const std::string& script)> answer;
    bool alive = true;
  };
  // The executor is held by reference and must outlive the page.
  FakeHiddenPage(std::shared_ptr<Log> log, Executor& executor)
      : m_log(std::move(log)), m_executor(executor) {}
  ~FakeHiddenPage() override { m_log->alive = false; }
  FakeHiddenPage(const FakeHiddenPage&) = delete;
  FakeHiddenPage& operator=(const FakeHiddenPage&) = delete;

  Status load_url(const std::string& url) override {
    m_log->loads.push_back(url);
    return {};
  }
  void evaluate_text(std::string_view script, std::size_t limit,
                     std::function<void(shell::ScriptText)> done) override {
    m_log->scripts.emplace_back(script);
    // The reply is worked out during the call and only its delivery is posted, so `answer` has to
    // be set before the script is evaluated.
    shell::ScriptText out{m_log->answer ? m_log->answer(std::string(script)) : std::string()};
    // The limit counts bytes and is inclusive: with a limit of 4, "abcd" passes whole, while
    // "abcde" is replaced by empty text with the second member true. No shortened text is
    // returned.
    if (out.text.size() > limit) out = {std::string(), true};
    m_executor.post([done = std::move(done), out = std::move(out)] { done(out); });
  }

 private:
  std::shared_ptr<Log> m_log;
  Executor& m_executor;
};

// An extension page window that stays open until the test says otherwise.
class FakeExtensionPage final : public shell::ExtensionPageWindow {
 public:
  [[nodiscard]] bool visible() const override { return shown; }
  [[nodiscard]] bool minimized() const override { return false; }
  void bring_to_front() override { ++raised; }
  void reload() override { ++reloaded; }
  // Starts true; a test clears it to make the page report itself hidden. bring_to_front() counts
  // the call but does not set it back.
  bool shown = true;
  int raised = 0;
  int reloaded = 0;
};

// A background page's view: the test speaks for its page through `spec.on_request`.
class FakeExtensionView final : public shell::ExtensionView {
 public:
  explicit FakeExtensionView(shell::ExtensionViewSpec opened) : spec(std::move(opened)) {}
  shell::ExtensionViewSpec spec;
};

// The app and its facilities in one object, so that a test reads what any of them was asked.
class FakeApp final : public shell::App,
                      public shell::Paths,
                      public shell::Desktop,
                      public shell::WindowStates,
                      public shell::ExtensionSupport {
 public:
  // In the initialiser, std::move(root) takes the parameter, which hides the member of the same
  // name. With the default empty root, the data and config folders return errors, which is how a
  // test gets those failures.
  explicit FakeApp(std::filesystem::path root = {}, shell::WrappingKeyStore* keys = nullptr)
      : root(std::move(root)), wrapping_keys(keys) {}

  [[nodiscard]] Executor& executor() override { return clock; }
  // Closed windows stay in `made`, so a test can still inspect them, but the program no longer
  // sees them here.
  [[nodiscard]] std::vector<std::shared_ptr<shell::Window>> windows() const override {
    std::vector<std::shared_ptr<shell::Window>> open;
    for (const auto& w : made) {
      if (!w->closed) open.push_back(w);
    }
    return open;
  }
  [[nodiscard]] std::shared_ptr<shell::Window> window(std::string_view label) const override {
    return fake_window(label);
  }
  // Returns the first open window with the label, in order of creation. Closed ones are passed
  // over, so a window reopened under an old label is found instead of its predecessor.
  [[nodiscard]] std::shared_ptr<FakeWindow> fake_window(std::string_view label) const {
    for (const auto& w : made) {
      if (!w->closed && w->label() == label) return w;
    }
    return nullptr;
  }
  Result<std::shared_ptr<shell::Window>> create_window(shell::WindowSpec spec) override {
    if (refuse_windows) return fail(std::string("the shell refuses"));
    // Only a popup may come without an address.
    if (spec.url.empty() && !spec.popup) return fail(std::string("no address"));
    auto w = std::make_shared<FakeWindow>(std::move(spec));
    // From here on the view's replies are posted on `clock`; without this line they would run
    // inside the call.
    w->view.executor = &clock;
    // The first address appears as `loads[0]`. A popup records no load, even when its spec has an
    // address.
    if (!w->spec.popup) w->view.load_url(w->spec.url);
    made.push_back(w);
    return std::shared_ptr<shell::Window>(w);
  }
  // Only records the status, so the call returns and the program's code after it still runs. A
  // later call overwrites the earlier status.
  void exit(int status) override { exit_status = status; }
  void restart() override { ++restarts; }
  [[nodiscard]] Result<std::filesystem::path> user_data_dir() const override {
    if (root.empty()) return fail(std::string("no data folder"));
    return root / "data";
  }
  [[nodiscard]] Result<std::filesystem::path> app_data_dir() const override {
    if (root.empty()) return fail(std::string("no data folder"));
    // The last part equals the identifier in the test fixture's shell configuration. A root of
    // /tmp/t gives /tmp/t/data/app.id here and /tmp/t/config/app.id for the config folder.
    return root / "data" / "app.id";
  }
  [[nodiscard]] Result<std::filesystem::path> app_local_data_dir() const override {
    return app_data_dir();
  }
  [[nodiscard]] Result<std::filesystem::path> app_config_dir() const override {
    if (root.empty()) return fail(std::string("no config folder"));
    return root / "config" / "app.id";
  }
  [[nodiscard]] std::optional<std::filesystem::path> xdg_download_dir() const override {
    return root / "Downloads";
  }
  [[nodiscard]] Result<std::filesystem::path> home_dir() const override { return root; }
  [[nodiscard]] std::optional<shell::MonitorInfo> primary_monitor() const override {
    return monitor;
  }
  [[nodiscard]] const shell::RgbaImage& default_window_icon() const override { return icon; }
  void save(unsigned flags) override { saved_state_flags.push_back(flags); }
  void reveal_file(const std::string& path, std::function<void(Status)> done) override {
    revealed.push_back(path);
    // The refusal flag is copied at the call, and the path is recorded whether or not the reply is
    // a failure.
    clock.post([refuse = refuse_reveal, done = std::move(done)] {
      done(refuse ? Status(fail(std::string("no file manager"))) : Status());
    });
  }
  Status open_url(const std::string& url) override {
    opened_urls.push_back(url);
    return {};
  }
  Result<std::shared_ptr<shell::ExtensionPageWindow>> open_extension_page(
      shell::ExtensionPageSpec spec) override {
    // The spec and its window are appended together, so the same index in `extension_pages` and
    // `page_windows` refers to one page.
    extension_pages.push_back(std::move(spec));
    page_windows.push_back(std::make_shared<FakeExtensionPage>());
    return std::shared_ptr<shell::ExtensionPageWindow>(page_windows.back());
  }
  std::shared_ptr<shell::ExtensionView> open_extension_view(
      shell::ExtensionViewSpec spec) override {
    extension_views.push_back(std::make_shared<FakeExtensionView>(std::move(spec)));
    return extension_views.back();
  }
  void set_listener(shell::ExtensionListener* listener) override { extension_listener = listener; }
  void host_extensions(std::vector<shell::HostedExtension> extensions) override {
    hosted = std::move(extensions);
  }
  void set_window_keys(std::vector<shell::KeyCombo> keys) override {
    window_keys = std::move(keys);
  }
  std::unique_ptr<shell::HiddenPage> open_hidden_page(shell::HiddenPageOptions options) override {
    auto log = std::make_shared<FakeHiddenPage::Log>();
    log->options = std::move(options);
    // The log is kept here before the page exists, so a test can set `answer` on it once the
    // program has opened the page.
    hidden_pages.push_back(log);
    return std::make_unique<FakeHiddenPage>(log, clock);
  }

  // Declared ahead of the windows that point to it, so it is destroyed after them.
  ManualExecutor clock;
  // What the app registered to hear the extensions' requests, as the shell would call it.
  shell::ExtensionListener* extension_listener = nullptr;
  std::vector<shell::HostedExtension> hosted;
  std::vector<shell::KeyCombo> window_keys;
  std::vector<std::shared_ptr<FakeHiddenPage::Log>> hidden_pages;
  FakeNotifier notifications;
  FakeLauncherBadge badge;
  FakeTransfer transfer;
  std::filesystem::path root;
  // Must stay above `facilities`, whose initialiser reads it; members are initialised in the order
  // they are declared.
  shell::WrappingKeyStore* wrapping_keys = nullptr;
  std::vector<std::shared_ptr<FakeWindow>> made;
  // Empty until a test sets it, which makes primary_monitor() report that there is none.
  std::optional<shell::MonitorInfo> monitor;
  shell::RgbaImage icon;
  // Empty means exit() was not called, which a plain int could not tell apart from exit(0).
  std::optional<int> exit_status;
  std::vector<unsigned> saved_state_flags;
  std::vector<std::string> revealed;
  bool refuse_reveal = false;
  std::vector<std::string> opened_urls;
  int restarts = 0;
  bool refuse_windows = false;
  std::vector<shell::ExtensionPageSpec> extension_pages;
  std::vector<std::shared_ptr<FakeExtensionPage>> page_windows;
  std::vector<std::shared_ptr<FakeExtensionView>> extension_views;
  FakeMenu fake_menu;
  FakeClipboard fake_clipboard;
  FakeTray fake_tray;
  FakeGlobalShortcuts fake_shortcuts;
  // The fakes above as the shell hands them to the program; nothing verifies users, and moments
  // read as their number of seconds.
  shell::Facilities facilities{
      .paths = *this,
      .desktop = *this,
      .window_states = *this,
      .http_transfer = [this]() -> shell::HttpTransfer& { return transfer; },
      .notifier = notifications,
      .launcher_badge = badge,
      .menu = fake_menu,
      .clipboard = fake_clipboard,
      .tray = fake_tray,
      .global_shortcuts = fake_shortcuts,
      .wrapping_key_store = wrapping_keys,
      .user_verifier = [] { return std::shared_ptr<shell::UserVerifier>(); },
      .date_time_text = [](std::uint64_t seconds) { return std::to_string(seconds); },
      .extension_support = this,
  };
};

}  // namespace vimo::testing
