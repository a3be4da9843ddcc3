#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/passkey/encodings.h"
#include "app/passkey/failure.h"
#include "base/result.h"

namespace vimo::passkey {

// The relying-party id a ceremony runs under: the page's own host, or a registrable domain above
// it that the page asked for. Only secure contexts qualify. The result is lower case (ASCII);
// every refusal is Failure::Security. Pure: nothing is logged.
[[nodiscard]] Result<std::string, Failure> rp_id_for_origin(
    const PageOrigin& origin, const std::optional<std::string>& requested);

}  // namespace vimo::passkey
