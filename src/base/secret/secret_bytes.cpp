/*
 * Overwrites the held bytes with zeros before their buffer is released, at destruction and before
 * a move assignment replaces it.
 */
#include "base/secret/secret_bytes.h"

#include <string.h>

namespace vimo {

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    wipe();
    m_bytes = std::move(other.m_bytes);
  }
  return *this;
}

SecretBytes::~SecretBytes() {
  wipe();
}

void SecretBytes::wipe() {
  if (!m_bytes.empty()) explicit_bzero(m_bytes.data(), m_bytes.size());
}

}  // namespace vimo
