#pragma once

// What the user's desktop does for the app outside its windows: open an address in the user's
// own program for it, show a file in the file manager.
#include <functional>
#include <string>

#include "base/result.h"

namespace vimo::shell {

// Main thread only.
class Desktop {
 public:
  virtual ~Desktop() = default;

  // Hands `url` to the user's default handler for its scheme. The caller decides which
  // addresses may be opened.
  virtual Status open_url(const std::string& url) = 0;
  // Shows the file at `path` selected in the file manager, or opens its folder when no file
  // manager offers that. `done` runs later on the main thread, never from inside this call: the
  // file manager answers over the session bus, and the windows must not wait for it.
  virtual void reveal_file(const std::string& path, std::function<void(Status)> done) = 0;
};

}  // namespace vimo::shell
