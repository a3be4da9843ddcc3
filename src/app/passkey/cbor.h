#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/passkey/bytes.h"

namespace vimo::passkey {

// Appends a big-endian 16- or 32-bit value.
void push_u16(Bytes& out, std::uint16_t value);
void push_u32(Bytes& out, std::uint32_t value);

// Appends the shortest head for a major type (0 to 7) and its argument.
void write_cbor_head(Bytes& out, std::uint8_t major, std::uint64_t argument);

// The part of CBOR that the authenticator's structures use. Maps keep the order they are given
// in: the builders list pairs in the order relying parties expect, so the writer never sorts.
struct Cbor {
  struct Unsigned {
    std::uint64_t value;
  };
  struct Negative {
    std::int64_t value;  // below zero
  };
  struct Bytes {
    passkey::Bytes value;
  };
  struct Text {
    std::string value;
  };
  // The special members are defined where Cbor is complete, since the pairs hold Cbor values.
  struct Map {
    Map();
    explicit Map(std::vector<std::pair<Cbor, Cbor>> pairs);
    Map(const Map& other);
    Map(Map&& other) noexcept;
    Map& operator=(const Map& other);
    Map& operator=(Map&& other) noexcept;
    ~Map();

    std::vector<std::pair<Cbor, Cbor>> pairs;
  };

  std::variant<Unsigned, Negative, Bytes, Text, Map> value;

  void encode(passkey::Bytes& out) const;
  [[nodiscard]] passkey::Bytes to_bytes() const;
};

}  // namespace vimo::passkey
