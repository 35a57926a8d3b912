#!/usr/bin/env python3
"""Renders the splash program's default picture, a 720x576 test card, as a
binary PPM on standard output:

    tools/make_testcard.py | cjpeg -quality 90 -sample 1x1 -baseline > splash/testcard.jpg

Colour bars across the top, grey and colour ramps, a zone plate and fine
line gratings for detail, a frame and a centre cross."""
import math
import sys

W, H = 720, 576
BARS = [(235, 235, 235), (235, 235, 16), (16, 235, 235), (16, 235, 16),
        (235, 16, 235), (235, 16, 16), (16, 16, 235), (16, 16, 16)]


def pixel(x, y):
    if x < 4 or y < 4 or x >= W - 4 or y >= H - 4:
        return (255, 255, 255)
    if abs(x - W // 2) < 2 and abs(y - H // 2) < 40 or abs(y - H // 2) < 2 and abs(x - W // 2) < 40:
        return (255, 255, 255)
    if y < 200:
        return BARS[x * len(BARS) // W]
    if y < 250:
        v = x * 255 // (W - 1)
        return (v, v, v)
    if y < 300:
        t = x / (W - 1)
        return (int(255 * t), int(255 * (1 - abs(2 * t - 1))), int(255 * (1 - t)))
    if y < 460:
        # Zone plate on the left, line gratings of 1 to 4 pixels on the right.
        if x < 360:
            cx, cy = 180, 380
            r2 = (x - cx) ** 2 + (y - cy) ** 2
            v = int(127.5 + 127.5 * math.cos(r2 * math.pi / 320))
            return (v, v, v)
        period = 1 + (x - 360) * 4 // 360
        on = ((x - 360) // period) % 2 == 0
        return (255, 255, 255) if on else (0, 0, 0)
    # Skin-tone, sky and foliage patches with a soft vertical ramp.
    patches = [(194, 150, 130), (98, 122, 157), (87, 108, 67), (214, 126, 44), (80, 91, 166), (193, 90, 99)]
    r, g, b = patches[x * len(patches) // W]
    f = 0.75 + 0.25 * (y - 460) / (H - 460)
    return (int(r * f), int(g * f), int(b * f))


def main():
    out = sys.stdout.buffer
    out.write(b"P6\n%d %d\n255\n" % (W, H))
    for y in range(H):
        out.write(bytes(c for x in range(W) for c in pixel(x, y)))


if __name__ == "__main__":
    main()
