#pragma once

namespace vimo::passkey {

// Readies libgcrypt for the passkey code, once per process, before its first use. The web engine
// links the library anyway, so the app's process maps nothing more for passkeys. The secret
// store's client library may initialise it too; whichever comes first does, the other leaves it.
void ready_gcrypt();

}  // namespace vimo::passkey
