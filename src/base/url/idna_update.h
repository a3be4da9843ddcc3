#pragma once

// Brings ICU 72's UTS #46 mapping up to the Unicode 15.1 table for code points that ICU already
// knows: Unicode 15.1 maps some formerly disallowed capitals to their lowercase form, ignores some
// default-ignorable code points, and maps U+1E9E to U+00DF instead of "ss". Applied to the domain
// before ICU maps it, which gives the same result as the newer table. Can go once the platform's
// ICU is 74 or newer.

#include <string>
#include <string_view>

namespace vimo::url::internal {

// `utf8` must be valid UTF-8.
std::string apply_idna_update(std::string_view utf8);

}  // namespace vimo::url::internal
