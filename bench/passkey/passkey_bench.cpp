// How long the passkey work off the main thread takes, and how long a store read costs the main
// thread. Run:
//   cmake --preset release && cmake --build --preset release --target passkey_bench &&
//   build/release/bench/passkey/passkey_bench
// The wrapping key is held in memory, so the figures are the key store's own cost without the
// Secret Service round trip (measured separately: one lookup per create or sign).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "app/passkey/encodings.h"
#include "app/passkey/keystore.h"
#include "app/passkey/store.h"
#include "fakes.h"
#include "temp_dir.h"

using namespace vimo::passkey;

namespace {

void measure(const char* name, int rounds, const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i)
    work();
  const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
  std::printf("%-40s %10.1f us per call (%d calls)\n", name, spent.count() / rounds, rounds);
}

}  // namespace

int main() {
  testing::MemoryWrappingStore wrapping;
  Keystore keystore(wrapping);
  testing::ScriptedPresence presence;
  const Bytes message = assertion_message("example.com", bytes_of("client data"), false);
  auto key = keystore.make_key();
  if (!key) return 1;

  measure("make_key (P-256 + seal)", 500, [&] { (void)keystore.make_key(); });
  measure("sign_with_key (open + ECDSA)", 500,
          [&] { (void)keystore.sign_with_key(key->key_blob, presence, message); });

  Store store;
  for (int i = 0; i < 1000; ++i) {
    const std::string n = std::to_string(i);  // ids and handles must differ, or upsert replaces
    store.upsert(Passkey{n, "example.com", n, "name", "display", std::string(120, 'k'),
                         static_cast<uint64_t>(i)});
  }
  vimo::testing::TempDir dir;
  const auto path = dir.path() / "passkeys.json";
  measure("save_store, 1000 records (with fsync)", 20, [&] { (void)save_store(path, store); });
  measure("load_store, 1000 records", 100, [&] { (void)load_store(path); });
  measure("plan_get, 1000 records", 1000, [&] { (void)plan_get(store, "example.com", {}); });
  return 0;
}
