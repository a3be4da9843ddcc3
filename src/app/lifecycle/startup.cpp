/*
 * Takes the app from its embedded documents to its exit status. Configuration is loaded first,
 * then the login item is updated and the application context built, and only then are the shell's
 * options filled with hooks and handed to run_shell. Those hooks capture locals of run_app by
 * reference, so the locals must stay alive until the shell has returned. Window and notification
 * state is empty until the setup hook fills it, which is why other hooks look it up when called.
 */
#include "app/lifecycle/startup.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "app/commands/dispatcher.h"
#include "app/config/app_context.h"
#include "app/config/shell_config.h"
#include "app/config/wrapper_config.h"
#include "app/download/download_command.h"
#include "app/download/engine_downloads.h"
#include "app/lifecycle/lifecycle.h"
#include "app/lifecycle/login_item.h"
#include "app/lifecycle/setup.h"
#include "app/recovery/reload_limiter.h"
#include "app/window/labels.h"
#include "base/log.h"
#include "base/system_error.h"
#include "base/url/url.h"
#include "shell/bridge/bridge.h"
#include "shell/commands/path_commands.h"
#include "shell/commands/shell_open.h"
#include "shell/commands/window_commands.h"
#include "shell/window_state.h"

namespace vimo {

namespace {

// 8 * 1024 * 1024 is 8,388,608 bytes. The error text in create_context_on_thread spells out the
// size too, so the two must change together.
constexpr size_t kContextThreadStack = 8 * 1024 * 1024;
// 101 ends runs that fail before the shell starts, 1 those where run_shell reports an error;
// otherwise the shell's own status is returned.
constexpr int kStatusStartupFailure = 101;
constexpr int kStatusBuildFailure = 1;
// How long the end of the app waits for cancelled downloads to remove their partial files.
constexpr auto kDownloadsEndLimit = std::chrono::seconds(10);

void print_line(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
}

// Shared by two threads without a lock: the new thread writes `result`, and the creator reads it
// only after joining.
struct ContextTask {
  const config::EmbeddedDocuments* documents;
  std::optional<Result<config::AppContext>> result;
};

void* build_context(void* data) {
  // `data` points to a ContextTask on the creator's stack, which stays valid because the creator
  // joins this thread before it returns.
  auto* task = static_cast<ContextTask*>(data);
  task->result = config::create_app_context(*task->documents);
  return nullptr;
}

// The context is large; it is built on a thread with a stack big enough for any compiled-in
// document, whatever the main thread's stack limit is.
Result<config::AppContext> create_context_on_thread(const config::EmbeddedDocuments& documents,
                                                    bool& thread_failed) {
  ContextTask task{&documents, std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextThreadStack);
  pthread_t thread;
  // pthread_create returns its error number and does not set errno, so the value is kept for
  // errno_text.
  const int error = pthread_create(&thread, &attributes, build_context, &task);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    // Set only here and never cleared, so the caller must start it as false.
    thread_failed = true;
    return fail(std::string("unable to create thread with 8MiB stack: ") + errno_text(error));
  }
  // Linux allows 15 characters in a thread name; this one has 12.
  pthread_setname_np(thread, "vimo-context");
  pthread_join(thread, nullptr);
  if (!task.result) return fail(std::string("no context was made"));
  return std::move(*task.result);
}

shell::RgbaImage copy_image(const config::RgbaImage& image) {
  shell::RgbaImage copy;
  copy.width = image.width;
  copy.height = image.height;
  // pixels.size() is taken as a byte count, so the source must hold one-byte elements. The copy
  // owns its bytes and does not depend on the source image.
  copy.pixels.assign(reinterpret_cast<const char*>(image.pixels.data()), image.pixels.size());
  return copy;
}

}  // namespace

int run_app(const config::EmbeddedDocuments& documents, const ShellRunner& run_shell,
            std::vector<std::string> args) {
  auto wrapper = config::load_vimo_config(documents);
  if (!wrapper) {
    print_line(wrapper.error());
    return kStatusStartupFailure;
  }
  auto shell_config = config::load_shell_config(documents);
  if (!shell_config) {
    print_line(shell_config.error());
    return kStatusStartupFailure;
  }

  if (wrapper->runtime_identity) {
    LoginItemInputs login;
    login.launch_at_login = wrapper->launch_at_login;
    login.identifier = shell_config->identifier;
    login.name = shell_config->product_name.value_or("vimo");
    // The result is passed on unchecked; update_login_item logs the error and start-up continues.
    login.executable = own_executable();
    login.config_home = config_home_from_environment();
    update_login_item(login);
  }

  bool thread_failed = false;
  auto context = create_context_on_thread(documents, thread_failed);
  if (!context) {
    print_line(context.error());
    // If the thread could not be made, creating the context was never tried, so the second line is
    // left out.
    if (!thread_failed) print_line("The generated application context failed during creation");
    return kStatusStartupFailure;
  }
  // Must come before options.identity is filled below, which copies from the context. Without a
  // configured product name the context keeps its own.
  if (wrapper->runtime_identity) {
    context->config.identifier = shell_config->identifier;
    if (shell_config->product_name) {
      context->config.product_name = shell_config->product_name;
      context->package.name = *shell_config->product_name;
    }
  }

  // take_startup_values calls front() on this list, which is undefined for an empty one, so the
  // check has to come first.
  if (wrapper->windows.empty()) {
    print_line("vimo.json holds no window configuration");
    return kStatusStartupFailure;
  }
  Lifecycle lifecycle(take_startup_values(*wrapper));
  const StartupValues& values = lifecycle.values();
  SteadyClock clock;
  WebProcessRecovery recovery(clock);
  AppState state;
  // Refers to the configuration, access control and document without owning them; they must
  // outlive the setup hook.
  const SetupInputs setup_inputs{*shell_config, *wrapper, context->access_control,
                                 documents.capability};

  shell::AppOptions options;
  options.args = std::move(args);
  options.identity.identifier = context->config.identifier;
  options.identity.product_name = context->package.name;
  options.identity.default_window_icon = copy_image(context->default_window_icon);
  for (const auto& asset : context->assets) {
    options.assets.push_back({std::string(asset.path), asset.bytes});
  }
  // Downloads go through the configured proxy as the pages do; without one, the system's.
  if (!wrapper->proxy_url.empty()) {
    if (auto proxy = url::Url::parse(wrapper->proxy_url)) {
      options.proxy_url = std::string(proxy->href());
    }
  }

  options.hooks.on_web_process_terminated = [&recovery](shell::App&, shell::WebView& webview) {
    recovery.handle_web_process_terminated(webview);
  };
  // Chooses one mask: full screen alone, or size, position, maximized and decorations combined.
  // The unsigned{} around each branch gives the conditional a single type.
  options.window_state = shell::WindowStateOptions{
      values.fullscreen ? unsigned{shell::kStateFullscreen}
                        : unsigned{shell::kStateSize | shell::kStatePosition |
                                   shell::kStateMaximized | shell::kStateDecorations},
      window_state_filter};
  // With multi_instance on, the callback stays unset and handle_second_instance is not reached
  // from here.
  if (!values.multi_instance) {
    options.on_second_instance = [&lifecycle](shell::App& app, const std::vector<std::string>&,
                                              const std::string&) {
      lifecycle.handle_second_instance(app);
    };
  }
  options.hooks.on_page_load = [&lifecycle](shell::App& app, shell::WebView& webview,
                                            shell::LoadEvent event, const std::string& url) {
    lifecycle.handle_page_load(app, webview, event, url);
  };
  // The command bridge: each call passes the access control with the web view's label and the
  // page's address, then goes to the program's commands.
  commands::CommandContext command_context;
  command_context.reload_webview = [](shell::Window& window) { reload_webview(window); };
  command_context.history_step = [](shell::Window& window, shell::HistoryDirection direction) {
    history_step(window, direction);
  };
  // The pointer is read at each call, not when the lambda is made, because setup_app fills it
  // later; until then it is null.
  command_context.navigate_home = [&state](shell::Window& window) {
    navigate_home(state.multi_window_state.get(), window);
  };
  // The memory of the last finished download lives as long as the event loop.
  download::LastDownload last_download;
  command_context.download_dir = wrapper->download_dir;
  command_context.last_download = &last_download;
  // Downloads the engine starts itself share the folder, names, toasts and memory of the
  // download command. Made on first use, once the app exists.
  std::unique_ptr<download::EngineDownloads> engine_downloads;
  // The first download event creates the object with the app it is given; later calls return that
  // object and ignore their argument.
  auto engine = [&](shell::App& app) -> download::EngineDownloads& {
    if (!engine_downloads) {
      engine_downloads =
          std::make_unique<download::EngineDownloads>(app, wrapper->download_dir, &last_download);
    }
    return *engine_downloads;
  };
  options.hooks.on_download_requested = [&engine](shell::App& app, const std::string& label,
                                                  const std::string& url,
                                                  const std::string& proposed_name) {
    return engine(app).requested(label, url, proposed_name);
  };
  options.hooks.on_download_finished =
      [&engine](shell::App& app, const std::string& label, const std::string& url,
                const std::optional<std::string>& path, shell::DownloadResult result) {
        // Maps the shell's result to the download module's own type; whatever is not Succeeded
        // counts as Failed.
        engine(app).finished(label, url, path,
                             result == shell::DownloadResult::Succeeded
                                 ? download::EngineDownloadResult::Succeeded
                                 : download::EngineDownloadResult::Failed);
      };
  // Before setup has made the window state the && stops at the null pointer and the answer is
  // false.
  command_context.first_window_fullscreen = [&state] {
    return state.multi_window_state &&
           state.multi_window_state->wrapper_config.windows.front().fullscreen;
  };
  // The same object setup_app adds the remote capability to, so that grant applies to the checks
  // made here.
  acl::AccessControl& access_control = context->access_control;
  const bridge::Bridge command_bridge(
      [&access_control](std::string_view command, std::string_view label, std::string_view url) {
        return access_control.check(command, label, url);
      },
      {commands::command_handler(command_context), [&command_context](bridge::Call& call) {
         // Tried from left to right, stopping at the first dispatcher that returns true. Each
         // dereferences command_context.app, so it must be set before a message arrives here.
         return shell::dispatch_window_command(*command_context.app, call) ||
                shell::dispatch_shell_open(*command_context.app, call) ||
                shell::dispatch_path_command(*command_context.app, call);
       }});
  options.hooks.on_bridge_message = [&command_context, &command_bridge](
                                        shell::App& app, const std::string& label,
                                        const std::optional<std::string>& view_url,
                                        const std::string& message, bridge::ReplySink reply) {
    // Set before on_message, since the window, open and path dispatchers dereference it.
    command_context.app = &app;
    std::optional<std::string_view> address;
    // Borrows the text of `view_url`, which lasts for this call; a view without an address passes
    // an empty optional, not an empty string.
    if (view_url) address = *view_url;
    command_bridge.on_message(label, address, message, std::move(reply));
  };
  options.hooks.setup = [&](shell::App& app) {
    auto set_up = setup_app(app, setup_inputs, lifecycle, state);
    // Copied even when setup failed: an early error leaves both unique_ptrs empty, and get() then
    // gives null.
    command_context.notifications = state.notifications.get();
    command_context.dock_badge = state.dock_badge.get();
    return set_up;
  };
  options.hooks.on_close_requested = [&lifecycle](shell::App& app, shell::Window& window) {
    return lifecycle.handle_close_requested(app, window);
  };
  options.hooks.on_run_event = [&lifecycle](shell::App& app, shell::RunEvent event) {
    lifecycle.handle_run_event(app, event);
  };

  // The hooks moved in here still refer to this function's locals. Downloads are waited for before
  // the status is examined, so a failed run waits too.
  auto status = run_shell(std::move(options));
  // The shell cancelled the downloads still running; each removes its partial file as it ends.
  if (!download::wait_for_downloads(kDownloadsEndLimit)) {
    log_line("Downloads still running at exit");
  }
  if (!status) {
    log_line("Fatal error while building the application: " + status.error());
    return kStatusBuildFailure;
  }
  return *status;
}

}  // namespace vimo
