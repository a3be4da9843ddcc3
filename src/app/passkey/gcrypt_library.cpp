#include "app/passkey/gcrypt_library.h"

#include <gcrypt.h>

#include <mutex>

namespace vimo::passkey {

void ready_gcrypt() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The version check is what sets the library up; it must come first, also when another part
    // of the process has finished the initialisation already.
    gcry_check_version(nullptr);
    if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
      // Secure memory (locked, wiped when freed) is set up on its first use: the private keys.
      gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    }
  });
}

}  // namespace vimo::passkey
