#include "shell/bridge/protocol.h"

#include <map>
#include <optional>
#include <variant>

#include <nlohmann/json.hpp>

namespace vimo::bridge {
namespace {

using Field = std::variant<std::string, std::uint64_t>;

// Reads one flat JSON object whose members are strings or unsigned integers. Anything nested is
// refused at once, so a hostile message costs no more than its length to reject.
class FlatObjectReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::map<std::string, Field> fields;
  std::string failure;

  bool null() override { return refuse("null member"); }
  bool boolean(bool) override { return refuse("boolean member"); }
  bool number_integer(number_integer_t) override { return refuse("negative number"); }
  bool number_unsigned(number_unsigned_t value) override { return store(value); }
  bool number_float(number_float_t, const string_t&) override {
    return refuse("fractional number");
  }
  bool string(string_t& value) override { return store(std::move(value)); }
  bool binary(binary_t&) override { return refuse("binary member"); }
  bool start_object(std::size_t) override {
    if (m_opened) return refuse("nested object");
    m_opened = true;
    return true;
  }
  bool key(string_t& name) override {
    m_key = std::move(name);
    return true;
  }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return refuse("array"); }
  bool end_array() override { return refuse("array"); }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& error) override {
    return refuse(error.what());
  }

 private:
  bool store(Field value) {
    if (!m_opened) return refuse("not an object");
    if (!fields.emplace(m_key, std::move(value)).second) return refuse("duplicate key " + m_key);
    return true;
  }
  bool refuse(std::string reason) {
    if (failure.empty()) failure = std::move(reason);
    return false;
  }

  bool m_opened = false;
  std::string m_key;
};

Result<std::map<std::string, Field>, std::string> read_flat_object(std::string_view text) {
  FlatObjectReader reader;
  const bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &reader,
                                            nlohmann::json::input_format_t::json, true);
  if (!ok || !reader.failure.empty()) {
    return fail(reader.failure.empty() ? std::string("not a JSON object") : reader.failure);
  }
  return std::move(reader.fields);
}

template <typename T>
const T* get(const std::map<std::string, Field>& fields, const std::string& key) {
  auto found = fields.find(key);
  return found == fields.end() ? nullptr : std::get_if<T>(&found->second);
}

std::string quote(std::string_view text) {
  // Invalid UTF-8 (an error text with a file name, say) is replaced, never a reason to fail.
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Result<Message, MessageError> parse_message(std::string_view text) {
  auto envelope = read_flat_object(text);
  if (!envelope) return fail(MessageError{"invalid bridge message: " + envelope.error()});
  const auto* href = get<std::string>(*envelope, "href");
  const auto* request_text = get<std::string>(*envelope, "request");
  if (!href || !request_text)
    return fail(MessageError{"invalid bridge message: href and request expected"});

  auto request = read_flat_object(*request_text);
  if (!request) return fail(MessageError{"invalid bridge request: " + request.error()});
  const auto* id = get<std::uint64_t>(*request, "id");
  if (!id) return fail(MessageError{"invalid bridge request: id expected"});
  const auto* command = get<std::string>(*request, "cmd");
  if (!command) return fail(MessageError{"invalid bridge request: cmd expected", *id, true});

  Message message;
  message.href = *href;
  message.id = *id;
  message.command = *command;
  if (request->count("args")) {
    const auto* args = get<std::string>(*request, "args");
    if (!args)
      return fail(MessageError{"invalid bridge request: args must be JSON text", *id, true});
    message.args = *args;
  }
  return message;
}

std::string reply_value(std::uint64_t id, std::string_view value_json) {
  std::string reply = "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"value\":";
  reply.append(value_json).push_back('}');
  return reply;
}

std::string reply_error(std::uint64_t id, std::string_view text) {
  return "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":" + quote(text) + "}";
}

}  // namespace vimo::bridge
