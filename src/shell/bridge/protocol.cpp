#include "shell/bridge/protocol.h"

#include "base/json/record.h"
#include "base/json/value.h"

namespace vimo::bridge {
namespace {

// Read strictly: unknown keys are skipped, a key twice or a value of the wrong type is refused.
// The arguments are optional so that a call without them reads as an empty record.
const json::RecordType<Message>& message_type() {
  static const auto type = json::RecordType<Message>("Message")
                               .field("href", &Message::href)
                               .field("cmd", &Message::command)
                               .field("args", &Message::args, json::or_default(std::string("{}")));
  return type;
}

}  // namespace

Result<Message> parse_message(std::string_view text) {
  // The GTK side writes an object; the record reader's array form is not part of this protocol.
  json::Reader reader(text);
  if (reader.peek() == json::Next::Array) {
    return fail(std::string("invalid bridge message: an object expected"));
  }
  Message message;
  auto read = message_type().read(reader, message);
  if (read) read = reader.finish();
  if (!read) return fail("invalid bridge message: " + json::to_string(read.error()));
  return message;
}

std::string write_message(std::string_view href, std::string_view command, std::string_view args) {
  std::string text = R"({"href":)" + json::quote(href);
  text.append(R"(,"cmd":)").append(json::quote(command));
  text.append(R"(,"args":)").append(json::quote(args)).push_back('}');
  return text;
}

std::string reply_value(std::string_view value_json) {
  std::string reply = R"({"ok":true,"value":)";
  reply.append(value_json).push_back('}');
  return reply;
}

std::string reply_error(std::string_view text) {
  return R"({"ok":false,"error":)" + json::quote(text) + "}";
}

}  // namespace vimo::bridge
