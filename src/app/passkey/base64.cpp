/*
 * Converts bytes to and from base64 text in two alphabets that differ only in their last two
 * characters. One encoder serves both, taking the alphabet and the padding as parameters. Each
 * decoder deals with "=" in its own way, then passes the bare characters to a shared decoder that
 * looks them up in a reverse table. Bad input yields no value at all, not the bytes read so far.
 */
#include "app/passkey/base64.h"

#include <array>

namespace vimo::passkey {
namespace {

constexpr std::string_view kStandard =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(const Bytes& bytes, std::string_view alphabet, bool pad) {
  std::string out;
  // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
  // Unpadded text may end up shorter.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes make 24 bits, cut into four 6-bit indexes: 4D 61 6E gives 19, 22, 5, 46, which
    // is "TWFu".
    const uint32_t n = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out.push_back(alphabet[(n >> 18) & 63]);
    out.push_back(alphabet[(n >> 12) & 63]);
    out.push_back(alphabet[(n >> 6) & 63]);
    out.push_back(alphabet[n & 63]);
  }
  const size_t rest = bytes.size() - i;
  // One byte left fills two characters, the second ending in four zero bits: 4D gives 19 and 16,
  // "TQ" or "TQ==". The decoder insists on those zeros.
  if (rest == 1) {
    const uint32_t n = uint32_t{bytes[i]} << 16;
    out.push_back(alphabet[(n >> 18) & 63]);
    out.push_back(alphabet[(n >> 12) & 63]);
    if (pad) out.append("==");
  } else if (rest == 2) {
    const uint32_t n = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8);
    out.push_back(alphabet[(n >> 18) & 63]);
    out.push_back(alphabet[(n >> 12) & 63]);
    out.push_back(alphabet[(n >> 6) & 63]);
    if (pad) out.push_back('=');
  }
  return out;
}

std::array<int8_t, 256> reverse_table(std::string_view alphabet) {
  std::array<int8_t, 256> table{};
  // -1 marks characters outside the alphabet. "=" is one of them, so a misplaced "=" makes
  // decoding fail.
  table.fill(-1);
  for (size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
  }
  return table;
}

// Decodes unpadded text; refuses a length of 1 modulo 4 and non-zero unused bits.
std::optional<Bytes> decode_unpadded(std::string_view text, const std::array<int8_t, 256>& table) {
  if (text.size() % 4 == 1) return std::nullopt;
  Bytes out;
  out.reserve(text.size() * 3 / 4);
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    const int8_t value = table[static_cast<unsigned char>(c)];
    if (value < 0) return std::nullopt;
    // Older bits drop off the top of the unsigned buffer harmlessly: at most 12 are pending at a
    // time.
    buffer = (buffer << 6) | static_cast<uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>((buffer >> bits) & 0xff));
    }
  }
  // 2 or 4 bits remain after a partial group; they must be zero for the encoding to be canonical.
  if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace

std::string encode_base64url(const Bytes& bytes) {
  return encode(bytes, kUrl, false);
}

std::string encode_base64(const Bytes& bytes) {
  return encode(bytes, kStandard, true);
}

std::optional<Bytes> decode_base64url(std::string_view text) {
  static const auto table = reverse_table(kUrl);
  while (!text.empty() && text.back() == '=')
    text.remove_suffix(1);
  return decode_unpadded(text, table);
}

std::optional<Bytes> decode_base64(std::string_view text) {
  static const auto table = reverse_table(kStandard);
  if (text.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  // Takes off two "=" at most; a third stays in the text and is refused by the table.
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
    ++padding;
  }
  return decode_unpadded(text.substr(0, text.size() - padding), table);
}

}  // namespace vimo::passkey
