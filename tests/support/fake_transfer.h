#pragma once

// A scripted HTTP transfer: each address answers with its route (status, Location, body pieces,
// a failure), unknown addresses with 404; every request is recorded with its headers. Exchanges run
// at once on the calling thread.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/http_transfer.h"

namespace vimo::testing {

class FakeTransfer final : public shell::HttpTransfer {
 public:
  struct Route {
    Route() = default;
    Route(long s, std::optional<std::string> l, std::vector<std::string> c,
          std::optional<std::string> transport = std::nullopt,
          std::optional<std::string> body = std::nullopt)
        : status(s),
          location(std::move(l)),
          chunks(std::move(c)),
          transport_error(std::move(transport)),
          body_error(std::move(body)) {}
    long status = 200;
    std::optional<std::string> location;
    std::vector<std::string> chunks;
    // Set: the connection fails before any head (TransportError) with this text.
    std::optional<std::string> transport_error;
    // Set: the body fails after its chunks (BodyError) with this text.
    std::optional<std::string> body_error;
  };
  struct Request {
    std::string url;
    shell::HeaderSet headers;
    [[nodiscard]] std::optional<std::string> header(const std::string& name) const {
      for (const auto& [key, value] : headers) {
        if (key == name) return value;
      }
      return std::nullopt;
    }
  };

  std::map<std::string, Route> routes;
  std::vector<Request> requests;
  bool cancelled = false;
  // Runs after each body piece the sink took.
  std::function<void()> after_chunk;

  shell::ExchangeOutcome get(const std::string& url, const shell::HeaderSet& headers,
                             shell::ResponseSink& sink) override {
    using Kind = shell::ExchangeOutcome::Kind;
    if (cancelled) return {Kind::Cancelled, {}};
    requests.push_back({url, headers});
    auto found = routes.find(url);
    const Route route = found != routes.end() ? found->second : Route(404, {}, {"no route"});
    if (route.transport_error) return {Kind::TransportError, *route.transport_error};
    if (sink.on_head({route.status, route.location}) == shell::ResponseSink::Next::Stop) {
      return {Kind::StoppedBySink, {}};
    }
    for (const auto& chunk : route.chunks) {
      if (cancelled) return {Kind::Cancelled, {}};
      if (sink.on_chunk(chunk) == shell::ResponseSink::Next::Stop) {
        return {Kind::StoppedBySink, {}};
      }
      if (after_chunk) after_chunk();
    }
    if (route.body_error) return {Kind::BodyError, *route.body_error};
    return {};
  }
  void cancel_all() override { cancelled = true; }
};

}  // namespace vimo::testing
