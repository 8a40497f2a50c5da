#!/usr/bin/env python3
"""Writes what an X window shows to a PNG: x_window_png.py WINDOW_ID OUT.png
[X0 Y0 X1 Y1 [MIN_COLOURS]]. With a rectangle (window coordinates) it also
counts the distinct colours inside it and fails (exit 1) when there are fewer
than MIN_COLOURS (default 64): a picture drawn there has many, a placeholder
card a handful. Uses libX11 through ctypes, so the tests need no screenshot
tool; DISPLAY names the server."""
import ctypes
import ctypes.util
import struct
import sys
import zlib


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


def grab(window):
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XGetImage.restype = ctypes.POINTER(XImage)
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                              ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_void_p] * 7
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("cannot open the display")
    root, x, y = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_int()
    w, h, border, depth = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
    if not x11.XGetGeometry(display, window, ctypes.byref(root), ctypes.byref(x), ctypes.byref(y),
                            ctypes.byref(w), ctypes.byref(h), ctypes.byref(border),
                            ctypes.byref(depth)):
        sys.exit("no such window")
    image = x11.XGetImage(display, window, 0, 0, w.value, h.value, 0xFFFFFFFF, 2)  # ZPixmap
    if not image:
        sys.exit("cannot read the window")
    img = image.contents
    if img.bits_per_pixel != 32:
        sys.exit(f"unexpected {img.bits_per_pixel} bits per pixel")
    raw = ctypes.string_at(img.data, img.bytes_per_line * img.height)
    rows = []
    for row in range(img.height):
        line = raw[row * img.bytes_per_line: row * img.bytes_per_line + img.width * 4]
        # Little-endian BGRX to RGB.
        rgb = bytearray(img.width * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = line[2::4], line[1::4], line[0::4]
        rows.append(bytes(rgb))
    return img.width, img.height, rows


def write_png(path, width, height, rows):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" +
                chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(b"".join(b"\0" + r for r in rows))) +
                chunk(b"IEND", b""))


def main():
    width, height, rows = grab(int(sys.argv[1], 0))
    write_png(sys.argv[2], width, height, rows)
    if len(sys.argv) >= 7:
        x0, y0, x1, y1 = (max(0, int(float(v))) for v in sys.argv[3:7])
        least = int(sys.argv[7]) if len(sys.argv) > 7 else 64
        colours = set()
        for row in rows[y0:min(y1, height)]:
            for i in range(x0, min(x1, width)):
                colours.add(row[i * 3:i * 3 + 3])
        print(f"{len(colours)} colours in {x0},{y0} {x1},{y1}")
        sys.exit(0 if len(colours) >= least else 1)


main()
