#pragma once

// A small question or notice attached to a window: modal to it, on top of it, gone with it.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vimo::shell {

// What a dialog shows. `accept` and `cancel` may carry a mnemonic ("_Continue"); neither button
// is the default, so a key meant for the page cannot answer the dialog. Escape always cancels.
struct DialogTexts {
  std::string title = {};
  std::string text = {};                  // below the title; none when empty
  std::vector<std::string> choices = {};  // a drop-down list when not empty, the first chosen
  std::string accept = {};
  std::string cancel = {};  // no cancel button when empty
};

// The answer of a dialog: the chosen entry's index (0 without choices) when the accept button
// ended it, none for every other end (cancel, Escape, dismissed, its window gone). Called once,
// on the main thread, never from within the call that showed the dialog.
using DialogDone = std::function<void(std::optional<std::size_t>)>;

// A dialog on show. dismiss() ends it as a cancel; after its end it does nothing.
class Dialog {
 public:
  virtual ~Dialog() = default;
  virtual void dismiss() = 0;
};

}  // namespace vimo::shell
