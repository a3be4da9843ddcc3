#include "shell/key_presses.h"

namespace vimo::shell {

KeyPresses::Seen* KeyPresses::find(bool press, unsigned key, uint32_t time) {
  for (auto it = m_seen.rbegin(); it != m_seen.rend(); ++it) {
    if (it->press == press && it->key == key && it->time == time) return &*it;
  }
  return nullptr;
}

void KeyPresses::remember(Seen seen) {
  m_seen.push_back(seen);
  if (m_seen.size() > kRemembered) m_seen.pop_front();
}

KeyPresses::Press KeyPresses::pressed(unsigned key, uint32_t time) {
  if (const Seen* seen = find(true, key, time)) return {seen->repeat, true};
  // Sightings come back only after their first, and first sightings come in the order of the
  // keyboard: the keys held now are those of this moment.
  const bool repeat = !m_held.insert(key).second;
  remember({true, key, time, repeat, false});
  return {repeat, false};
}

void KeyPresses::released(unsigned key, uint32_t time) {
  if (find(false, key, time)) return;
  m_held.erase(key);
  remember({false, key, time, false, false});
}

void KeyPresses::focus_lost() {
  m_held.clear();
}

bool KeyPresses::first_action(unsigned key, uint32_t time) {
  Seen* seen = find(true, key, time);
  if (!seen) {
    // Forgotten: too long ago to have been acted on here.
    return true;
  }
  if (seen->acted) return false;
  seen->acted = true;
  return true;
}

}  // namespace vimo::shell
