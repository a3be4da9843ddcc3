/*
 * Packs a launch's working directory and arguments into one byte string and unpacks it again,
 * relying on field order and terminators alone.
 */
#include "shell/single_instance_message.h"

namespace vimo::shell {

std::string encode_instance_message(const InstanceMessage& message) {
  std::string bytes;
  bytes.append(message.cwd).push_back('\0');
  for (const auto& arg : message.args)
    bytes.append(arg).push_back('\0');
  return bytes;
}

std::optional<InstanceMessage> decode_instance_message(std::string_view bytes) {
  // The terminator check guarantees that every find below succeeds and that at least one field
  // exists for front().
  if (bytes.empty() || bytes.back() != '\0') return std::nullopt;
  std::vector<std::string> fields;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\0', start);
    // "/a", NUL, "x", NUL gives "/a" from 0 to 2, then "x" from 3 to 4; adjacent NULs keep an
    // empty argument.
    fields.emplace_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  InstanceMessage message;
  message.cwd = std::move(fields.front());
  message.args.assign(std::make_move_iterator(fields.begin() + 1),
                      std::make_move_iterator(fields.end()));
  return message;
}

}  // namespace vimo::shell
