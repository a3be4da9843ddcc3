#!/usr/bin/python3
"""Draws the two 512x512 RGBA icons of the app and writes them as PNG files beside this script.

The art is computed from signed distance functions, so every edge is anti-aliased analytically
(coverage = how far the pixel centre lies inside the shape) without supersampling. Run it again
after changing the art and commit the PNGs; the build only decodes them.

  window-icon.png  the windows' default icon: a rounded square spanning pixels 51 to 460 with a
                   diagonal indigo-to-teal gradient, a soft inner highlight and a white "T".
  tray-icon.png    the tray image: the same mark filling more of the canvas, with a heavier "T"
                   so that it still reads at 22 pixels.
"""
import math
import os
import struct
import zlib

SIZE = 512
HERE = os.path.dirname(os.path.abspath(__file__))

TOP_LEFT = (99, 102, 241)  # indigo
BOTTOM_RIGHT = (13, 178, 160)  # teal
GLYPH = (255, 255, 255)


def rounded_box(px, py, cx, cy, half_w, half_h, radius):
    """Signed distance from (px, py) to a rounded rectangle; negative inside."""
    qx = abs(px - cx) - half_w + radius
    qy = abs(py - cy) - half_h + radius
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    inside = min(max(qx, qy), 0.0)
    return outside + inside - radius


def coverage(distance):
    return min(1.0, max(0.0, 0.5 - distance))


def smooth(distance, width):
    """1 deep inside, 0 outside, a soft ramp of `width` pixels across the edge (for shadows)."""
    t = min(1.0, max(0.0, 0.5 - distance / width))
    return t * t * (3 - 2 * t)


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def over(dst, dst_a, src, src_a):
    """Straight-alpha "source over destination"."""
    out_a = src_a + dst_a * (1 - src_a)
    if out_a <= 0:
        return (0.0, 0.0, 0.0), 0.0
    rgb = tuple((src[i] * src_a + dst[i] * dst_a * (1 - src_a)) / out_a for i in range(3))
    return rgb, out_a


def draw(left, right, radius, bar, stem, stroke):
    """left/right: first and one-past-last pixel of the square; bar/stem: (x0, y0, x1, y1)."""
    centre = (left + right) / 2
    half = (right - left) / 2
    rows = []
    for y in range(SIZE):
        row = bytearray()
        py = y + 0.5
        for x in range(SIZE):
            px = x + 0.5
            d_body = rounded_box(px, py, centre, centre, half, half, radius)
            body_a = coverage(d_body)
            if body_a <= 0:
                row += b"\0\0\0\0"
                continue
            # Diagonal gradient with a gentle light from the top.
            t = ((px - left) + (py - left)) / (2 * (right - left))
            rgb = mix(TOP_LEFT, BOTTOM_RIGHT, min(1.0, max(0.0, t)))
            light = max(0.0, 1.0 - (py - left) / (0.55 * (right - left))) * 0.10
            rgb = mix(rgb, (255, 255, 255), light)
            # A thin lighter rim just inside the edge gives the tile some depth.
            rim = max(0.0, 1.0 - abs(-d_body - 3.0) / 2.5)
            rgb = mix(rgb, (255, 255, 255), 0.14 * rim)

            def glyph_distance(ox, oy):
                bar_d = rounded_box(px - ox, py - oy, (bar[0] + bar[2]) / 2, (bar[1] + bar[3]) / 2,
                                    (bar[2] - bar[0]) / 2, (bar[3] - bar[1]) / 2, stroke)
                stem_d = rounded_box(px - ox, py - oy, (stem[0] + stem[2]) / 2,
                                     (stem[1] + stem[3]) / 2, (stem[2] - stem[0]) / 2,
                                     (stem[3] - stem[1]) / 2, stroke)
                return min(bar_d, stem_d)

            shadow_a = 0.22 * smooth(glyph_distance(0, (right - left) * 0.018), 14.0)
            rgb, a = over(rgb, 1.0, (10, 20, 60), shadow_a)
            glyph_a = coverage(glyph_distance(0, 0))
            rgb, a = over(rgb, a, GLYPH, glyph_a)
            alpha = a * body_a
            row += bytes((round(rgb[0]), round(rgb[1]), round(rgb[2]), round(alpha * 255)))
        rows.append(bytes(row))
    return rows


def write_png(path, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA, not interlaced
    raw = b"".join(b"\0" + row for row in rows)  # filter type 0 on every row
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", header))
        out.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        out.write(chunk(b"IEND", b""))


def main():
    # Window icon: the visible tile covers pixels 51..460, that is [51, 461) in pixel edges.
    write_png(os.path.join(HERE, "window-icon.png"),
              draw(left=51, right=461, radius=92,
                   bar=(158, 150, 354, 208), stem=(227, 150, 285, 366), stroke=24))
    # Tray icon: small on screen, so a larger tile and a heavier glyph.
    write_png(os.path.join(HERE, "tray-icon.png"),
              draw(left=16, right=496, radius=112,
                   bar=(128, 120, 384, 196), stem=(218, 120, 294, 404), stroke=30))


if __name__ == "__main__":
    main()
