/* Writes the app's icon at one size for the hicolor icon theme: scale_icon IN.png SIZE OUT.png.
 * The art is drawn once, at 512 pixels (config/icons/generate_icons.py); smaller sizes are
 * filtered down from it at build time. */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s IN.png SIZE OUT.png\n", argv[0]);
    return 2;
  }
  const int size = atoi(argv[2]);
  if (size <= 0 || size > 4096) {
    fprintf(stderr, "scale_icon: bad size %s\n", argv[2]);
    return 2;
  }
  GError* error = NULL;
  GdkPixbuf* source = gdk_pixbuf_new_from_file(argv[1], &error);
  if (!source) {
    fprintf(stderr, "scale_icon: %s\n", error->message);
    return 1;
  }
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(source, size, size, GDK_INTERP_HYPER);
  g_object_unref(source);
  if (!scaled || !gdk_pixbuf_save(scaled, argv[3], "png", &error, NULL)) {
    fprintf(stderr, "scale_icon: %s\n", error ? error->message : "cannot scale");
    return 1;
  }
  g_object_unref(scaled);
  return 0;
}
