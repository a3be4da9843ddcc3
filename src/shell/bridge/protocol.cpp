#include "shell/bridge/protocol.h"

#include <optional>

#include "base/json/record.h"
#include "base/json/value.h"

namespace vimo::bridge {
namespace {

struct Envelope {
  std::string href;
  std::string request;
};

struct Request {
  std::uint64_t id = 0;
  std::optional<std::string> cmd;
  std::optional<std::string> args;
};

// Read strictly: unknown keys are skipped, a key twice or a value of the wrong type is refused.
const json::RecordType<Envelope>& envelope_type() {
  static const auto type = json::RecordType<Envelope>("Envelope")
                               .field("href", &Envelope::href)
                               .field("request", &Envelope::request);
  return type;
}

// `cmd` and `args` are optional here only so that a request with an id but no usable command can
// still be answered.
const json::RecordType<Request>& request_type() {
  static const auto type = json::RecordType<Request>("Request")
                               .field("id", &Request::id)
                               .field("cmd", &Request::cmd)
                               .field("args", &Request::args);
  return type;
}

// The id alone, for a request whose other fields do not read.
std::optional<std::uint64_t> request_id(std::string_view text) {
  struct IdOnly {
    std::uint64_t id = 0;
  };
  static const auto type = json::RecordType<IdOnly>("Request").field("id", &IdOnly::id);
  json::Reader reader(text);
  IdOnly value;
  if (!type.read(reader, value)) return std::nullopt;
  return value.id;
}

}  // namespace

Result<Message, MessageError> parse_message(std::string_view text) {
  auto envelope = json::read(text, envelope_type());
  if (!envelope) {
    return fail(MessageError{"invalid bridge message: " + json::to_string(envelope.error())});
  }
  auto request = json::read(envelope->request, request_type());
  if (!request) {
    MessageError error{"invalid bridge request: " + json::to_string(request.error())};
    if (auto id = request_id(envelope->request)) {
      error.id = *id;
      error.has_id = true;
    }
    return fail(std::move(error));
  }
  if (!request->cmd)
    return fail(MessageError{"invalid bridge request: cmd expected", request->id, true});

  Message message;
  message.href = std::move(envelope->href);
  message.id = request->id;
  message.command = std::move(*request->cmd);
  if (request->args) message.args = std::move(*request->args);
  return message;
}

std::string reply_value(std::uint64_t id, std::string_view value_json) {
  std::string reply = "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"value\":";
  reply.append(value_json).push_back('}');
  return reply;
}

std::string reply_error(std::uint64_t id, std::string_view text) {
  return "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":" + json::quote(text) + "}";
}

}  // namespace vimo::bridge
