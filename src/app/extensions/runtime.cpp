#include "app/extensions/runtime.h"

#include <chrono>
#include <string>
#include <utility>

#include "base/json/record.h"
#include "base/json/value.h"

namespace vimo::extensions {

namespace {

using json::Value;

// The runtime's own requests are small; anything larger is for storage or messaging.
constexpr std::size_t kOwnRequestLimit = std::size_t{64} * 1024;

std::string compact(const Value& value) {
  return json::write_compact(value, json::KeyOrder::Inserted);
}

double wall_clock_ms() {
  using namespace std::chrono;
  return static_cast<double>(
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace

Runtime::Runtime(Executor& executor, Backgrounds::Open open_view,
                 std::function<std::optional<std::filesystem::path>()> data_folder,
                 Intercept intercept)
    : m_executor(executor),
      m_backgrounds(std::move(open_view)),
      m_data_folder(std::move(data_folder)),
      m_intercept(std::move(intercept)),
      m_in_flight(executor),
      m_alarms(executor, wall_clock_ms,
               [this](const std::string& id, const Value& alarm) {
                 // Alarms belong to the extension's pages (its background first of all).
                 m_messaging.broadcast(
                     id, compact(Value::object().set("type", "alarm").set("alarm", alarm)), true);
               }),
      m_languages(executor, std::make_shared<LanguageDetector>(installed_language_models())) {}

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
      background_request(view, source, text, std::move(reply));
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

void Runtime::background_request(shell::ExtensionView& view, const shell::ExtensionSource& source,
                                 std::string_view text, shell::ExtensionReply reply) {
  // The view lives in m_backgrounds for as long as it runs the extension's background.
  std::shared_ptr<shell::ExtensionView> held = m_backgrounds.view(view);
  if (!held) return reply(R"({"error":"The background page has ended"})");
  const bool opening = source.frame == 0 && text.size() < 256 &&
                       text.find(R"("method":"context.open")") != std::string_view::npos;
  request(held, false, source, text, std::move(reply), m_ephemeral);
  if (!opening) return;
  if (m_background_ready) m_background_ready(source.extension_id);
  if (!m_lifecycle) return;
  // Its listeners are there now: it hears whether it was installed, updated or just started.
  std::weak_ptr<shell::ExtensionView> weak = held;
  m_lifecycle->background_ready(
      source.extension_id, [weak, id = source.extension_id](std::string event) {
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

bool Runtime::answer_own(std::string_view extension_id, std::string_view request,
                         const shell::ExtensionReply& reply, bool ephemeral) {
  if (request.size() > kOwnRequestLimit) return false;
  auto parsed = json::read(request, json::any());
  if (!parsed || parsed->kind() != Value::Kind::Object) return false;
  const Value* method = parsed->find("method");
  const Value* args = parsed->find("args");
  if (!method || method->kind() != Value::Kind::String || !args ||
      args->kind() != Value::Kind::Array) {
    return false;
  }
  const std::string& name = method->as_string();
  if (name == "runtime.getBrowserInfo" || name == "runtime.getPlatformInfo") {
    Value info = name == "runtime.getBrowserInfo" ? browser_info() : platform_info();
    reply(compact(Value::object().set("value", std::move(info))));
    return true;
  }
  if (name == "i18n.detectLanguage") {
    const Value* text = args->items().empty() ? nullptr : &args->items().front();
    if (!text || text->kind() != Value::Kind::String) {
      reply(compact(Value::object().set("error", "i18n.detectLanguage needs a string")));
      return true;
    }
    // The models load and the text is weighed on a worker; the UI thread only hears the answer.
    m_languages.detect(text->as_string(), [reply](const Result<LanguageGuess>& guess) {
      reply(guess ? compact(Value::object().set("value", guess_value(*guess)))
                  : compact(Value::object().set("error", guess.error())));
    });
    return true;
  }
  if (name == "runtime.setUninstallURL") {
    const Value* url = args->items().empty() ? nullptr : &args->items().front();
    if (!url || url->kind() != Value::Kind::String) {
      reply(compact(Value::object().set("error", "The uninstall URL must be a string")));
      return true;
    }
    // An incognito host keeps nothing: the address is checked and forgotten.
    if (ephemeral || m_ephemeral) {
      auto error = uninstall_url_error(url->as_string());
      reply(error ? compact(Value::object().set("error", *error)) : R"({"value":null})");
      return true;
    }
    uninstall_urls(false).set(
        std::string(extension_id), url->as_string(),
        [reply](const std::optional<std::string>& error) {
          reply(error ? compact(Value::object().set("error", *error)) : R"({"value":null})");
        });
    return true;
  }
  return m_alarms.handle(extension_id, name, *args, reply);
}

void Runtime::request(const std::shared_ptr<shell::ExtensionEndpoint>& endpoint, bool tab,
                      const shell::ExtensionSource& source, std::string_view request,
                      shell::ExtensionReply reply, bool ephemeral) {
  // Too large for any request of the API: refused before it takes any share or is read.
  if (request.size() > kLargestRequest) return reply(error_reply(kTooLarge));
  // A request that waits behind a large one does not keep its context's web view alive.
  std::weak_ptr<shell::ExtensionEndpoint> weak = endpoint;
  const bool had_endpoint = endpoint != nullptr;
  m_in_flight.request(source.extension_id, request, std::move(reply),
                      [this, weak, had_endpoint, tab, source, ephemeral](
                          std::string_view text, const ApiRequest* parsed,
                          shell::ExtensionReply answer, const InFlight::Hold& hold) {
                        std::shared_ptr<shell::ExtensionEndpoint> alive = weak.lock();
                        if (had_endpoint && !alive)
                          return answer(error_reply("The sending context has gone"));
                        handle(alive, tab, source, text, parsed, answer, hold, ephemeral);
                      });
}

void Runtime::handle(const std::shared_ptr<shell::ExtensionEndpoint>& endpoint, bool tab,
                     const shell::ExtensionSource& source, std::string_view request,
                     const ApiRequest* parsed, shell::ExtensionReply& reply,
                     const InFlight::Hold& hold, bool ephemeral) {
  if (parsed) {
    // Parsed on a worker, for it is large: a message is not parsed again here, and anything
    // else is left to the handlers below, which bound what they read.
    if (Messaging::is_method(parsed->method)) {
      if (!m_messaging.handle(endpoint, tab, source, *parsed, reply, hold)) {
        reply(error_reply("invalid request"));
      }
      return;
    }
  } else if (request.size() > kParsedOnMainThread) {
    return reply(error_reply("The request is not a JSON object with a method and arguments"));
  }
  if (m_intercept && m_intercept(source.extension_id, request, reply)) return;
  for (const Handler& handler : m_handlers) {
    if (handler(endpoint, tab, source, request, reply)) return;
  }
  if (!parsed && m_messaging.handle(endpoint, tab, source, request, reply, hold)) return;
  if (answer_own(source.extension_id, request, reply, ephemeral)) return;
  if (!m_storage) {
    auto folder = data_folder(ephemeral);
    m_storage.emplace(m_executor,
                      folder ? std::optional(*folder / "extension-storage") : std::nullopt,
                      [this](const std::string& id, std::string_view area, const Value& changes) {
                        Value event = Value::object();
                        event.set("type", "storage.changed");
                        event.set("area", std::string(area));
                        event.set("changes", changes);
                        // storage.session is for the extension's own pages, as a browser keeps it
                        // by default.
                        m_messaging.broadcast(id, compact(event), area == "session");
                      });
  }
  m_storage->handle(source.extension_id, request, std::move(reply));
}

}  // namespace vimo::extensions
