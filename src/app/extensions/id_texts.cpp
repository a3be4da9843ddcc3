/*
 * Reads a JSON object of strings into a map by id and writes such a map back, treating an
 * unreadable file as an empty one.
 */
#include "app/extensions/id_texts.h"

#include "base/fs/atomic_file.h"
#include "base/json/record.h"
#include "base/json/value.h"
#include "base/log.h"

namespace vimo::extensions {

IdTexts read_id_texts(const std::filesystem::path& file, std::size_t limit, std::string_view what,
                      const std::function<bool(std::string_view text)>& keep) {
  IdTexts out;
  auto text = read_small_file(file, limit);
  // Only a failed reading is logged; a reading that succeeds without any text gives an empty map
  // quietly.
  if (!text || !*text) {
    if (!text) log_line("Could not read " + std::string(what) + ": " + text.error().text);
    return out;
  }
  auto parsed = json::read(**text, json::any());
  if (!parsed || parsed->kind() != json::Value::Kind::Object) {
    log_line("Could not read " + std::string(what) + ": not a JSON object");
    return out;
  }
  // A value that is no string or that keep refuses is skipped alone; the others still count.
  for (const json::Member& member : parsed->members()) {
    if (member.value.kind() == json::Value::Kind::String && keep(member.value.as_string()))
      out[member.key] = member.value.as_string();
  }
  return out;
}

std::string write_id_texts(const IdTexts& texts) {
  json::Value object = json::Value::object();
  for (const auto& [id, text] : texts)
    object.set(id, text);
  return json::write_compact(object, json::KeyOrder::Inserted);
}

}  // namespace vimo::extensions
