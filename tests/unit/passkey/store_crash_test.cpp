// A process killed at any point of save_store leaves the old store or the new one, never a mix.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>

#include "app/passkey/store.h"
#include "temp_dir.h"

namespace vimo::passkey {
namespace {

Store store_of(const std::string& tag, int count) {
  Store store;
  for (int i = 0; i < count; ++i) {
    store.upsert(Passkey{tag + std::to_string(i), "example.com", "user" + std::to_string(i), "name",
                         "display", std::string(300, 'k'), static_cast<uint64_t>(i)});
  }
  return store;
}

using vimo::testing::read_file;

TEST(SaveStoreCrash, KilledWritersLeaveTheOldOrTheNewStore) {
  testing::TempDir dir;
  const auto path = dir.path() / "passkeys.json";
  // Different sizes, so a torn or truncated file cannot pass for either.
  const Store stores[2] = {store_of("old", 40), store_of("new", 90)};
  const std::string texts[2] = {store_text(stores[0]), store_text(stores[1])};
  ASSERT_TRUE(save_store(path, stores[0]));

  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delay_us(0, 4000);
  for (int round = 0; round < 150; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Saves the two stores in turn until killed.
      for (int i = 0;; i ^= 1)
        (void)save_store(path, stores[i]);
    }
    ::usleep(static_cast<useconds_t>(delay_us(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    const std::string text = read_file(path);
    const bool is_old = text == texts[0];
    const bool is_new = text == texts[1];
    ASSERT_TRUE(is_old || is_new) << "round " << round << ", seed " << seed << ", " << text.size()
                                  << " bytes";
  }
}

}  // namespace
}  // namespace vimo::passkey
