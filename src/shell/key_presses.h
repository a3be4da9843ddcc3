#pragma once

// Which key presses a window's menu may act on, once each: the first press of a key, not the
// presses the keyboard's auto-repeat adds while it is held. A window sees a press twice when its
// page leaves it unhandled: once on its way to the page and again with the page's answer, which
// may come after later keys. The second sighting gets the first one's answer.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <set>

namespace vimo::shell {

class KeyPresses {
 public:
  struct Press {
    bool repeat = false;  // auto-repeat of a press still held
    bool again = false;   // the window saw this press before
  };

  // A press of the key with hardware code `key` at `time` (the display's time stamp).
  Press pressed(unsigned key, uint32_t time);
  void released(unsigned key, uint32_t time);
  // The window lost the keyboard: the releases of the keys held now go elsewhere.
  void focus_lost();
  // True the first time it is asked for a press, false after: whichever of the page's answer and
  // the wait for it comes first acts, the other not.
  bool first_action(unsigned key, uint32_t time);

 private:
  struct Seen {
    bool press;
    unsigned key;
    uint32_t time;
    bool repeat;
    bool acted;
  };
  Seen* find(bool press, unsigned key, uint32_t time);
  void remember(Seen seen);

  // Enough for every key a page may hold back while it is busy.
  static constexpr size_t kRemembered = 256;
  std::deque<Seen> m_seen;
  std::set<unsigned> m_held;
};

}  // namespace vimo::shell
