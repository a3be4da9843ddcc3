/*
 * Routes each API request to its handler and sees that it gets one answer. Handlers are registered
 * under the namespaces of a fixed table, either one per method or one for a whole namespace. A
 * request passes the table's checks on its source and permissions before a handler receives it
 * together with the responder. Copies of a responder share one state, which holds the sink until
 * it is used.
 */
#include "app/extensions/api.h"

#include <algorithm>
#include <utility>

#include "base/log.h"

namespace vimo::extensions {

namespace {

// What a page hears when the app never answers its request.
constexpr std::string_view kNoAnswer = R"({"error":"The app did not answer"})";

// What the API offers, by namespace.
struct Namespace {
  std::string_view name;
  // Content scripts may use it too, not only the extension's own pages.
  bool content_scripts;
  // The permissions of which one opens it; none: every extension has it.
  std::vector<std::string_view> permissions;
};

const std::vector<Namespace>& namespaces() {
  static const std::vector<Namespace> rows = {
      {"runtime", true, {}},
      {"i18n", true, {}},
      {"storage", true, {}},
      {"alarms", true, {}},
      // A context's own announcements and its ports.
      {"context", true, {}},
      {"port", true, {}},
      {"tabs", false, {}},
      {"windows", false, {}},
      {"scripting", false, {"scripting"}},
      {"permissions", false, {}},
      {"menus", false, {"menus", "contextMenus"}},
      {"notifications", false, {"notifications"}},
      {"commands", false, {}},
      {"action", false, {}},
      {"browserAction", false, {}},
      {"pageAction", false, {}},
  };
  return rows;
}

// The pointer stays valid, as the table is static and never changes.
const Namespace* namespace_named(std::string_view name) {
  const std::vector<Namespace>& rows = namespaces();
  const auto found = std::find_if(rows.begin(), rows.end(),
                                  [name](const Namespace& row) { return row.name == name; });
  return found == rows.end() ? nullptr : &*found;
}

// "tabs.query" gives "tabs"; a name without a dot is returned whole.
std::string_view namespace_of(std::string_view method) {
  return method.substr(0, method.find('.'));
}

}  // namespace

// Destroyed with the last copy of the responder. A sink still held then means nobody answered, so
// a handler that drops its copy does not leave the page waiting.
struct Responder::State {
  shell::ExtensionReply sink;
  explicit State(shell::ExtensionReply reply) : sink(std::move(reply)) {}
  ~State() {
    if (sink) sink(std::string(kNoAnswer));
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
};

Responder::Responder(shell::ExtensionReply sink)
    : m_state(std::make_shared<State>(std::move(sink))) {}

void Responder::operator()(std::string text) const {
  if (!m_state->sink) return;
  // Taken first: an answer the sink causes to come back here finds it answered.
  shell::ExtensionReply sink = std::exchange(m_state->sink, nullptr);
  sink(std::move(text));
}

bool Responder::answered() const {
  return !m_state->sink;
}

Api::Api(Loaded loaded, Permissions& permissions)
    : m_loaded(std::move(loaded)), m_permissions(permissions) {}

// One of the names is enough: "contextMenus" alone opens the menus namespace. An extension that is
// not loaded holds none.
bool Api::holds(std::string_view id, const std::vector<std::string_view>& names) const {
  const shell::HostedExtension* extension = m_loaded ? m_loaded(id) : nullptr;
  return extension && std::any_of(names.begin(), names.end(), [&](std::string_view name) {
           return m_permissions.has(*extension, name);
         });
}

void Api::serve(std::vector<Method> methods) {
  for (Method& method : methods) {
    // A view into the method's own name, so it is copied into the key below before that name is
    // moved from.
    const std::string_view ns = namespace_of(method.name);
    if (!namespace_named(ns)) {
      log_line("The API has no namespace " + std::string(ns));
      continue;
    }
    // A method registered again replaces the earlier handler.
    m_served[std::string(ns)].methods.insert_or_assign(std::move(method.name),
                                                       std::move(method.handler));
  }
}

void Api::serve(std::string_view ns, Handler handler) {
  if (!namespace_named(ns)) {
    log_line("The API has no namespace " + std::string(ns));
    return;
  }
  m_served[std::string(ns)].whole = std::move(handler);
}

void Api::answer(const Call& call, Responder reply) const {
  const std::string& method = call.method();
  const std::string_view ns = namespace_of(method);
  const Namespace* row = namespace_named(ns);
  auto served = m_served.find(ns);
  // A namespace in the table for which nothing was registered is answered like one that does not
  // exist.
  if (!row || served == m_served.end()) return reply(unknown_method(method));
  if (!call.source.extension_page && !row->content_scripts) {
    return reply.error(method + " is not available to content scripts");
  }
  // Asked on every request, so a permission given or taken back counts from the next call on.
  if (!row->permissions.empty() && !holds(call.source.extension_id, row->permissions)) {
    return reply.error("The extension lacks the \"" + std::string(ns) + "\" permission");
  }
  // A handler for the exact method wins over the one for the whole namespace, which gets what is
  // left.
  if (auto found = served->second.methods.find(method); found != served->second.methods.end()) {
    return found->second(call, std::move(reply));
  }
  if (served->second.whole) return served->second.whole(call, std::move(reply));
  reply(unknown_method(method));
}

}  // namespace vimo::extensions
