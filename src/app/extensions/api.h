#pragma once

// The one entry of the extensions' API: every request, read once into a call, finds its namespace
// in one table (who may use it: the extension's own pages only or its content scripts too, and the
// permission it needs, as the extension holds it now) and its handler there. Each namespace's file
// gives its handlers as a table of methods. Main thread.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/extensions/api_args.h"
#include "app/extensions/permissions.h"
#include "base/json/value.h"
#include "shell/extensions.h"

namespace vimo::extensions {

// Answers one request exactly once: the first answer goes to the page, later ones are dropped,
// and a request whose every copy of its responder went unanswered gets the answer a page gets
// when the app says nothing. Copies share the one answer. Main thread.
class Responder {
 public:
  explicit Responder(shell::ExtensionReply sink);

  // The answer as JSON text ({"value": ...} or {"error": ...}).
  void operator()(std::string text) const;
  void value(json::Value value) const { (*this)(value_reply(std::move(value))); }
  void error(std::string_view text) const { (*this)(error_reply(text)); }
  [[nodiscard]] bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> m_state;
};

// One request as the entry read it, with where it came from.
struct Call {
  ApiRequest request;
  shell::ExtensionSource source;
  // Where its code runs; null for a settings page, which is no context of the extension.
  std::shared_ptr<shell::ExtensionEndpoint> endpoint;
  // An app window (whose pages run content scripts).
  bool tab = false;
  // Of the incognito host.
  bool ephemeral = false;
  // The top frame of the extension's background page.
  bool background = false;
  // Kept for as long as anything the request handed on is in flight.
  std::shared_ptr<void> hold;

  [[nodiscard]] const std::string& method() const { return request.method; }
  [[nodiscard]] const json::Value& args() const { return request.args; }
};

using Handler = std::function<void(const Call& call, Responder reply)>;

// One method of a namespace, by its full name ("tabs.query").
struct Method {
  std::string name;
  Handler handler;
};

class Api {
 public:
  // The extension `id` as loaded; null when it is not.
  using Loaded = std::function<const shell::HostedExtension*(std::string_view id)>;

  // A namespace's permission is asked of `permissions`, which the tabs' answers share (optional
  // permissions given back with permissions.remove are not held); it outlives the Api.
  Api(Loaded loaded, Permissions& permissions);

  // The methods of a namespace of the table, each by its full name.
  void serve(std::vector<Method> methods);
  // A namespace of the table whose file tells its methods apart itself; what `handler` does
  // not know it answers with unknown_method().
  void serve(std::string_view ns, Handler handler);

  // Answers `call` from the table: "Unknown method" for what no namespace offers, a refusal for
  // what its source may not use.
  void answer(const Call& call, Responder reply) const;

 private:
  // Whether the extension `id` is loaded and holds one of `names`.
  [[nodiscard]] bool holds(std::string_view id, const std::vector<std::string_view>& names) const;

  struct Served {
    Handler whole;
    std::map<std::string, Handler, std::less<>> methods;
  };
  Loaded m_loaded;
  Permissions& m_permissions;
  std::map<std::string, Served, std::less<>> m_served;
};

}  // namespace vimo::extensions
