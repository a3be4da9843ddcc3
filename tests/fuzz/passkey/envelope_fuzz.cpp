// Any text the page posts must be read or refused without a crash or a sanitizer report.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/passkey/envelope.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)vimo::passkey::read_envelope(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
