#include "app/extensions/runtime.h"

#include <chrono>
#include <string>
#include <utility>

#include "base/json/record.h"
#include "base/json/value.h"

namespace vimo::extensions {

namespace {

using json::Value;

double wall_clock_ms() {
  using namespace std::chrono;
  return static_cast<double>(
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace

Runtime::Runtime(Executor& executor, Backgrounds::Open open_view,
                 std::function<std::optional<std::filesystem::path>()> data_folder,
                 Api::Loaded loaded, Permissions& permissions)
    : m_executor(executor),
      m_backgrounds(std::move(open_view)),
      m_data_folder(std::move(data_folder)),
      m_api(std::move(loaded), permissions),
      m_in_flight(executor),
      m_alarms(executor, wall_clock_ms,
               [this](const std::string& id, const Value& alarm) {
                 // Alarms belong to the extension's pages (its background first of all).
                 m_messaging.broadcast(
                     id, compact(Value::object().set("type", "alarm").set("alarm", alarm)), true);
               }),
      m_languages(executor, std::make_shared<LanguageDetector>(installed_language_models())) {
  // Each delivery of an event or message takes room in its extension's share, as the request
  // that caused it did.
  m_messaging.set_gate([this](const std::string& id, std::size_t bytes,
                              std::function<void(std::shared_ptr<void>)> go) {
    m_in_flight.make(id, bytes, std::move(go));
  });
  serve_own();
}

std::optional<std::filesystem::path> Runtime::data_folder(bool ephemeral) {
  // An incognito host keeps its extensions' data in memory only.
  if (ephemeral || m_ephemeral || !m_data_folder) return std::nullopt;
  return m_data_folder();
}

void Runtime::loaded(const std::vector<shell::HostedExtension>& extensions, bool ephemeral) {
  m_ephemeral = m_ephemeral || ephemeral;
  if (!m_lifecycle) {
    auto folder = data_folder(ephemeral);
    m_lifecycle.emplace(m_executor, folder ? std::optional(*folder / kVersionsFile) : std::nullopt);
  }
  std::set<std::string, std::less<>> reloaded;
  for (const std::string& id : std::exchange(m_reloading, {})) {
    for (const shell::HostedExtension& extension : extensions) {
      if (extension.id == id) reloaded.insert(id);
    }
    // What ran of the old copy ends: its background page and its alarms.
    if (auto view = m_backgrounds.stop(id)) m_messaging.forget(*view);
    m_alarms.clear_all(id);
  }
  m_lifecycle->loaded(extensions, reloaded);
  std::vector<std::string> new_ones;
  for (const shell::HostedExtension& extension : extensions) {
    if (!extension.background_page.empty() && !m_backgrounds.started(extension.id)) {
      new_ones.push_back(extension.id);
    }
  }
  m_backgrounds.loaded(extensions, ephemeral, [this](shell::ExtensionViewSpec& spec) {
    spec.on_request = [this](shell::ExtensionView& view, const shell::ExtensionSource& source,
                             std::string_view text, shell::ExtensionReply reply) {
      // The view lives in m_backgrounds for as long as it runs the extension's background.
      std::shared_ptr<shell::ExtensionView> held = m_backgrounds.view(view);
      if (!held) return reply(error_reply("The background page has ended"));
      request(held, false, source.frame == 0, source, text, std::move(reply), m_ephemeral);
    };
    spec.on_reset = [this, id = spec.extension_id](shell::ExtensionView& view) {
      forget(view);
      m_messaging.expect_background(id);
    };
  });
  // Messages sent while a background loads wait for it (the first page of the app loads at
  // the same time as the backgrounds).
  for (const std::string& id : new_ones) {
    if (!m_backgrounds.opened(id)) continue;
    m_messaging.expect_background(id);
    if (m_background_starting) m_background_starting(id);
  }
  for (const std::string& id : reloaded) {
    if (m_on_reloaded) m_on_reloaded(id);
  }
}

void Runtime::background_ready(const Call& call) {
  const std::string& id = call.source.extension_id;
  if (m_background_ready) m_background_ready(id);
  if (!m_lifecycle) return;
  // Its listeners are there now: it hears whether it was installed, updated or just started.
  std::weak_ptr<shell::ExtensionEndpoint> weak = call.endpoint;
  m_lifecycle->background_ready(id, [weak, id](std::string event) {
    if (auto view = weak.lock()) {
      view->deliver_extension_event(id, 0, std::move(event), [](const std::string&) {});
    }
  });
}

UninstallUrls& Runtime::uninstall_urls(bool ephemeral) {
  if (!m_uninstall) {
    auto folder = data_folder(ephemeral);
    m_uninstall.emplace(m_executor,
                        folder ? std::optional(*folder / kUninstallFile) : std::nullopt);
  }
  return *m_uninstall;
}

void Runtime::sweep_uninstalled(std::filesystem::path folder,
                                std::function<void(const std::string& url)> open) {
  uninstall_urls(false).sweep(std::move(folder), std::move(open));
}

Storage& Runtime::storage(bool ephemeral) {
  if (!m_storage) {
    auto folder = data_folder(ephemeral);
    m_storage.emplace(m_executor, folder ? std::optional(*folder / kStorageFolder) : std::nullopt,
                      [this](const std::string& id, std::string_view area,
                             const std::string& changes, const std::shared_ptr<void>& hold) {
                        // {"type": "storage.changed", "area": ..., "changes": ...}, made once for
                        // every context it goes to.
                        std::string event = R"({"type":"storage.changed","area":)";
                        event += compact(Value(std::string(area)));
                        event += R"(,"changes":)";
                        event += changes;
                        event += '}';
                        // storage.session is for the extension's own pages, as a browser keeps it
                        // by default.
                        m_messaging.broadcast(id,
                                              std::make_shared<const std::string>(std::move(event)),
                                              area == "session", hold);
                      });
    if (m_extensions_folder) m_storage->name_files_by_host(*m_extensions_folder);
  }
  return *m_storage;
}

void Runtime::set_uninstall_url(const Call& call, const Responder& reply) {
  const Value* url = arg_at(call.args(), 0);
  if (!url || url->kind() != Value::Kind::String) {
    return reply.error("The uninstall URL must be a string");
  }
  // An incognito host keeps nothing: the address is checked and forgotten.
  if (call.ephemeral || m_ephemeral) {
    auto error = uninstall_url_error(url->as_string());
    return error ? reply.error(*error) : reply.value(Value());
  }
  uninstall_urls(false).set(call.source.extension_id, url->as_string(),
                            [reply](const std::optional<std::string>& error) {
                              error ? reply.error(*error) : reply.value(Value());
                            });
}

void Runtime::serve_own() {
  std::vector<Method> own = m_messaging.methods();
  for (Method& method : own) {
    // The background's top frame announcing itself is the background being ready.
    if (method.name != "context.open") continue;
    method.handler = [this, messaging = std::move(method.handler)](const Call& call,
                                                                   Responder reply) {
      messaging(call, std::move(reply));
      if (call.background) background_ready(call);
    };
  }
  own.push_back({"runtime.getBrowserInfo",
                 [](const Call&, const Responder& reply) { reply.value(browser_info()); }});
  own.push_back({"runtime.getPlatformInfo",
                 [](const Call&, const Responder& reply) { reply.value(platform_info()); }});
  own.push_back({"runtime.setUninstallURL", [this](const Call& call, const Responder& reply) {
                   set_uninstall_url(call, reply);
                 }});
  own.push_back({"i18n.detectLanguage", [this](const Call& call, const Responder& reply) {
                   const Value* text = arg_at(call.args(), 0);
                   if (!text || text->kind() != Value::Kind::String) {
                     return reply.error("i18n.detectLanguage needs a string");
                   }
                   // The models load and the text is weighed on a worker; the UI thread only
                   // hears the answer.
                   m_languages.detect(
                       text->as_string(), [reply](const Result<LanguageGuess>& guess) {
                         guess ? reply.value(guess_value(*guess)) : reply.error(guess.error());
                       });
                 }});
  m_api.serve(std::move(own));
  m_api.serve("alarms", [this](const Call& call, const Responder& reply) {
    m_alarms.handle(call.source.extension_id, call.method(), call.args(), reply);
  });
  m_api.serve("storage", [this](const Call& call, Responder reply) {
    storage(call.ephemeral)
        .handle(call.source.extension_id, call.request, std::move(reply), call.hold);
  });
}

void Runtime::request(const std::shared_ptr<shell::ExtensionEndpoint>& endpoint, bool tab,
                      const shell::ExtensionSource& source, std::string_view request,
                      shell::ExtensionReply reply, bool ephemeral) {
  this->request(endpoint, tab, false, source, request, std::move(reply), ephemeral);
}

void Runtime::request(const std::shared_ptr<shell::ExtensionEndpoint>& endpoint, bool tab,
                      bool background, const shell::ExtensionSource& source,
                      std::string_view request, shell::ExtensionReply reply, bool ephemeral) {
  // Too large for any request of the API: refused before it takes any share or is read.
  if (request.size() > kLargestRequest) return reply(error_reply(kTooLarge));
  // A request that waits behind a large one does not keep its context's web view alive.
  std::weak_ptr<shell::ExtensionEndpoint> weak = endpoint;
  const bool had_endpoint = endpoint != nullptr;
  m_in_flight.request(source.extension_id, request, std::move(reply),
                      [this, weak, had_endpoint, tab, background, source, ephemeral](
                          std::string_view text, ApiRequest* parsed, shell::ExtensionReply answer,
                          const InFlight::Hold& hold) {
                        Responder responder(std::move(answer));
                        std::shared_ptr<shell::ExtensionEndpoint> alive = weak.lock();
                        if (had_endpoint && !alive)
                          return responder.error("The sending context has gone");
                        // Read once: on a worker when it is large, else here.
                        std::optional<ApiRequest> read;
                        if (parsed) {
                          read = std::move(*parsed);
                        } else if (text.size() <= kParsedOnMainThread) {
                          read = read_api_request(text);
                        }
                        if (!read) return responder.error(kBadRequest);
                        m_api.answer(Call{std::move(*read), source, std::move(alive), tab,
                                          ephemeral || m_ephemeral, background, hold},
                                     std::move(responder));
                      });
}

}  // namespace vimo::extensions
