#pragma once

// A web page that no window shows: an extension's own page working for the app in the
// background. It lives until it is destroyed. Main thread only.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vimo::shell {

// What a script gave back as text.
struct ScriptText {
  // The string; empty when the result was another value, a longer text, an exception, or the
  // page was gone.
  std::string text;
  // The result was a string, but longer than the limit asked for.
  bool too_large = false;
};

struct HiddenPageOptions {
  // In the incognito web context, which keeps nothing.
  bool incognito = false;
  // The requests of extension pages loaded in it, with the extension's id as the shell knows it
  // from the page's own address (never from the page's script), the request text and where its
  // one reply goes.
  std::function<void(std::string_view extension_id, std::string_view request,
                     std::function<void(std::string)> reply)>
      on_extension_request;
};

class HiddenPage {
 public:
  virtual ~HiddenPage() = default;
  virtual Status load_url(const std::string& url) = 0;
  // Runs `script` in the page world of the main frame. `done` gets the result when it is a
  // string of at most `limit` bytes, otherwise (another value, a longer text, an exception, the
  // page gone) empty text, marked when the string was too large; on the main thread, never
  // synchronously.
  virtual void evaluate_text(std::string_view script, std::size_t limit,
                             std::function<void(ScriptText)> done) = 0;
};

}  // namespace vimo::shell
