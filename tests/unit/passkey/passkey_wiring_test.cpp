// Which of the shell's events end the passkey ceremony of a window's page.
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "fakes.h"

namespace vimo {
namespace {

using testing::AppHarness;
using testing::wrapper_config;

constexpr const char* kUrl = "https://app.example.com/app";
// A sign-in with no passkey stored: the notice stays up until something closes it.
// The calling document's address and its request, as the passkey channel hands them over.
constexpr const char* kDocument = "https://app.example.com/app";
constexpr const char* kGet = R"({"id":1,"kind":"get","publicKey":{"challenge":"Y2hhbGxlbmdl"}})";
constexpr const char* kNotAllowed = R"({"error":"NotAllowedError","message":""})";

TEST(PasskeyPageGone, ANewDocumentTheWebProcessEndingOrAClosedWindowEndsTheCeremony) {
  struct Case {
    const char* event;
    std::function<void(Application&, shell::Window&)> happen;
    bool ends;
  };
  const Case cases[] = {
      {"a new document",
       [](Application& a, shell::Window& w) {
         a.on_page_load(w, shell::LoadEvent::Committed, "https://app.example.com/next");
       },
       true},
      {"the web process ended",
       [](Application& a, shell::Window& w) { a.on_web_process_terminated(w); }, true},
      {"a close request", [](Application& a, shell::Window& w) { a.on_close_requested(w); }, true},
      // A navigation that starts may end as a download and never replace the page.
      {"a load starting",
       [](Application& a, shell::Window& w) {
         a.on_page_load(w, shell::LoadEvent::Started, "https://app.example.com/file.zip");
       },
       false},
      {"a load finishing",
       [](Application& a, shell::Window& w) {
         a.on_page_load(w, shell::LoadEvent::Finished, kUrl);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    passkey::testing::MemoryWrappingStore keys;
    // Before the application, which answers what is left when it goes.
    std::vector<std::string> replies;
    AppHarness h(wrapper_config(), &keys);
    auto main = h.open_main();
    main->visible = true;
    main->focused = true;
    h.application.on_passkey_message(*main, kUrl, kDocument, kGet,
                                     [&](std::string reply) { replies.push_back(reply); });
    h.app.clock.run_until_idle();
    ASSERT_EQ(main->dialogs.size(), 1u);
    ASSERT_TRUE(replies.empty());

    c.happen(h.application, *main);
    h.app.clock.run_until_idle();
    if (!c.ends) {
      EXPECT_TRUE(main->dialogs[0]->open());
      EXPECT_TRUE(replies.empty());
      continue;
    }
    EXPECT_TRUE(main->dialogs[0]->dismissed);
    EXPECT_EQ(replies, std::vector<std::string>{kNotAllowed});
    // The one ceremony of the process is free again.
    main->visible = true;
    h.application.on_passkey_message(*main, kUrl, kDocument, kGet,
                                     [&](std::string reply) { replies.push_back(reply); });
    h.app.clock.run_until_idle();
    EXPECT_EQ(main->dialogs.size(), 2u);
  }
}

}  // namespace
}  // namespace vimo
