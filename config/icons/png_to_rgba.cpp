// Build tool: decodes a PNG into the raw form the application context embeds: width x height
// pixels, row by row from the top, each pixel red, green, blue, alpha with straight alpha.
//
//   png_to_rgba INPUT.png OUTPUT.rgba WIDTH HEIGHT
//
// Fails (exit 1, with a line on stderr) when the image does not have the expected size, so art of
// the wrong size cannot reach the build.
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

struct ImageFree {
  void operator()(png_image* image) const { png_image_free(image); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s INPUT.png OUTPUT.rgba WIDTH HEIGHT\n", argv[0]);
    return 1;
  }
  const unsigned long width = std::strtoul(argv[3], nullptr, 10);
  const unsigned long height = std::strtoul(argv[4], nullptr, 10);

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  std::unique_ptr<png_image, ImageFree> guard(&image);
  if (!png_image_begin_read_from_file(&image, argv[1])) {
    std::fprintf(stderr, "%s: %s\n", argv[1], image.message);
    return 1;
  }
  if (image.width != width || image.height != height) {
    std::fprintf(stderr, "%s: the image is %ux%u, expected %lux%lu\n", argv[1], image.width,
                 image.height, width, height);
    return 1;
  }
  image.format = PNG_FORMAT_RGBA;
  std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    std::fprintf(stderr, "%s: %s\n", argv[1], image.message);
    return 1;
  }

  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(pixels.data()),
            static_cast<std::streamsize>(pixels.size()));
  if (!out) {
    std::fprintf(stderr, "%s: cannot write\n", argv[2]);
    return 1;
  }
  return 0;
}
