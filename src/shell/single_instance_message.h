#pragma once

// What a second launch hands to the running instance over its socket: the working directory,
// then each argument, every field ended by a NUL byte (arguments cannot hold one).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vimo::shell {

struct InstanceMessage {
  std::string cwd;
  std::vector<std::string> args;
  bool operator==(const InstanceMessage&) const = default;
};

std::string encode_instance_message(const InstanceMessage& message);
// None when the bytes do not end with a field terminator or hold no working directory.
std::optional<InstanceMessage> decode_instance_message(std::string_view bytes);

}  // namespace vimo::shell
