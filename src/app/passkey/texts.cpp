#include "app/passkey/texts.h"

#include <algorithm>
#include <array>

namespace vimo::passkey {
namespace {

using Row = std::array<std::string_view, 3>;  // English, Simplified Chinese, Traditional Chinese

// The buttons that accept carry a mnemonic (Alt+C in English); Chinese puts the letter after the
// word, as GTK's own translations do.
constexpr Row kTexts[] = {
    {"save a passkey for {}", "为 {} 存储通行密钥", "為 {} 儲存通行密鑰"},
    {"sign in to {}", "登录 {}", "登入 {}"},
    {"Sign In to {}", "登录 {}", "登入 {}"},
    {"_Continue", "继续(_C)", "繼續(_C)"},
    {"Cancel", "取消", "取消"},
    {"OK", "好", "好"},
    {"No Passkey for {}", "这个应用里没有 {} 的通行密钥", "這個應用程式裡沒有 {} 的通行密鑰"},
    // Passkeys live where they were made: those of a browser, another app or a phone are not
    // reachable from here.
    {"Passkeys saved in other apps or on other devices can't be used in this app. Sign in another "
     "way, then add a passkey in the site's settings.",
     "其他应用或设备里存储的通行密钥在这里用不了，可以先用其他方式登录，再到网站设置里添加通行密钥"
     "。",
     "其他應用程式或裝置裡儲存的通行密鑰在這裡無法使用，可以先用其他方式登入，再到網站設定裡加入通"
     "行密鑰。"},
    {"This App Already Has a Passkey for {}", "这个应用里已经有 {} 的通行密钥",
     "這個應用程式裡已經有 {} 的通行密鑰"},
};

}  // namespace

std::string text(Text which, UiLanguage language, std::string_view rp_id) {
  const std::string_view pattern =
      kTexts[static_cast<std::size_t>(which)][static_cast<std::size_t>(language)];
  std::string out(pattern);
  if (const auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, rp_id);
  return out;
}

std::vector<std::string> picker_labels(
    const std::vector<Passkey>& candidates,
    const std::function<std::string(std::uint64_t unix_seconds)>& date_text) {
  std::vector<std::string> labels;
  labels.reserve(candidates.size());
  for (const Passkey& candidate : candidates) {
    const std::string_view label = candidate.label();
    const auto same = std::count_if(candidates.begin(), candidates.end(),
                                    [&](const Passkey& other) { return other.label() == label; });
    std::string shown(label);
    if (same >= 2) shown.append(" \u00b7 ").append(date_text(candidate.created));
    labels.push_back(std::move(shown));
  }
  return labels;
}

}  // namespace vimo::passkey
