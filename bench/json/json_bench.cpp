// How long reading a large JSON object from a page costs the thread that reads it: a 1 MB object
// with 50,000 distinct keys read as a JSON value, and a passkey envelope whose "extensions" is
// that object (the page's way in; at the channel's size limit it is refused unread, so the
// envelope here is just under the limit). Run:
//   cmake --preset release && cmake --build --preset release --target vimo-json-bench &&
//   build/release/bench/json/vimo-json-bench
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "app/passkey/envelope.h"
#include "base/json/record.h"

namespace {

void measure(const char* name, int rounds, const std::function<bool()>& work) {
  bool ok = true;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i)
    ok = work() && ok;
  const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
  std::printf("%-48s %9.2f ms per read (%d reads)%s\n", name, spent.count() / rounds, rounds,
              ok ? "" : " FAILED");
}

// {"k0000000":"vvvv...","k0000001":...}: `keys` members padded to about `bytes` in all.
std::string object_text(int keys, std::size_t bytes) {
  const std::size_t per_member = bytes / static_cast<std::size_t>(keys);
  std::string text = "{";
  char key[16];
  for (int i = 0; i < keys; ++i) {
    std::snprintf(key, sizeof key, "k%07d", i);
    if (i > 0) text += ',';
    text += '"';
    text += key;
    text += "\":\"";
    text.append(per_member > 14 ? per_member - 14 : 1, 'v');
    text += '"';
  }
  text += '}';
  return text;
}

}  // namespace

int main() {
  const std::string object = object_text(50000, 1000000);
  std::printf("object: %zu bytes, 50000 keys\n", object.size());
  measure("JSON value (json::read any)", 10, [&] {
    auto value = vimo::json::read(object, vimo::json::any());
    return value && value->members().size() == 50000;
  });

  const std::string small = object_text(50000, 1000000 - 120000);
  const std::string envelope = R"({"id":1,"kind":"create","publicKey":{"challenge":"AAAA",)"
                               R"("user":{"id":"AQ"},"extensions":)" +
                               small + "}}";
  std::printf("envelope: %zu bytes (limit %zu)\n", envelope.size(),
              vimo::passkey::kMaxEnvelopeBytes);
  measure("passkey envelope, 50000 extension keys", 10,
          [&] { return vimo::passkey::read_envelope(envelope).has_value(); });
  return 0;
}
