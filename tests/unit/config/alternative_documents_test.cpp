// Built against testdata/ instead of the product's documents (see CMakeLists.txt): proves that the
// build-time choice reaches the reader, the keyless fields and the asset table.
#include <gtest/gtest.h>

#include <string>

#include "app/config/app_context.h"
#include "app/config/embedded.h"
#include "app/config/wrapper_config.h"

namespace vimo::config {
namespace {

TEST(AlternativeDocuments, AreTheOnesCompiledIn) {
  const EmbeddedDocuments& documents = embedded_documents();
  auto config = load_vimo_config(documents);
  ASSERT_TRUE(config) << config.error();
  // A fatal assertion, because the lines below index windows[0] and would read past the end of an
  // empty vector if the test went on.
  ASSERT_EQ(config->windows.size(), 1u);
  EXPECT_EQ(config->windows[0].url, "http://127.0.0.1:8080/app");
  EXPECT_EQ(config->windows[0].title, "Alternative");
  EXPECT_TRUE(config->windows[0].incognito);
  EXPECT_EQ(config->user_agent.linux, "UA-linux");
  EXPECT_EQ(config->proxy_url, "http://127.0.0.1:3128");

  // These three values have no key in the wrapper document; load_vimo_config takes them from the
  // EmbeddedDocuments passed in. The newline at the end of the expected script shows that its text
  // arrives untrimmed.
  EXPECT_EQ(config->injected_script, "window.__altInjected = true;\n");
  EXPECT_EQ(config->extensions_dir, "/opt/vimo extensions");
  EXPECT_TRUE(config->runtime_identity);
}

TEST(AlternativeDocuments, LocalPagesFillTheAssetTable) {
  auto context = create_app_context(embedded_documents());
  ASSERT_TRUE(context) << context.error();
  ASSERT_EQ(context->assets.size(), 2u);
  // Checking by index fixes the order as well as the content: css/site.css comes before
  // index.html.
  EXPECT_EQ(context->assets[0].path, "css/site.css");
  EXPECT_EQ(context->assets[0].bytes, "body { color: #123456; }\n");
  EXPECT_EQ(context->assets[1].path, "index.html");
  EXPECT_EQ(context->assets[1].bytes,
            "<!doctype html><title>Local</title><link rel=\"stylesheet\" href=\"css/site.css\">\n");
}

}  // namespace
}  // namespace vimo::config
