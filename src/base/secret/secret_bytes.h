#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vimo {

// Bytes of a secret (a wrapping key, a private key's encoding). The buffer is sized once and
// wiped when the value dies, so no copy of the secret outlives its use. Copying is not allowed.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size) : m_bytes(size) {}
  SecretBytes(const std::uint8_t* data, std::size_t size) : m_bytes(data, data + size) {}
  SecretBytes(SecretBytes&& other) noexcept = default;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes();

  [[nodiscard]] std::uint8_t* data() { return m_bytes.data(); }
  [[nodiscard]] const std::uint8_t* data() const { return m_bytes.data(); }
  [[nodiscard]] std::size_t size() const { return m_bytes.size(); }
  [[nodiscard]] bool empty() const { return m_bytes.empty(); }

 private:
  void wipe();

  std::vector<std::uint8_t> m_bytes;
};

}  // namespace vimo
