/*
 * Turns the embedded documents into a running shell and an exit status. The two configurations are
 * read first, then the login item is updated if the wrapper asks for a runtime identity, and then
 * the context is built on a second thread that is joined before its result is read. The settings
 * are gathered into one AppOptions value whose listener callback refers back to locals of run_app.
 * Failures before the shell runs are printed to stderr and end with 101; an error from the shell
 * is logged and ends with 1.
 */
#include "app/application/startup.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "app/application/application.h"
#include "app/config/app_context.h"
#include "app/config/shell_config.h"
#include "app/config/wrapper_config.h"
#include "app/lifecycle/lifecycle.h"
#include "app/lifecycle/login_item.h"
#include "app/window/labels.h"
#include "app/window/window_builder.h"
#include "base/log.h"
#include "base/system_error.h"
#include "shell/window_state.h"

namespace vimo {

namespace {

constexpr size_t kContextThreadStack = size_t{8} * 1024 * 1024;
constexpr int kStatusStartupFailure = 101;
constexpr int kStatusBuildFailure = 1;

void print_line(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
}

// Lives on the stack of create_context_on_thread and is shared with the new thread by pointer. The
// result is empty until build_context has filled it, because a Result has to hold either a context
// or an error.
struct ContextTask {
  const config::EmbeddedDocuments* documents;
  std::optional<Result<config::AppContext>> result;
};

void* build_context(void* data) {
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
  const int error = pthread_create(&thread, &attributes, build_context, &task);
  pthread_attr_destroy(&attributes);
  // pthread_create returns the error number itself and leaves errno alone, so the text is made
  // from the return value. No thread exists on this path, so there is nothing to join.
  if (error != 0) {
    thread_failed = true;
    return fail(std::string("unable to create thread with 8MiB stack: ") + errno_text(error));
  }
  pthread_setname_np(thread, "vimo-context");
  // The join keeps the task alive for as long as the thread writes to it, and makes the written
  // result visible here. Reading the result before it would be a data race.
  pthread_join(thread, nullptr);
  if (!task.result) return fail(std::string("no context was made"));
  return std::move(*task.result);
}

// A view, not a copy: it points at the bytes the image's span refers to, so it stays valid after
// the PngImage itself is gone.
std::string_view bytes_of(const config::PngImage& image) {
  return {reinterpret_cast<const char*>(image.bytes.data()), image.bytes.size()};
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
    login.executable = own_executable();
    login.config_home = config_home_from_environment();
    update_login_item(login);
  }

  bool thread_failed = false;
  auto context = create_context_on_thread(documents, thread_failed);
  if (!context) {
    print_line(context.error());
    // The second line is for errors from the context's own creation; when the thread could not be
    // started, the first line already says so.
    if (!thread_failed) print_line("The generated application context failed during creation");
    return kStatusStartupFailure;
  }
  if (wrapper->runtime_identity) {
    context->config.identifier = shell_config->identifier;
    if (shell_config->product_name) {
      context->config.product_name = shell_config->product_name;
      context->package.name = *shell_config->product_name;
    }
  }

  // Both documents can read well and still configure no window. This counts as a startup failure,
  // and the code below can rely on at least one window.
  if (wrapper->windows.empty()) {
    print_line("vimo.json holds no window configuration");
    return kStatusStartupFailure;
  }
  const StartupValues values = take_startup_values(*wrapper);

  shell::AppOptions options;
  options.args = std::move(args);
  options.identity.identifier = context->config.identifier;
  options.identity.product_name = context->package.name;
  options.identity.default_window_icon_128 = bytes_of(context->default_window_icon_128);
  for (const auto& asset : context->assets) {
    options.assets.push_back({std::string(asset.path), asset.bytes});
  }
  options.window_state = shell::WindowStateOptions{
      values.fullscreen ? unsigned{shell::kStateFullscreen}
                        : unsigned{shell::kStateSize | shell::kStatePosition |
                                   shell::kStateMaximized | shell::kStateDecorations},
      window_state_filter};
  options.single_instance = !values.multi_instance;
  options.proxy_url = proxy_setting(*wrapper);
  options.extensions = wrapper->extensions_dir.has_value();
  options.tray_only = values.tray_only;
  // Captures by reference, so the configurations, the context and the documents must outlive every
  // call of it. They do while run_shell runs, since it is called from this same frame.
  options.make_listener = [&](shell::App& app, const shell::Facilities& facilities) {
    return Application::create(
        app, facilities, {*shell_config, *wrapper, context->access_control, documents.capability});
  };

  auto status = run_shell(std::move(options));
  if (!status) {
    log_line("Fatal error while building the application: " + status.error());
    return kStatusBuildFailure;
  }
  return *status;
}

}  // namespace vimo
