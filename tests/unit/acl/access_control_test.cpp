#include "shell/acl/access_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/config/app_context.h"

namespace vimo::acl {
namespace {

constexpr std::string_view kLocalPage = "vimo://localhost/index.html";
constexpr std::string_view kSitePage = "https://todoist.com/app";

// The allow-list the compiled capability must resolve to, in ascending byte order.
const std::vector<std::string> kAllowList = {
    "clear_dock_badge",
    "close_notification",
    "download_file",
    "increment_dock_badge",
    "plugin:notification|batch",
    "plugin:notification|cancel",
    "plugin:notification|check_permissions",
    "plugin:notification|create_channel",
    "plugin:notification|delete_channel",
    "plugin:notification|get_active",
    "plugin:notification|get_pending",
    "plugin:notification|is_permission_granted",
    "plugin:notification|list_channels",
    "plugin:notification|notify",
    "plugin:notification|permission_state",
    "plugin:notification|register_action_types",
    "plugin:notification|register_listener",
    "plugin:notification|remove_active",
    "plugin:notification|remove_listener",
    "plugin:notification|request_permission",
    "plugin:notification|show",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    "plugin:shell|open",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|print",
    "plugin:window|close",
    "plugin:window|is_fullscreen",
    "plugin:window|maximize",
    "plugin:window|minimize",
    "plugin:window|set_fullscreen",
    "plugin:window|set_resizable",
    "plugin:window|start_dragging",
    "plugin:window|theme",
    "plugin:window|toggle_maximize",
    "quit_app",
    "reveal_download",
    "send_notification",
    "set_dock_badge",
    "set_dock_badge_label",
    "set_title_bar_color",
    "set_zoom",
    "update_theme_mode",
    "webview_navigate",
};

class CompiledCapability : public ::testing::Test {
 protected:
  void SetUp() override {
    auto context = config::create_app_context();
    ASSERT_TRUE(context) << context.error();
    m_context.emplace(std::move(*context));
  }
  const AccessControl& acl() const { return m_context->access_control; }

  std::optional<config::AppContext> m_context;
};

TEST_F(CompiledCapability, ResolvesToTheFiftyCommands) {
  EXPECT_EQ(acl().allowed_commands(), kAllowList);
  EXPECT_EQ(kAllowList.size(), 50u);
}

TEST_F(CompiledCapability, KeepsDuplicateGrantsAndDeniesNothing) {
  const std::vector<std::string> twice = {
      "plugin:notification|get_active", "plugin:notification|is_permission_granted",
      "plugin:notification|notify", "plugin:notification|register_action_types",
      "plugin:notification|register_listener"};
  for (const std::string& command : kAllowList) {
    const bool doubled = std::find(twice.begin(), twice.end(), command) != twice.end();
    EXPECT_EQ(acl().allow_grant_count(command), doubled ? 2u : 1u) << command;
    EXPECT_EQ(acl().deny_grant_count(command), 0u) << command;
  }
}

TEST_F(CompiledCapability, LocalPagesOfTheAppLabelsMayCallEveryCommand) {
  for (std::string_view label : {"vimo", "vimo-3", "vimo-popup-2"}) {
    for (const std::string& command : kAllowList) {
      EXPECT_TRUE(acl().check(command, label, kLocalPage)) << label << " " << command;
    }
  }
}

TEST_F(CompiledCapability, OtherLabelsMayCallNothing) {
  for (std::string_view label : {"main", "vimox", "Vimo", "", "extension-popup"}) {
    for (const std::string& command : kAllowList) {
      auto result = acl().check(command, label, kLocalPage);
      ASSERT_FALSE(result) << label << " " << command;
      EXPECT_EQ(result.error(), "Command " + command + " not allowed by ACL");
    }
  }
}

TEST_F(CompiledCapability, GrantsNothingToRemoteOrForeignPages) {
  // The wrapped site's rights come only from the capability setup adds for its origin.
  for (std::string_view page :
       {kSitePage, std::string_view("about:blank"), std::string_view("vimo://other/index.html"),
        std::string_view("vimo://localhost.example.org/"),
        std::string_view("file:///index.html")}) {
    for (const std::string& command : kAllowList) {
      EXPECT_FALSE(acl().check(command, "vimo", page)) << page << " " << command;
    }
  }
}

TEST_F(CompiledCapability, RefusesCommandsOutsideTheList) {
  for (std::string_view command :
       {"plugin:window|set_title", "plugin:http|fetch", "plugin:window-state|save_window_state",
        "no_such_command", ""}) {
    auto result = acl().check(command, "vimo", kLocalPage);
    ASSERT_FALSE(result) << command;
    EXPECT_EQ(result.error(), "Command " + std::string(command) + " not allowed by ACL");
  }
}

Capability local_capability(std::vector<std::string> permissions) {
  Capability capability;
  capability.identifier = "test";
  capability.webviews = {"vimo"};
  capability.permissions = std::move(permissions);
  return capability;
}

TEST(AccessControl, AFailingPermissionAddsNothingOfItsCapability) {
  AccessControl acl(all_manifests());
  auto status = acl.add_capability(
      local_capability({"allow-download-file", "core:window:allow-nope", "allow-quit-app"}));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "Permission core:window:allow-nope not found");
  EXPECT_TRUE(acl.allowed_commands().empty());

  for (std::string_view unknown : {"nope:allow-x", "allow-nope", "core:nope:default"}) {
    EXPECT_FALSE(acl.add_capability(local_capability({std::string(unknown)}))) << unknown;
  }
  EXPECT_TRUE(acl.allowed_commands().empty());
}

TEST(AccessControl, ABadRemotePatternFailsTheCapability) {
  AccessControl acl(all_manifests());
  Capability capability = local_capability({"allow-download-file"});
  capability.remote_urls = {"https://*.todoist.com/*"};
  auto status = acl.add_capability(capability);
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().find("https://*.todoist.com/*"), std::string::npos) << status.error();
  EXPECT_TRUE(acl.allowed_commands().empty());
}

TEST(AccessControl, ADenyGrantWinsOverAnAllowGrant) {
  AccessControl acl(all_manifests());
  ASSERT_TRUE(acl.add_capability(local_capability({"allow-download-file", "allow-quit-app"})));
  ASSERT_TRUE(acl.check("download_file", "vimo", kLocalPage));
  ASSERT_TRUE(acl.add_capability(local_capability({"deny-download-file"})));
  EXPECT_FALSE(acl.check("download_file", "vimo", kLocalPage));
  EXPECT_TRUE(acl.check("quit_app", "vimo", kLocalPage));
  // A deny for other labels leaves this one alone.
  Capability elsewhere = local_capability({"deny-quit-app"});
  elsewhere.webviews = {"other"};
  ASSERT_TRUE(acl.add_capability(elsewhere));
  EXPECT_TRUE(acl.check("quit_app", "vimo", kLocalPage));
}

TEST(AccessControl, DefaultSetsExpandThroughNestedSets) {
  AccessControl acl(all_manifests());
  ASSERT_TRUE(acl.add_capability(local_capability({"core:default"})));
  EXPECT_TRUE(acl.check("plugin:path|join", "vimo", kLocalPage));
  EXPECT_TRUE(acl.check("plugin:window|theme", "vimo", kLocalPage));
  EXPECT_FALSE(acl.check("plugin:window|close", "vimo", kLocalPage));
  EXPECT_FALSE(acl.check("plugin:shell|open", "vimo", kLocalPage));
}

TEST(AccessControl, CapabilitiesForAnotherPlatformGrantNothing) {
  AccessControl acl(all_manifests());
  Capability capability = local_capability({"allow-download-file"});
  capability.platforms = {"macos", "windows"};
  ASSERT_TRUE(acl.add_capability(capability));
  EXPECT_FALSE(acl.check("download_file", "vimo", kLocalPage));
  capability.platforms.push_back("linux");
  ASSERT_TRUE(acl.add_capability(capability));
  EXPECT_TRUE(acl.check("download_file", "vimo", kLocalPage));
}

TEST(AccessControl, LocalAccessOffLeavesOnlyTheRemotePatterns) {
  AccessControl acl(all_manifests());
  Capability capability = local_capability({"allow-set-zoom"});
  capability.local = false;
  capability.remote_urls = {"https://todoist.com/*"};
  ASSERT_TRUE(acl.add_capability(capability));
  EXPECT_FALSE(acl.check("set_zoom", "vimo", kLocalPage));
  EXPECT_TRUE(acl.check("set_zoom", "vimo", kSitePage));
  EXPECT_FALSE(acl.check("set_zoom", "vimo-1", kSitePage));
}

}  // namespace
}  // namespace vimo::acl
