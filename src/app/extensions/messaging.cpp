#include "app/extensions/messaging.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/extensions/api_args.h"
#include "base/json/record.h"
#include "base/json/value.h"
#include "base/webext/page_path.h"

namespace vimo::extensions {

namespace {

using json::Value;

constexpr std::string_view kDisconnected = "Attempting to use a disconnected port object";

Text shared(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}
// A message's JSON: as a worker wrote it already for a large one, else written here.
std::string json_of(const Value& message, const Text& written) {
  return written ? *written : compact(message);
}
// A frame filter: none, or a frame number.
std::optional<std::optional<std::uint64_t>> frame_arg(const Value& args, std::size_t index) {
  const Value* value = arg_at(args, index);
  if (!value || value->is_null()) return std::optional<std::uint64_t>();
  if (value->kind() == Value::Kind::Unsigned)
    return std::optional<std::uint64_t>(value->as_unsigned());
  return std::nullopt;
}

std::string string_arg(const Value& args, std::size_t index) {
  const Value* value = arg_at(args, index);
  return value && value->kind() == Value::Kind::String ? value->as_string() : std::string();
}

// What a context's API answered: {"listeners": n, "responded": bool, "value": ..., "error": ...}.
struct Answer {
  bool listened = false;
  bool responded = false;
  Value value;
  std::optional<std::string> error;
};

Answer read_answer(std::string_view text) {
  Answer answer;
  if (text.size() > kLargestRequest) {
    answer.listened = true;
    answer.error = std::string(kTooLarge);
    return answer;
  }
  auto parsed = json::read(text, json::any());
  if (!parsed || parsed->kind() != Value::Kind::Object) return answer;
  if (const Value* listeners = parsed->find("listeners")) {
    answer.listened = listeners->kind() == Value::Kind::Unsigned && listeners->as_unsigned() > 0;
  }
  if (const Value* error = parsed->find("error"); error && error->kind() == Value::Kind::String) {
    answer.error = error->as_string();
  }
  if (const Value* responded = parsed->find("responded")) {
    answer.responded = responded->kind() == Value::Kind::Bool && responded->as_bool();
  }
  if (const Value* value = parsed->find("value")) answer.value = *value;
  return answer;
}

}  // namespace

struct Messaging::State : std::enable_shared_from_this<Messaging::State> {
  struct Endpoint {
    std::weak_ptr<shell::ExtensionEndpoint> handle;
    std::optional<std::int64_t> tab;
  };
  // One extension's API in one frame of one endpoint.
  struct Context {
    const shell::ExtensionEndpoint* endpoint = nullptr;
    std::uint64_t frame = 0;
    std::string extension;
    std::string url;
    std::string top_url;
    bool page = false;
    std::optional<std::int64_t> tab;
  };
  // A message waiting for its first answer from the contexts it went to.
  struct Exchange {
    shell::ExtensionReply reply;
    std::set<std::uint64_t> waiting;
    bool listened = false;
  };
  struct Port {
    std::uint64_t opener = 0;
    std::set<std::uint64_t> receivers;
    // Receivers that have not yet said whether they listen.
    std::set<std::uint64_t> unanswered;
    bool accepted = false;
  };

  std::map<const shell::ExtensionEndpoint*, Endpoint> endpoints;
  std::map<std::uint64_t, Context> contexts;
  std::map<std::uint64_t, Exchange> exchanges;
  std::map<std::uint64_t, Port> ports;
  // Requests for the pages of an extension whose background page is still loading.
  struct Queued {
    std::uint64_t from;
    std::string method;
    Value args;
    Text message;
    shell::ExtensionReply reply;
    std::shared_ptr<void> hold;
  };
  std::map<std::string, std::vector<Queued>, std::less<>> starting;
  // API events for the pages of an extension whose background page is still loading.
  std::map<std::string, std::vector<Text>, std::less<>> starting_events;
  std::size_t queued = 0;
  std::uint64_t next_context = 1;
  std::uint64_t next_exchange = 1;
  std::uint64_t next_port = 1;
  std::int64_t next_tab = 1;
  std::function<std::optional<std::int64_t>(const shell::ExtensionEndpoint&)> tab_ids;
  std::function<bool(std::int64_t)> tab_listed;
  // The request being handled keeps this until what it handed on has been answered.
  std::shared_ptr<void> holding;
  // Where each delivery waits for room in its extension's share (none: it goes at once).
  Gate gate;

  // Endpoints that are gone (a closed window) take their contexts with them; the shell tells
  // of no closed window, so this runs before each request.
  void prune() {
    std::vector<const shell::ExtensionEndpoint*> gone;
    for (const auto& [key, endpoint] : endpoints) {
      if (endpoint.handle.expired()) gone.push_back(key);
    }
    for (const shell::ExtensionEndpoint* key : gone)
      forget(key);
  }

  void forget(const shell::ExtensionEndpoint* endpoint) {
    std::vector<std::uint64_t> held;
    for (const auto& [id, context] : contexts) {
      if (context.endpoint == endpoint) held.push_back(id);
    }
    for (std::uint64_t id : held)
      close_context(id);
    endpoints.erase(endpoint);
  }

  std::uint64_t context_for(const std::shared_ptr<shell::ExtensionEndpoint>& endpoint, bool tab,
                            const shell::ExtensionSource& source) {
    auto [place, added] = endpoints.try_emplace(endpoint.get());
    if (added) {
      std::optional<std::int64_t> id;
      if (tab) id = tab_ids ? tab_ids(*endpoint) : std::optional(next_tab++);
      place->second = Endpoint{endpoint, id};
    }
    for (auto& [id, context] : contexts) {
      if (context.endpoint == endpoint.get() && context.frame == source.frame &&
          context.extension == source.extension_id) {
        context.url = source.frame_url;
        context.top_url = source.top_url;
        context.page = source.extension_page;
        return id;
      }
    }
    const std::uint64_t id = next_context++;
    contexts.emplace(id,
                     Context{endpoint.get(), source.frame, source.extension_id, source.frame_url,
                             source.top_url, source.extension_page, place->second.tab});
    return id;
  }

  static Value sender_of(const Context& context) {
    Value sender = Value::object();
    sender.set("id", context.extension);
    sender.set("url", context.url);
    if (context.tab) {
      sender.set("tab", Value::object().set("id", *context.tab).set("url", context.top_url));
      sender.set("frameId", context.frame);
    }
    return sender;
  }

  // Hands `event` to one context, once its extension's share has room for one more copy of it;
  // `done` gets what the context answered (nothing listened when the context or its endpoint is
  // gone). The deliveries of an extension go out in the order they were asked for.
  void deliver(std::uint64_t target, const Text& event, std::function<void(Answer)> done) {
    auto context = contexts.find(target);
    if (context == contexts.end()) return done(Answer{});
    std::weak_ptr<State> weak = weak_from_this();
    auto go = [weak, target, event, done = std::move(done),
               hold = holding](std::shared_ptr<void> made) mutable {
      if (auto self = weak.lock()) {
        self->deliver_now(target, event, std::move(done), {std::move(hold), std::move(made)});
      }
    };
    if (!gate) return go(nullptr);
    gate(context->second.extension, event->size(), std::move(go));
  }

  void deliver_now(std::uint64_t target, const Text& event, std::function<void(Answer)> done,
                   std::pair<std::shared_ptr<void>, std::shared_ptr<void>> holds) {
    auto context = contexts.find(target);
    std::shared_ptr<shell::ExtensionEndpoint> endpoint;
    if (context != contexts.end()) {
      auto found = endpoints.find(context->second.endpoint);
      if (found != endpoints.end()) endpoint = found->second.handle.lock();
    }
    if (!endpoint) return done(Answer{});
    std::weak_ptr<State> weak = weak_from_this();
    endpoint->deliver_shared_event(
        context->second.extension, context->second.frame, event,
        [weak, done = std::move(done), holds = std::move(holds)](const std::string& text) {
          if (weak.lock()) done(read_answer(text));
        });
  }

  std::vector<std::uint64_t> pages_of(const Context& from, std::uint64_t except) const {
    std::vector<std::uint64_t> out;
    for (const auto& [id, context] : contexts) {
      if (id != except && context.page && context.extension == from.extension) out.push_back(id);
    }
    return out;
  }

  std::vector<std::uint64_t> scripts_in(const Context& from, std::int64_t tab,
                                        std::optional<std::uint64_t> frame) const {
    std::vector<std::uint64_t> out;
    for (const auto& [id, context] : contexts) {
      if (!context.page && context.extension == from.extension && context.tab == tab &&
          (!frame || context.frame == *frame)) {
        out.push_back(id);
      }
    }
    return out;
  }

  void fire(const std::string& extension, const Text& event) {
    if (starting.contains(extension)) {
      if (queued >= kOpenLimit) return;
      ++queued;
      starting_events[extension].push_back(event);
      return;
    }
    for (const auto& [id, context] : contexts) {
      if (context.page && context.extension == extension) deliver(id, event, [](const Answer&) {});
    }
  }

  bool tab_exists(std::int64_t tab) const {
    if (tab_listed && tab_listed(tab)) return true;
    for (const auto& [key, endpoint] : endpoints) {
      if (endpoint.tab == tab && !endpoint.handle.expired()) return true;
    }
    return false;
  }

  // `message`, or when a worker wrote it already, its JSON `written`.
  void send(std::uint64_t from, std::vector<std::uint64_t> targets, const Value& message,
            const Text& written, shell::ExtensionReply reply) {
    if (targets.empty()) return reply(error_reply(kNoReceiver));
    if (exchanges.size() >= kOpenLimit) {
      return reply(error_reply("Too many messages are waiting for an answer"));
    }
    const std::uint64_t id = next_exchange++;
    exchanges.emplace(id, Exchange{std::move(reply), {targets.begin(), targets.end()}, false});
    const Value sender = sender_of(contexts.at(from));
    const Text text = shared(R"({"type":"message","message":)" + json_of(message, written) +
                             R"(,"sender":)" + compact(sender) + "}");
    for (std::uint64_t target : targets) {
      deliver(target, text,
              [this, id, target](const Answer& answer) { answered(id, target, answer); });
    }
  }

  // The first answer goes back; without one, the sender learns whether anyone listened.
  void answered(std::uint64_t id, std::uint64_t target, const Answer& answer) {
    auto found = exchanges.find(id);
    if (found == exchanges.end() || found->second.waiting.erase(target) == 0) return;
    Exchange& exchange = found->second;
    exchange.listened = exchange.listened || answer.listened;
    std::optional<std::string> text;
    if (answer.error) {
      text = error_reply(*answer.error);
    } else if (answer.responded) {
      text = value_reply(answer.value);
    } else if (exchange.waiting.empty()) {
      text = exchange.listened ? std::string("{}") : error_reply(kNoReceiver);
    }
    if (!text) return;
    auto reply = std::move(exchange.reply);
    exchanges.erase(found);
    reply(*text);
  }

  void connect(std::uint64_t from, std::vector<std::uint64_t> targets, const std::string& name,
               const shell::ExtensionReply& reply) {
    if (targets.empty()) return reply(error_reply(kNoReceiver));
    if (ports.size() >= kOpenLimit) return reply(error_reply("Too many ports are open"));
    const std::uint64_t id = next_port++;
    ports.emplace(
        id, Port{from, {targets.begin(), targets.end()}, {targets.begin(), targets.end()}, false});
    reply(value_reply(id));
    Value event = Value::object();
    event.set("type", "connect");
    event.set("port", id);
    event.set("name", name);
    event.set("sender", sender_of(contexts.at(from)));
    const Text text = shared(compact(event));
    for (std::uint64_t target : targets) {
      deliver(target, text, [this, id, target](const Answer& answer) {
        auto port = ports.find(id);
        if (port == ports.end() || port->second.unanswered.erase(target) == 0) return;
        if (answer.listened) {
          port->second.accepted = true;
        } else {
          port->second.receivers.erase(target);
        }
        close_if_alone(id);
      });
    }
  }

  void port_event(std::uint64_t target, std::uint64_t port, const char* type, const Value* message,
                  std::optional<std::string_view> error) {
    Value event = Value::object();
    event.set("type", type);
    event.set("port", port);
    if (message) event.set("message", *message);
    if (error) event.set("error", std::string(*error));
    deliver(target, shared(compact(event)), [](const Answer&) {});
  }

  // The opener's end closes once no receiver is left: with an error when none ever listened.
  void close_if_alone(std::uint64_t id) {
    auto port = ports.find(id);
    if (port == ports.end() || !port->second.receivers.empty() ||
        !port->second.unanswered.empty()) {
      return;
    }
    const Port closed = port->second;
    ports.erase(port);
    port_event(closed.opener, id, "port.disconnect", nullptr,
               closed.accepted ? std::nullopt : std::optional<std::string_view>(kNoReceiver));
  }

  // `from` lets go of the port (or is gone): the other end hears of it, with `error` when the
  // port ended on one.
  void disconnect(std::uint64_t from, std::uint64_t id,
                  std::optional<std::string_view> error = std::nullopt) {
    auto port = ports.find(id);
    if (port == ports.end()) return;
    if (port->second.opener == from) {
      const Port closed = port->second;
      ports.erase(port);
      for (std::uint64_t receiver : closed.receivers)
        port_event(receiver, id, "port.disconnect", nullptr, error);
      return;
    }
    if (error && port->second.receivers.contains(from)) {
      // A receiver's end failed: the opener hears why, and the port ends for every end.
      const Port closed = port->second;
      ports.erase(port);
      port_event(closed.opener, id, "port.disconnect", nullptr, error);
      for (std::uint64_t receiver : closed.receivers) {
        if (receiver != from) port_event(receiver, id, "port.disconnect", nullptr, error);
      }
      return;
    }
    if (port->second.receivers.erase(from) == 0) return;
    port->second.unanswered.erase(from);
    port->second.accepted = true;
    close_if_alone(id);
  }

  // A port's message goes to the other end; the sender hears back once every receiver has been
  // handed it, so that a sender that waits for that never has more of a port's messages in the
  // app than its share holds, and loses none of them to the bound.
  bool post(std::uint64_t from, std::uint64_t id, const Value& message, const Text& written,
            shell::ExtensionReply& reply) {
    auto port = ports.find(id);
    if (port == ports.end()) return false;
    std::vector<std::uint64_t> targets;
    if (port->second.opener == from) {
      targets.assign(port->second.receivers.begin(), port->second.receivers.end());
    } else if (port->second.receivers.contains(from)) {
      targets.push_back(port->second.opener);
    } else {
      return false;
    }
    if (targets.empty()) {
      reply("{}");
      return true;
    }
    const Text text = shared(R"({"type":"port.message","port":)" + std::to_string(id) +
                             R"(,"message":)" + json_of(message, written) + "}");
    auto left = std::make_shared<std::pair<std::size_t, shell::ExtensionReply>>(targets.size(),
                                                                                std::move(reply));
    for (std::uint64_t target : targets) {
      deliver(target, text, [left](const Answer&) {
        if (--left->first == 0) std::exchange(left->second, nullptr)("{}");
      });
    }
    return true;
  }

  void close_context(std::uint64_t id) {
    std::vector<std::uint64_t> held;
    for (const auto& [port_id, port] : ports) {
      if (port.opener == id || port.receivers.contains(id)) held.push_back(port_id);
    }
    for (std::uint64_t port : held)
      disconnect(id, port);
    std::vector<std::uint64_t> waiting;
    for (const auto& [exchange_id, exchange] : exchanges) {
      if (exchange.waiting.contains(id)) waiting.push_back(exchange_id);
    }
    for (std::uint64_t exchange : waiting)
      answered(exchange, id, Answer{});
    contexts.erase(id);
  }

  // A page of the extension is there: what waited for it goes on, in order.
  void started(const std::string& extension) {
    if (auto events = starting_events.find(extension); events != starting_events.end()) {
      std::vector<Text> held = std::move(events->second);
      starting_events.erase(events);
      queued -= held.size();
      for (Text& event : held)
        fire(extension, event);
    }
    auto waiting = starting.find(extension);
    if (waiting == starting.end()) return;
    std::vector<Queued> requests = std::move(waiting->second);
    starting.erase(waiting);
    queued -= requests.size();
    for (Queued& request : requests) {
      if (!contexts.contains(request.from)) continue;
      handle(request.from, request.method, request.args, request.message, request.reply,
             request.hold);
    }
  }

  void handle(std::uint64_t from, const std::string& method, const Value& args, const Text& written,
              shell::ExtensionReply& reply, const std::shared_ptr<void>& hold) {
    // Requests are handled one at a time, and one that waits (above) keeps its own.
    struct Holding {
      std::shared_ptr<void>& slot;
      std::shared_ptr<void> before;
      Holding(std::shared_ptr<void>& held, const std::shared_ptr<void>& now)
          : slot(held), before(std::exchange(held, now)) {}
      ~Holding() { slot = std::move(before); }
      Holding(const Holding&) = delete;
      Holding& operator=(const Holding&) = delete;
    } holding_now(holding, hold);
    const Context& context = contexts.at(from);
    if (method == "context.open") {
      reply("{}");
      if (context.page) started(context.extension);
      return;
    }
    if ((method == "runtime.sendMessage" || method == "runtime.connect") &&
        starting.contains(context.extension)) {
      if (queued >= kOpenLimit) {
        return reply(error_reply("Too many messages are waiting for an answer"));
      }
      ++queued;
      starting[context.extension].push_back(
          Queued{from, method, args, written, std::move(reply), hold});
      return;
    }
    if (method == "context.close") {
      close_context(from);
      return reply("{}");
    }
    if (method == "runtime.sendMessage") {
      const Value* message = arg_at(args, 0);
      if (!message) return reply(error_reply(kInvalid));
      return send(from, pages_of(context, from), *message, written, std::move(reply));
    }
    if (method == "runtime.connect") {
      return connect(from, pages_of(context, from), string_arg(args, 0), reply);
    }
    if (method == "port.post" || method == "port.disconnect") {
      auto port = integer_of(arg_at(args, 0));
      if (!port || *port < 0) return reply(error_reply(kInvalid));
      if (method == "port.disconnect") {
        // The sender's end ended on an error (a message the app refused): the reason goes on.
        const Value* reason = arg_at(args, 1);
        disconnect(from, static_cast<std::uint64_t>(*port),
                   reason && reason->kind() == Value::Kind::String
                       ? std::optional<std::string_view>(reason->as_string())
                       : std::nullopt);
        return reply("{}");
      }
      const Value* message = arg_at(args, 1);
      if (!message) return reply(error_reply(kInvalid));
      if (!post(from, static_cast<std::uint64_t>(*port), *message, written, reply)) {
        return reply(error_reply(kDisconnected));
      }
      return;
    }
    // tabs.sendMessage(tab, message, frame) and tabs.connect(tab, name, frame): from the
    // extension's pages only, as content scripts have no tabs.
    auto tab = integer_of(arg_at(args, 0));
    auto frame = frame_arg(args, 2);
    if (!context.page || !tab || !frame) return reply(error_reply(kInvalid));
    if (!tab_exists(*tab))
      return reply(error_reply("No tab with id: " + std::to_string(*tab) + "."));
    auto targets = scripts_in(context, *tab, *frame);
    if (method == "tabs.sendMessage") {
      const Value* message = arg_at(args, 1);
      if (!message) return reply(error_reply(kInvalid));
      return send(from, std::move(targets), *message, written, std::move(reply));
    }
    connect(from, std::move(targets), string_arg(args, 1), reply);
  }
};

Messaging::Messaging() : m_state(std::make_shared<State>()) {}
Messaging::~Messaging() = default;

std::vector<Method> Messaging::methods() {
  std::vector<Method> methods;
  for (const char* name :
       {"context.open", "context.close", "runtime.sendMessage", "runtime.connect", "port.post",
        "port.disconnect", "tabs.sendMessage", "tabs.connect"}) {
    methods.push_back({name, [this](const Call& call, Responder reply) {
                         handle(call.endpoint, call.tab, call.source, call.request,
                                std::move(reply), call.hold);
                       }});
  }
  return methods;
}

void Messaging::handle(const std::shared_ptr<shell::ExtensionEndpoint>& endpoint, bool tab,
                       const shell::ExtensionSource& source, const ApiRequest& request,
                       shell::ExtensionReply reply, const std::shared_ptr<void>& hold) {
  // A request from no context (a settings page) has nobody to talk to; the extension's own page
  // shows an address of its own origin, and anything else is not its page.
  const std::string origin = "webkit-extension://" + page_host(source.extension_id) + "/";
  if (!endpoint || (source.extension_page && !source.frame_url.starts_with(origin))) {
    return reply(error_reply(kInvalid));
  }
  m_state->prune();
  const std::uint64_t from = m_state->context_for(endpoint, tab, source);
  m_state->handle(from, request.method, request.args, request.message, reply, hold);
}

void Messaging::expect_background(std::string_view extension_id) {
  m_state->starting.try_emplace(std::string(extension_id));
}

void Messaging::set_tab_ids(
    std::function<std::optional<std::int64_t>(const shell::ExtensionEndpoint&)> ids,
    std::function<bool(std::int64_t tab)> listed) {
  m_state->tab_ids = std::move(ids);
  m_state->tab_listed = std::move(listed);
}

void Messaging::broadcast(std::string_view extension_id, const std::string& event,
                          bool pages_only) {
  broadcast(extension_id, shared(event), pages_only, nullptr);
}

void Messaging::broadcast(std::string_view extension_id, const Text& event, bool pages_only,
                          const std::shared_ptr<void>& hold) {
  // What the deliveries hand on keeps the share of the request that caused the event.
  const std::shared_ptr<void> before = std::exchange(m_state->holding, hold);
  m_state->prune();
  std::vector<std::uint64_t> targets;
  for (const auto& [id, context] : m_state->contexts) {
    if (context.extension == extension_id && (context.page || !pages_only)) targets.push_back(id);
  }
  for (std::uint64_t target : targets)
    m_state->deliver(target, event, [](const Answer&) {});
  m_state->holding = before;
}

void Messaging::set_gate(Gate gate) {
  m_state->gate = std::move(gate);
}

void Messaging::forget(const shell::ExtensionEndpoint& endpoint) {
  m_state->forget(&endpoint);
}

void Messaging::fire(std::string_view extension_id, const std::string& event) {
  m_state->prune();
  m_state->fire(std::string(extension_id), shared(event));
}

std::int64_t Messaging::tab_of(const std::shared_ptr<shell::ExtensionEndpoint>& endpoint) {
  m_state->prune();
  // The tab list's number when it knows the window, else one of the messaging's own.
  const auto number = [this, &endpoint] {
    std::optional<std::int64_t> listed;
    if (m_state->tab_ids) listed = m_state->tab_ids(*endpoint);
    return listed ? *listed : m_state->next_tab++;
  };
  auto [place, added] = m_state->endpoints.try_emplace(endpoint.get());
  if (added) place->second = State::Endpoint{endpoint, number()};
  // An endpoint first seen as an extension page has no tab; asked for one, it is an app window.
  if (!place->second.tab) place->second.tab = number();
  return *place->second.tab;
}

}  // namespace vimo::extensions
