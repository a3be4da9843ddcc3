#pragma once

// A key combination that reaches the app whichever application has the keyboard.
#include <functional>

#include "base/result.h"
#include "shell/key_combo.h"

namespace vimo::shell {

enum class KeyState { Pressed, Released };

// Main thread only; the handler is called there, for the press and for the release.
class GlobalShortcuts {
 public:
  using Handler = std::function<void(const KeyCombo& combo, KeyState state)>;

  virtual ~GlobalShortcuts() = default;
  // Fails where the desktop offers no global shortcuts to ordinary programs.
  virtual Status start(Handler handler) = 0;
  // Fails when another program holds the combination.
  virtual Status add(const KeyCombo& combo) = 0;
};

}  // namespace vimo::shell
