// Build tool: checks that a PNG decodes and has the expected size, so art of the wrong size or a
// broken file cannot reach the build.
//
//   check_icon INPUT.png WIDTH HEIGHT
//
// Fails (exit 1, with a line on stderr) otherwise.
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

struct ImageFree {
  void operator()(png_image* image) const { png_image_free(image); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s INPUT.png WIDTH HEIGHT\n", argv[0]);
    return 1;
  }
  const unsigned long width = std::strtoul(argv[2], nullptr, 10);
  const unsigned long height = std::strtoul(argv[3], nullptr, 10);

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
  // Decoding the whole image finds a truncated or corrupt file, which the header alone does not.
  image.format = PNG_FORMAT_RGBA;
  std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    std::fprintf(stderr, "%s: %s\n", argv[1], image.message);
    return 1;
  }
  return 0;
}
