#!/usr/bin/env python3
"""Draws the monitor page's two level-button pictures (a loudspeaker
without and with sound waves), 36 x 36, in a light-desktop and a
dark-desktop colour, and writes them as PNG files and as the C++ byte
arrays the page compiles in (level_button_images.inc)."""
import math
import os
import struct
import zlib

SIZE = 36
HERE = os.path.dirname(os.path.abspath(__file__))


def inside_speaker(x, y):
    # The magnet: a box on the left; the cone: a trapezoid opening right.
    if 6 <= x <= 11 and 13 <= y <= 22:
        return True
    if 11 <= x <= 19:
        half = 4.5 + (x - 11) * (8.5 / 8.0)
        return abs(y - 17.5) <= half
    return False


def on_wave(x, y):
    dx, dy = x - 18.0, y - 17.5
    r = math.hypot(dx, dy)
    if dx <= 2 or abs(math.degrees(math.atan2(dy, dx))) > 50:
        return False
    return any(abs(r - radius) <= 1.1 for radius in (6.5, 11.0, 15.5))


def draw(loud, colour):
    rows = []
    for y in range(SIZE):
        row = bytearray([0])  # filter type: none
        for x in range(SIZE):
            lit = inside_speaker(x, y) or (loud and on_wave(x, y))
            row += bytes(colour) + bytes([255 if lit else 0])
        rows.append(bytes(row))
    return rows


def png(rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) +
            chunk(b"IEND", b""))


def main():
    pictures = [
        ("level_min_light", False, (48, 48, 48)),
        ("level_max_light", True, (48, 48, 48)),
        ("level_min_dark", False, (224, 224, 224)),
        ("level_max_dark", True, (224, 224, 224)),
    ]
    lines = ["// Made by draw_level_buttons.py: the level buttons' PNG pictures.\n"]
    for name, loud, colour in pictures:
        data = png(draw(loud, colour))
        with open(os.path.join(HERE, name + ".png"), "wb") as f:
            f.write(data)
        lines.append("inline constexpr unsigned char k_%s_png[] = {\n" % name)
        for i in range(0, len(data), 16):
            lines.append("    " + ", ".join("0x%02x" % b for b in data[i:i + 16]) + ",\n")
        lines.append("};\n")
    with open(os.path.join(HERE, "level_button_images.inc"), "w") as f:
        f.writelines(lines)


if __name__ == "__main__":
    main()
