/*
 * Checks what create_app_context assembles from the embedded documents and, separately, the
 * version, identifier and shell configuration parsers. The icon checks go through two helpers:
 * decode turns an embedded PNG into RGBA pixels with libpng, and visible_box reduces those pixels
 * to the extent of the art. The loader tests fill only the shell_config text of a fresh
 * EmbeddedDocuments, so their results do not depend on the product's own shell document.
 */
#include "app/config/app_context.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/config/embedded.h"
#include "app/config/shell_config.h"

namespace vimo::config {
namespace {

TEST(AppContext, CarriesTheIdentityOfTheShellConfiguration) {
  auto context = create_app_context();
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ(context->config.product_name, "Tavrix");
  EXPECT_EQ(context->config.identifier, "io.tavrix.desktop");
  EXPECT_EQ(context->config.version, "0.1.0");
  EXPECT_EQ(context->config.main_executable, "vimo-tavrix");
  EXPECT_EQ(context->config.frontend_dir, "../dist");
  // The shell configuration declares no windows; the product's one window comes from the wrapper
  // document that load_vimo_config reads.
  EXPECT_TRUE(context->config.app.windows.empty());
  EXPECT_FALSE(context->config.app.global_page_api);
  EXPECT_FALSE(context->config.app.security.content_security_policy);
  EXPECT_EQ(context->config.bundle.icon, std::vector<std::string>{"icons/tavrix.icns"});

  EXPECT_EQ(context->package.name, "Tavrix");
  EXPECT_EQ(context->package.version, (SemanticVersion{0, 1, 0}));
  EXPECT_EQ(context->package.short_name, "vimo");
  EXPECT_EQ(context->package.authors.size(), 1u);
  EXPECT_EQ(context->package.description.size(), 55u);

  EXPECT_EQ(context->tray.id, "vimo-tray");
  // With start position 0, rfind can match only at the beginning, so a result of 0 means that the
  // path starts with png/.
  EXPECT_EQ(context->tray.image_path.rfind("png/", 0), 0u);
  // Comparing data pointers rather than contents proves that the context refers to the embedded
  // bytes and holds no copy of them.
  EXPECT_EQ(context->tray.image.bytes.data(), embedded_documents().tray_icon.bytes.data());
  EXPECT_EQ(context->default_window_icon.bytes.data(),
            embedded_documents().window_icon.bytes.data());
  EXPECT_TRUE(context->assets.empty());
}

struct Pixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // straight alpha, as the art is drawn
};

// Follows the order libpng's simplified API needs: header, output format, buffer, pixels. On
// failure it records a test failure and returns with width and height still 0, so a caller that
// asserts the size stops before it indexes the pixels.
Pixels decode(const PngImage& image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  Pixels pixels;
  if (!png_image_begin_read_from_memory(&png, image.bytes.data(), image.bytes.size())) {
    ADD_FAILURE() << png.message;
    return pixels;
  }
  png.format = PNG_FORMAT_RGBA;
  // PNG_IMAGE_SIZE depends on the format, so the format must be set first; 512 by 512 in RGBA
  // gives 512 * 512 * 4 = 1048576 bytes.
  pixels.rgba.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, pixels.rgba.data(), 0, nullptr)) {
    ADD_FAILURE() << png.message;
    png_image_free(&png);
    return pixels;
  }
  pixels.width = png.width;
  pixels.height = png.height;
  return pixels;
}

struct Box {
  // Starts inverted, so the first visible pixel sets all four edges through min and max; an image
  // without one leaves left greater than right. The right and bottom edges are inclusive.
  std::uint32_t left = UINT32_MAX, top = UINT32_MAX, right = 0, bottom = 0;
};

// The smallest box around every pixel that is not fully transparent.
Box visible_box(const Pixels& image) {
  Box box;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      // Alpha is the last of four bytes per pixel: at width 512, the pixel at x 1, y 1 has it at
      // (512 + 1) * 4 + 3 = 2055.
      if (image.rgba[(y * image.width + x) * 4 + 3] == 0) continue;
      box.left = std::min(box.left, x);
      box.right = std::max(box.right, x);
      box.top = std::min(box.top, y);
      box.bottom = std::max(box.bottom, y);
    }
  }
  return box;
}

TEST(AppContext, IconsAreSquareArtWithTransparentCorners) {
  const EmbeddedDocuments& documents = embedded_documents();
  struct Case {
    const char* name;
    const PngImage& image;
    std::uint32_t size;
  };
  for (const Case& icon : {Case{"window", documents.window_icon, 512},
                           Case{"window at 128", documents.window_icon_128, 128},
                           Case{"tray", documents.tray_icon, 512}}) {
    SCOPED_TRACE(icon.name);
    const Pixels pixels = decode(icon.image);
    ASSERT_EQ(pixels.width, icon.size);
    ASSERT_EQ(pixels.height, icon.size);
    ASSERT_EQ(pixels.rgba.size(), std::size_t{icon.size} * icon.size * 4);
    const std::uint32_t last = icon.size - 1;
    // Pixel indexes, not byte offsets: for size 128 they are 0, 127, 16256 and 16383. The opaque
    // sample below lies in the middle row but only a fifth of the way across, at column 25 of 128.
    for (std::uint32_t corner : {0u, last, last * icon.size, icon.size * icon.size - 1}) {
      EXPECT_EQ(pixels.rgba[corner * 4 + 3], 0u) << corner;
    }
    // The middle is opaque: the art, not a blank image.
    EXPECT_EQ(pixels.rgba[(icon.size / 2 * icon.size + icon.size / 5) * 4 + 3], 255u);
  }
  const Box box = visible_box(decode(documents.window_icon));
  // The art spans 460 - 51 + 1 = 410 pixels each way, centred, since the far margin 511 - 460 is
  // also 51.
  EXPECT_EQ(box.left, 51u);
  EXPECT_EQ(box.top, 51u);
  EXPECT_EQ(box.right, 460u);
  EXPECT_EQ(box.bottom, 460u);
}

TEST(SemanticVersion, ParsesPlainVersionsOnly) {
  struct Case {
    std::string_view text;
    bool ok;
    SemanticVersion version;
  };
  // A leading zero, a suffix and a number too large even for 64 bits are refused, not trimmed or
  // wrapped.
  const Case cases[] = {
      {"0.1.0", true, {0, 1, 0}},
      {"12.30.456", true, {12, 30, 456}},
      {"0.1", false, {}},
      {"0.1.0.0", false, {}},
      {"01.1.0", false, {}},
      {"0.1.0-beta", false, {}},
      {"a.b.c", false, {}},
      {"", false, {}},
      {"99999999999999999999.0.0", false, {}},
  };
  for (const Case& c : cases) {
    auto version = parse_semantic_version(c.text);
    ASSERT_EQ(version.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*version, c.version) << c.text;
    }
  }
}

TEST(ShellConfig, IdentifierMustBeReverseDomain) {
  struct Case {
    std::string_view identifier;
    bool valid;
  };
  // A single part and empty parts are refused. A hyphen may stand inside a part but not at its
  // start.
  const Case cases[] = {
      {"io.tavrix.desktop", true},
      {"com.example.app2", true},
      {"org.my-site.app", true},
      {"tavrix", false},
      {"io..tavrix", false},
      {".io.tavrix", false},
      {"io.tavrix.", false},
      {"io.-tavrix.app", false},
      {"io.tavrix/../x", false},
      {"io.tav rix.app", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_identifier(c.identifier), c.valid) << c.identifier;
  }

  EmbeddedDocuments documents;
  documents.shell_config =
      R"({"identifier": "../../etc", "version": "0.1.0", "main_executable": "x"})";
  auto config = load_shell_config(documents);
  ASSERT_FALSE(config);
  // Column 26 is the closing quote of the identifier, so the error points at the offending value
  // and not at the end of the document.
  EXPECT_EQ(config.error(),
            "Failed to parse shell config: invalid value: string \"../../etc\", expected a "
            "reverse-domain identifier at line 1 column 26");
}

TEST(ShellConfig, ReadsWithDefaultsForThePackagingValues) {
  EmbeddedDocuments documents;
  documents.shell_config =
      R"({"product_name": null, "identifier": "io.tavrix.desktop", "version": "0.1.0",)"
      R"( "main_executable": "vimo-tavrix"})";
  auto config = load_shell_config(documents);
  ASSERT_TRUE(config) << config.error();
  // A null product_name is accepted and reads as no value.
  EXPECT_FALSE(config->product_name);
  EXPECT_TRUE(config->app.windows.empty());
  EXPECT_FALSE(config->app.global_page_api);

  documents.shell_config = R"({"identifier": "io.tavrix.desktop", "version": "0.1.0"})";
  config = load_shell_config(documents);
  ASSERT_FALSE(config);
  // A missing field is known only once the object closes, so column 55 is the closing brace.
  EXPECT_EQ(config.error(),
            "Failed to parse shell config: missing field `main_executable` at line 1 column 55");
}

}  // namespace
}  // namespace vimo::config
