/*
 * Writes values as CBOR by appending to a byte buffer that the caller owns. Each value starts with
 * a head, which carries its major type and a number, and the visitor in the encoder then adds the
 * content, calling the encoder again for the keys and values of a map. The big-endian helpers
 * serve the heads and are also usable on their own.
 */
#include "app/passkey/cbor.h"

namespace vimo::passkey {

void push_u16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

void push_u32(Bytes& out, std::uint32_t value) {
  push_u16(out, static_cast<std::uint16_t>(value >> 16));
  push_u16(out, static_cast<std::uint16_t>(value));
}

void write_cbor_head(Bytes& out, std::uint8_t major, std::uint64_t argument) {
  // The major type takes the top three bits. The low five hold an argument below 24 directly, or
  // 24 to 27 to announce 1, 2, 4 or 8 bytes that follow. A byte string of length 32 starts with
  // 0x40 | 24 = 0x58, then 0x20.
  const auto initial = static_cast<std::uint8_t>(major << 5);
  if (argument < 24) {
    out.push_back(static_cast<std::uint8_t>(initial | argument));
  } else if (argument < 0x100) {
    out.push_back(initial | 24);
    out.push_back(static_cast<std::uint8_t>(argument));
  } else if (argument < 0x10000) {
    out.push_back(initial | 25);
    push_u16(out, static_cast<std::uint16_t>(argument));
  } else if (argument < 0x100000000) {
    out.push_back(initial | 26);
    push_u32(out, static_cast<std::uint32_t>(argument));
  } else {
    out.push_back(initial | 27);
    push_u32(out, static_cast<std::uint32_t>(argument >> 32));
    push_u32(out, static_cast<std::uint32_t>(argument));
  }
}

Cbor::Map::Map() = default;
Cbor::Map::Map(std::vector<std::pair<Cbor, Cbor>> pairs) : pairs(std::move(pairs)) {}
Cbor::Map::Map(const Map& other) = default;
Cbor::Map::Map(Map&& other) noexcept = default;
Cbor::Map& Cbor::Map::operator=(const Map& other) = default;
Cbor::Map& Cbor::Map::operator=(Map&& other) noexcept = default;
Cbor::Map::~Map() = default;

void Cbor::encode(passkey::Bytes& out) const {
  // std::visit needs an overload for every alternative of the variant, so a new kind of value does
  // not compile until it is handled here.
  struct Writer {
    passkey::Bytes& out;
    void operator()(const Unsigned& v) const { write_cbor_head(out, 0, v.value); }
    // -1 - n is the bitwise complement of n, which cannot overflow even for the smallest n.
    void operator()(const Negative& v) const {
      // For -7 the complement is 6, giving the single byte 0x26.
      write_cbor_head(out, 1, ~static_cast<std::uint64_t>(v.value));
    }
    void operator()(const Bytes& v) const {
      write_cbor_head(out, 2, v.value.size());
      out.insert(out.end(), v.value.begin(), v.value.end());
    }
    void operator()(const Text& v) const {
      // The length counts bytes, not characters.
      write_cbor_head(out, 3, v.value.size());
      out.insert(out.end(), v.value.begin(), v.value.end());
    }
    void operator()(const Map& v) const {
      // The head counts pairs, not single items: a map of five pairs has argument 5, though ten
      // items follow.
      write_cbor_head(out, 5, v.pairs.size());
      for (const auto& [key, value] : v.pairs) {
        key.encode(out);
        value.encode(out);
      }
    }
  };
  std::visit(Writer{out}, value);
}

passkey::Bytes Cbor::to_bytes() const {
  passkey::Bytes out;
  encode(out);
  return out;
}

}  // namespace vimo::passkey
