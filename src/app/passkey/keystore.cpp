/*
 * Makes P-256 keys, keeps their private half as an AES-GCM blob, and signs with a key rebuilt from
 * its blob for one call. Creating asks the user, then make_key() fetches or creates the wrapping
 * key, generates a pair and seals it, and a trial signature follows; signing in opens the blob,
 * asks the user and builds the message from the answer. Secrets travel in SecretBytes or
 * libgcrypt's secure memory, under owners that release them on every return. make_key() and
 * sign_with_key() call ready_gcrypt() before their first libgcrypt call, and the helpers here rely
 * on that order.
 */
#include "app/passkey/keystore.h"

#include <gcrypt.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <string>
#include <type_traits>

#include "app/passkey/encodings.h"
#include "app/passkey/gcrypt_library.h"
#include "base/log.h"

namespace vimo::passkey {
namespace {

constexpr std::size_t kWrappingKeySize = 32;  // AES-256
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// Stored as the first byte of a blob and authenticated with it. open_blob() refuses any other
// value, so raising it makes the blobs already stored unreadable unless the old version is still
// handled.
constexpr std::uint8_t kBlobVersion = 1;
constexpr std::size_t kCredentialIdSize = 16;
constexpr std::size_t kScalarSize = 32;  // P-256
// One format byte and two coordinates: 1 + 2 * 32 = 65 bytes.
constexpr std::size_t kPointSize = 1 + 2 * kScalarSize;
// Binds a blob to its purpose, so no other AES-GCM text under the same key passes for a key.
constexpr std::string_view kBlobContext = "vimo passkey private key";
constexpr const char* kCurve = "NIST P-256";

// unique_ptr runs these deleters only on non-null handles, so a handle left null by a failed call
// needs no check of its own.
struct SexpFree {
  void operator()(gcry_sexp_t sexp) const { gcry_sexp_release(sexp); }
};
struct MpiFree {
  void operator()(gcry_mpi_t mpi) const { gcry_mpi_release(mpi); }
};
struct CipherClose {
  void operator()(gcry_cipher_hd_t cipher) const { gcry_cipher_close(cipher); }
};
using Sexp = std::unique_ptr<std::remove_pointer_t<gcry_sexp_t>, SexpFree>;
using Mpi = std::unique_ptr<std::remove_pointer_t<gcry_mpi_t>, MpiFree>;
using Cipher = std::unique_ptr<std::remove_pointer_t<gcry_cipher_hd_t>, CipherClose>;

// A 32-byte scalar in libgcrypt's secure memory (locked, wiped when freed), for the sexp that is
// built from it to land there too.
struct SecureFree {
  void operator()(unsigned char* bytes) const { gcry_free(bytes); }
};
using SecureScalar = std::unique_ptr<unsigned char[], SecureFree>;

void report(std::string_view step, long code) {
  std::string line = "Passkey ";
  line.append(step).append(" failed: ").append(std::to_string(code));
  log_line(line);
}

// A gcry_error_t also packs the part of the library that raised it; only the plain code is kept
// for the log. Zero means the library gave no error, which becomes kNoLibraryCode.
long code_of(gcry_error_t error) {
  return error != 0 ? static_cast<long>(gcry_err_code(error)) : kNoLibraryCode;
}

// getrandom may be interrupted by a signal or return fewer bytes than asked, so the loop goes on
// until the buffer is full. On false the buffer may be partly filled and must not be used.
bool random_bytes(std::uint8_t* out, std::size_t size) {
  while (size > 0) {
    const ssize_t got = getrandom(out, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// The value of `name` in `sexp` as unsigned big-endian bytes, right-aligned in `size` bytes.
bool fixed_bytes(gcry_sexp_t sexp, const char* name, std::uint8_t* out, std::size_t size) {
  Sexp token(gcry_sexp_find_token(sexp, name, 0));
  Mpi value(token ? gcry_sexp_nth_mpi(token.get(), 1, GCRYMPI_FMT_USG) : nullptr);
  std::size_t written = 0;
  // The first print has no buffer and only measures. A value longer than `size` is refused here,
  // which also keeps `size - written` below from wrapping.
  if (!value || gcry_mpi_print(GCRYMPI_FMT_USG, nullptr, 0, &written, value.get()) != 0 ||
      written > size) {
    return false;
  }
  // The library drops leading zero bytes, so a 31-byte value in a 32-byte field is written at out
  // + 1 and the zero at out[0] stays.
  std::fill(out, out + size, 0);
  return gcry_mpi_print(GCRYMPI_FMT_USG, out + (size - written), written, &written, value.get()) ==
         0;
}

// The private key as the blob keeps it: SEC1's ECPrivateKey in DER, with the curve and the
// public point (RFC 5915), the form the store has always sealed.
SecretBytes private_der(const std::uint8_t* scalar, const Bytes& point) {
  // Both tables carry fixed DER lengths, valid only for a 32-byte scalar and a 65-byte point. The
  // whole encoding is 7 + 32 + 17 + 65 = 121 bytes; changing any part means changing the lengths
  // too.
  static constexpr std::uint8_t kHead[] = {0x30, 0x77, 0x02, 0x01, 0x01, 0x04, 0x20};
  static constexpr std::uint8_t kMiddle[] = {0xA0, 0x0A, 0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D,
                                             0x03, 0x01, 0x07, 0xA1, 0x44, 0x03, 0x42, 0x00};
  SecretBytes der(sizeof kHead + kScalarSize + sizeof kMiddle + kPointSize);
  std::uint8_t* out = std::copy(std::begin(kHead), std::end(kHead), der.data());
  out = std::copy(scalar, scalar + kScalarSize, out);
  out = std::copy(std::begin(kMiddle), std::end(kMiddle), out);
  std::copy(point.begin(), point.end(), out);
  return der;
}

// One DER element: its tag, and where its contents are.
struct Element {
  std::uint8_t tag = 0;
  const std::uint8_t* contents = nullptr;
  std::size_t size = 0;
};

// Reads the element at `at` (short or one/two-byte long lengths: a key is far below 64 KiB).
std::optional<Element> read_element(const std::uint8_t*& at, const std::uint8_t* end) {
  // On success `at` has moved past the element, so calls in a row walk through siblings. After a
  // failure `at` may stand inside the element, and callers give up or stop using it.
  if (end - at < 2) return std::nullopt;
  Element element{at[0], nullptr, 0};
  std::size_t length = at[1];
  at += 2;
  if (length & 0x80) {
    const std::size_t count = length & 0x7F;
    // A count of 0 is BER's indefinite length, which DER forbids. Length bytes 82 01 00 give count
    // 2 and then a length of 1 * 256 + 0 = 256.
    if (count == 0 || count > 2 || static_cast<std::size_t>(end - at) < count) return std::nullopt;
    length = 0;
    for (std::size_t i = 0; i < count; ++i)
      length = (length << 8) | *at++;
  }
  // Compared with the bytes left, before the pointer moves, so a false length cannot carry `at`
  // beyond `end`.
  if (static_cast<std::size_t>(end - at) < length) return std::nullopt;
  element.contents = at;
  element.size = length;
  at += length;
  return element;
}

// The private scalar of an ECPrivateKey of P-256, into secure memory; the curve, when named,
// must be P-256. The public point is not needed to sign.
SecureScalar scalar_of(const SecretBytes& der) {
  static constexpr std::uint8_t kP256[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
  const std::uint8_t* at = der.data();
  const std::uint8_t* end = at + der.size();
  auto sequence = read_element(at, end);
  // The sequence must fill the input exactly; trailing bytes make the key malformed.
  if (!sequence || sequence->tag != 0x30 || at != end) return nullptr;
  at = sequence->contents;
  end = at + sequence->size;
  auto version = read_element(at, end);
  auto key = version ? read_element(at, end) : std::nullopt;
  if (!key || version->tag != 0x02 || version->size != 1 || version->contents[0] != 1 ||
      key->tag != 0x04 || key->size == 0 || key->size > kScalarSize) {
    return nullptr;
  }
  while (at != end) {
    auto field = read_element(at, end);
    if (!field) return nullptr;
    // read_element() has already stepped over the field, so skipping needs nothing more. The
    // public point passes through here unread.
    if (field->tag != 0xA0) continue;
    const std::uint8_t* inner = field->contents;
    auto curve = read_element(inner, field->contents + field->size);
    if (!curve || curve->tag != 0x06 || curve->size != sizeof kP256 ||
        !std::equal(curve->contents, curve->contents + curve->size, kP256)) {
      return nullptr;
    }
  }
  SecureScalar scalar(static_cast<unsigned char*>(gcry_malloc_secure(kScalarSize)));
  if (!scalar) return nullptr;
  // gcry_malloc_secure does not clear the memory, and a scalar shorter than 32 bytes is
  // right-aligned below, so the bytes before it must be zeroed first.
  std::fill(scalar.get(), scalar.get() + kScalarSize, 0);
  std::copy(key->contents, key->contents + key->size, scalar.get() + (kScalarSize - key->size));
  return scalar;
}

// blob = version, nonce, ciphertext, tag; the version and the context are authenticated too.
Cipher gcm(const SecretBytes& wrapping, const std::uint8_t* nonce, std::uint8_t version) {
  gcry_cipher_hd_t opened = nullptr;
  if (gcry_cipher_open(&opened, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_GCM, GCRY_CIPHER_SECURE) !=
      0) {
    return nullptr;
  }
  // Owned from here on, so the early return below closes the handle too.
  Cipher cipher(opened);
  std::array<std::uint8_t, kBlobContext.size() + 1> associated{};
  std::copy(kBlobContext.begin(), kBlobContext.end(), associated.begin());
  associated.back() = version;
  // The order is fixed by GCM: key, then nonce, then the associated data, all before any text is
  // processed. Sealing and opening share this setup, so a change to the associated data shuts out
  // every existing blob.
  if (gcry_cipher_setkey(opened, wrapping.data(), wrapping.size()) != 0 ||
      gcry_cipher_setiv(opened, nonce, kNonceSize) != 0 ||
      gcry_cipher_authenticate(opened, associated.data(), associated.size()) != 0) {
    return nullptr;
  }
  return cipher;
}

std::optional<Bytes> seal(const SecretBytes& wrapping, const SecretBytes& plain) {
  // Version, nonce, ciphertext and tag in one buffer; GCM does not lengthen the text, so a
  // 121-byte key gives 1 + 12 + 121 + 16 = 150 bytes.
  Bytes blob(1 + kNonceSize + plain.size() + kTagSize);
  blob[0] = kBlobVersion;
  std::uint8_t* nonce = blob.data() + 1;
  std::uint8_t* cipher = nonce + kNonceSize;
  std::uint8_t* tag = cipher + plain.size();
  // Drawn anew for each blob: repeating a nonce under one wrapping key would break GCM's secrecy
  // and its authentication. Without random bytes nothing is sealed.
  if (!random_bytes(nonce, kNonceSize)) return std::nullopt;
  Cipher context = gcm(wrapping, nonce, blob[0]);
  if (!context ||
      gcry_cipher_encrypt(context.get(), cipher, plain.size(), plain.data(), plain.size()) != 0 ||
      gcry_cipher_gettag(context.get(), tag, kTagSize) != 0) {
    return std::nullopt;
  }
  return blob;
}

std::optional<SecretBytes> open_blob(const SecretBytes& wrapping, const Bytes& blob) {
  // At least one byte of ciphertext is required, so 29 bytes are refused and 30 pass. This also
  // keeps the subtraction for `cipher_size` from wrapping.
  if (blob.size() <= 1 + kNonceSize + kTagSize || blob[0] != kBlobVersion) return std::nullopt;
  const std::uint8_t* nonce = blob.data() + 1;
  const std::uint8_t* cipher = nonce + kNonceSize;
  const std::size_t cipher_size = blob.size() - 1 - kNonceSize - kTagSize;
  const std::uint8_t* tag = cipher + cipher_size;

  SecretBytes plain(cipher_size);
  Cipher context = gcm(wrapping, nonce, blob[0]);
  // Decryption yields bytes before they are proven genuine; only the tag check, made after all the
  // ciphertext has gone through, allows `plain` to be returned.
  if (!context ||
      gcry_cipher_decrypt(context.get(), plain.data(), plain.size(), cipher, cipher_size) != 0 ||
      gcry_cipher_checktag(context.get(), tag, kTagSize) != 0) {
    return std::nullopt;  // `plain` is wiped on the way out
  }
  return plain;
}

// A new P-256 key: its private scalar (secure memory) and its uncompressed public point.
struct KeyPair {
  SecureScalar scalar;
  Bytes point;
};

// `code` receives libgcrypt's error when the library refuses, and kNoLibraryCode when it succeeds
// but its result lacks the expected form.
std::optional<KeyPair> generate_p256(long& code) {
  gcry_sexp_t made = nullptr;
  gcry_error_t error = gcry_sexp_build(&made, nullptr, "(genkey (ecc (curve %s)))", kCurve);
  Sexp parameters(made);
  // `parameters` owns the first expression now. Without this reset a failed build or generation
  // could leave `pair` owning the same pointer, and it would be freed twice.
  made = nullptr;
  if (error == 0) error = gcry_pk_genkey(&made, parameters.get());
  Sexp pair(made);
  if (error != 0) {
    code = code_of(error);
    return std::nullopt;
  }
  code = kNoLibraryCode;
  Sexp public_key(gcry_sexp_find_token(pair.get(), "public-key", 0));
  Sexp q(public_key ? gcry_sexp_find_token(public_key.get(), "q", 0) : nullptr);
  std::size_t point_size = 0;
  const char* point = q ? gcry_sexp_nth_data(q.get(), 1, &point_size) : nullptr;
  // `point` lies inside memory owned by `q`, so it is copied into Bytes before this function
  // returns.
  if (!point || point_size != kPointSize || point[0] != 0x04) return std::nullopt;

  SecureScalar scalar(static_cast<unsigned char*>(gcry_malloc_secure(kScalarSize)));
  Sexp private_key(gcry_sexp_find_token(pair.get(), "private-key", 0));
  if (!scalar || !private_key || !fixed_bytes(private_key.get(), "d", scalar.get(), kScalarSize)) {
    return std::nullopt;
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(point);
  return KeyPair{std::move(scalar), Bytes(bytes, bytes + point_size)};
}

// A DER INTEGER of an unsigned big-endian value: no leading zero bytes but one before a high bit.
void append_integer(Bytes& out, const std::uint8_t* value, std::size_t size) {
  // Stops at one byte, so zero stays a valid INTEGER. The bytes 00 00 8F shrink to 8F, whose high
  // bit would read as negative, so the output is 02 02 00 8F.
  while (size > 1 && value[0] == 0) {
    ++value;
    --size;
  }
  const bool pad = (value[0] & 0x80) != 0;
  out.push_back(0x02);
  out.push_back(static_cast<std::uint8_t>(size + (pad ? 1 : 0)));
  if (pad) out.push_back(0);
  out.insert(out.end(), value, value + size);
}

// ECDSA over SHA-256 of `message`, as DER: SEQUENCE of r and s.
std::optional<Bytes> sign_digest(const SecureScalar& scalar, const Bytes& message, long& code) {
  code = kNoLibraryCode;
  const auto digest = sha256(message);
  gcry_sexp_t made = nullptr;
  gcry_error_t error = gcry_sexp_build(&made, nullptr, "(private-key (ecc (curve %s) (d %b)))",
                                       kCurve, static_cast<int>(kScalarSize), scalar.get());
  Sexp key(made);
  made = nullptr;
  if (error == 0) {
    // With the raw flag libgcrypt signs the value as given, so the hashing has to be done here
    // first.
    error = gcry_sexp_build(&made, nullptr, "(data (flags raw) (value %b))",
                            static_cast<int>(digest.size()), digest.data());
  }
  Sexp data(made);
  made = nullptr;
  if (error == 0) error = gcry_pk_sign(&made, data.get(), key.get());
  Sexp signature(made);
  if (error != 0) {
    code = code_of(error);
    return std::nullopt;
  }
  std::array<std::uint8_t, kScalarSize> r{};
  std::array<std::uint8_t, kScalarSize> s{};
  // r and s may come back shorter than 32 bytes; padding gives append_integer() a fixed size to
  // trim again.
  if (!fixed_bytes(signature.get(), "r", r.data(), r.size()) ||
      !fixed_bytes(signature.get(), "s", s.data(), s.size())) {
    return std::nullopt;
  }
  Bytes body;
  append_integer(body, r.data(), r.size());
  append_integer(body, s.data(), s.size());
  // Each integer takes at most 2 + 33 bytes, so the body is at most 70 and its length fits DER's
  // single-byte form.
  Bytes der{0x30, static_cast<std::uint8_t>(body.size())};
  der.insert(der.end(), body.begin(), body.end());
  return der;
}

// Whether the user said yes; a no writes the signature line with its code.
bool answered_yes(Presence answer) {
  switch (answer) {
    case Presence::Confirmed:
    case Presence::Verified:
      return true;
    case Presence::Declined:
      report("signature", kDeclined);
      return false;
    case Presence::Cancelled:
      report("signature", kCancelled);
      return false;
    case Presence::Unverifiable:
      report("signature", kUnverifiable);
      return false;
  }
  return false;
}

// The answer of a prompt that was already asked, for the steps after it.
class Answered final : public UserPresence {
 public:
  // Lets create_worker() go through sign_with_key() after its own prompt without asking the user a
  // second time.
  explicit Answered(Presence answer) : m_answer(answer) {}
  Presence confirm() override { return m_answer; }
  void invalidate() override {}

 private:
  Presence m_answer;
};

}  // namespace

bool Keystore::available() {
  // Concurrent first callers wait here until the probe has finished, so m_available can be read
  // afterwards without a lock. A failed probe is not repeated.
  std::call_once(m_probe, [this] {
    auto answered = m_wrapping.probe();
    if (!answered) report("access control", answered.error().code);
    m_available = answered.has_value();
  });
  return m_available;
}

std::optional<SecretBytes> Keystore::wrapping_key_creating() {
  // Two workers of this process must not both create a key; the second uses the first's.
  std::lock_guard lock(m_creating);
  auto found = m_wrapping.lookup();
  if (!found) {
    report("access control", found.error().code);
    return std::nullopt;
  }
  // A stored key of any other length counts as absent, and a fresh one is stored instead.
  if (*found && (*found)->size() == kWrappingKeySize) return std::move(**found);

  SecretBytes fresh(kWrappingKeySize);
  if (!random_bytes(fresh.data(), fresh.size())) {
    report("access control", kNoLibraryCode);
    return std::nullopt;
  }
  // The key is handed out only once it is stored; a blob sealed under a key that was never saved
  // could not be opened again.
  if (auto stored = m_wrapping.store(fresh); !stored) {
    report("access control", stored.error().code);
    return std::nullopt;
  }
  return fresh;
}

std::optional<Keystore::NewKey> Keystore::make_key() {
  auto wrapping = wrapping_key_creating();
  if (!wrapping) return std::nullopt;

  ready_gcrypt();
  long code = kNoLibraryCode;
  auto key = generate_p256(code);
  if (!key) {
    report("key creation", code);
    return std::nullopt;
  }
  auto blob = seal(*wrapping, private_der(key->scalar.get(), key->point));
  if (!blob) {
    report("key creation", kNoLibraryCode);
    return std::nullopt;
  }
  return NewKey{std::move(key->point), std::move(*blob)};
}

// The message is the same whether or not the user was verified. Capturing it by reference is
// enough, since the callback runs before this call returns.
std::optional<Bytes> Keystore::sign_with_key(const Bytes& blob, UserPresence& presence,
                                             const Bytes& message) {
  return sign_with_key(blob, presence, [&message](bool) { return message; });
}

std::optional<Bytes> Keystore::sign_with_key(const Bytes& blob, UserPresence& presence,
                                             const MessageFor& message) {
  ready_gcrypt();
  SecureScalar scalar;
  {
    // Looks up without creating: a new wrapping key could not open a blob sealed under an earlier
    // one.
    auto wrapping = m_wrapping.lookup();
    if (!wrapping) {
      report("key rebuild", wrapping.error().code);
      return std::nullopt;
    }
    // Two layers: the outer result tells whether the store answered, the inner optional whether it
    // holds a key. Each failure logs its own code.
    if (!*wrapping) {
      report("key rebuild", kNoWrappingKey);
      return std::nullopt;
    }
    auto der = (*wrapping)->size() == kWrappingKeySize ? open_blob(**wrapping, blob) : std::nullopt;
    if (!der) {
      report("key rebuild", kBlobDoesNotOpen);
      return std::nullopt;
    }
    scalar = scalar_of(*der);
    if (!scalar) {
      report("key rebuild", kNoLibraryCode);
      return std::nullopt;
    }
  }  // the wrapping key and the key's encoding are wiped here, before anyone is asked

  // Blocks the worker until there is an answer. Only the scalar, in secure memory, is held
  // meanwhile.
  const Presence answer = presence.confirm();
  if (!answered_yes(answer)) return std::nullopt;
  long code = kNoLibraryCode;
  // The message is built only now because it may depend on the answer; a refusal has already
  // returned without calling `message`.
  auto signature = sign_digest(scalar, message(answer == Presence::Verified), code);
  if (!signature) report("signature", code);
  return signature;
}

Result<Made, Failure> create_worker(Keystore& keystore, const Bytes& client_data,
                                    const std::shared_ptr<UserPresence>& presence) {
  const Presence answer = presence->confirm();
  if (!answered_yes(answer)) return fail(Failure::NotAllowed);
  auto key = keystore.make_key();
  if (!key) return fail(Failure::NotAllowed);
  // Proves the new key signs; the signature itself is not needed.
  Answered asked(answer);
  // Goes the whole way a later sign-in will: look up the wrapping key, open the blob, rebuild the
  // scalar and sign. A key that fails any of these is never returned.
  if (!keystore.sign_with_key(key->key_blob, asked, client_data)) return fail(Failure::NotAllowed);
  Bytes credential_id(kCredentialIdSize);
  if (!random_bytes(credential_id.data(), credential_id.size())) return fail(Failure::NotAllowed);
  return Made{std::move(credential_id), std::move(key->public_key), std::move(key->key_blob),
              answer == Presence::Verified};
}

Result<Signed, Failure> sign_in_worker(Keystore& keystore, const Bytes& key_blob,
                                       std::string_view rp_id, const Bytes& client_data,
                                       const std::shared_ptr<UserPresence>& presence) {
  // Set by the callback, so the flag returned is the one the signed message was built with. On a
  // refusal the callback never runs.
  bool user_verified = false;
  auto signature = keystore.sign_with_key(key_blob, *presence, [&](bool verified) {
    user_verified = verified;
    return assertion_message(rp_id, client_data, verified);
  });
  if (!signature) return fail(Failure::NotAllowed);
  return Signed{std::move(*signature), user_verified};
}

}  // namespace vimo::passkey
