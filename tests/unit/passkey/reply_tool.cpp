// Produces a create reply and a get reply the way the request handler will, for a relying-party
// library to check: passkey_reply_tool STORE_DIR SCHEME HOST PORT RP_ID USER_ID CREATE_CHALLENGE
// GET_CHALLENGE STEP prints {"create":<reply>,"get":<reply>}. The wrapping key is held in memory
// and the user step says yes as STEP tells ("verified" or "confirmed"), so it runs without a
// desktop session.
#include <cstdio>
#include <deque>
#include <string>
#include <string_view>

#include "app/passkey/base64.h"
#include "app/passkey/completions.h"
#include "app/passkey/encodings.h"
#include "fakes.h"

using namespace vimo::passkey;

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: passkey_reply_tool STORE_DIR SCHEME HOST PORT RP_ID USER_ID "
               "CREATE_CHALLENGE GET_CHALLENGE verified|confirmed\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 10) return usage();
  const std::filesystem::path store_path = std::filesystem::path(argv[1]) / kStoreFileName;
  const PageOrigin origin{argv[2], argv[3], static_cast<std::uint16_t>(std::stoi(argv[4]))};
  const std::string rp_id = argv[5];
  const auto user_id = decode_base64url(argv[6]);
  if (!user_id) return usage();

  testing::MemoryWrappingStore wrapping;
  Keystore keystore(wrapping);
  // How the user step of both ceremonies ends: verified by the desktop, or only confirmed.
  const std::string_view step = argv[9];
  if (step != "verified" && step != "confirmed") return usage();
  const Presence answer = step == "verified" ? Presence::Verified : Presence::Confirmed;
  auto presence = std::make_shared<testing::ScriptedPresence>(std::deque<Presence>{answer, answer});

  auto create_data = client_data_json(kCreateType, argv[7], origin);
  if (!create_data) return usage();
  const Registration registration{rp_id, *create_data,  encode_base64url(*user_id),
                                  "ann", "Ann Example", CredProps::Asked};
  const std::string create =
      finish_create(registration, store_path, create_worker(keystore, *create_data, presence),
                    [] { return true; });

  auto store = load_store(store_path);
  if (!store) return 1;
  SignInPlan plan{rp_id, {}, plan_get(*store, rp_id, {})};
  auto get_data = client_data_json(kGetType, argv[8], origin);
  if (!get_data || plan.candidates.size() != 1) return 1;
  plan.client_data = *get_data;
  const Passkey& chosen = plan.candidates.front();
  auto blob = decode_base64(chosen.key);
  if (!blob) return 1;
  const std::string get =
      finish_sign_in(plan, chosen, sign_in_worker(keystore, *blob, rp_id, *get_data, presence));
  std::printf("{\"create\":%s,\"get\":%s}\n", create.c_str(), get.c_str());
  return 0;
}
