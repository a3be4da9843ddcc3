// The store file may hold anything; reading must refuse or return a store that writes back to a
// text that reads as the same store.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/passkey/store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto store = vimo::passkey::parse_store(text);
  if (!store) return 0;
  auto again = vimo::passkey::parse_store(vimo::passkey::store_text(*store));
  if (!again || !(*again == *store)) std::abort();
  return 0;
}
