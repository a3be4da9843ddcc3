#pragma once

// The small files the host keeps one text per extension id in (the versions that ran last, the
// uninstall addresses): a JSON object of strings.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace vimo::extensions {

using IdTexts = std::map<std::string, std::string, std::less<>>;

// Worker: what `file` keeps, each text `keep` accepts; a missing file is empty, a damaged one
// counts as empty too and is logged as "Could not read {what}: …".
IdTexts read_id_texts(const std::filesystem::path& file, std::size_t limit, std::string_view what,
                      const std::function<bool(std::string_view text)>& keep);

std::string write_id_texts(const IdTexts& texts);

}  // namespace vimo::extensions
