#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_remote: sequences of wall control protocol
frames (4-byte big-endian length, then the type and the payload as Qt 4.6
data streams), valid requests and hostile ones, one theme per file.

    tests/fuzz/make_remote_seeds.py tests/fuzz/corpus/remote
"""
import math
import os
import struct
import sys


def qstring(text):
    data = text.encode("utf-16-be")
    return struct.pack(">I", len(data)) + data


def variant(type_id, value):
    return struct.pack(">IB", type_id, 0) + value


def none():
    return struct.pack(">IB", 0, 1) + b"\xff\xff\xff\xff"


def int_(v):
    return variant(2, struct.pack(">i", v))


def double(v):
    return variant(6, struct.pack(">d", v))


def bool_(v):
    return variant(1, b"\x01" if v else b"\x00")


def size(w, h):
    return variant(21, struct.pack(">ii", w, h))


def point(x, y):
    return variant(26, struct.pack(">dd", x, y))


def color(r, g, b):
    return variant(67, struct.pack(">bHHHHH", 1, 0xFFFF, r * 257, g * 257, b * 257, 0))


def int_list(values):
    return variant(9, struct.pack(">I", len(values)) + b"".join(int_(v) for v in values))


def string(text):
    return variant(10, qstring(text))


def file_blob(name, content, cut=0):
    blob = qstring(name) + struct.pack(">I", len(content)) + content
    if cut:
        blob = blob[:-cut]
    return variant(12, struct.pack(">I", len(blob)) + blob)


def bmp(width, height):
    """A 24-bit BMP whose rows are a grey ramp."""
    row = b"".join(bytes([x * 40 % 256] * 3) for x in range(width))
    row += bytes(-len(row) % 4)
    pixels = row * height
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return header + info + pixels


def frame(type_, payload):
    body = qstring(type_) + payload
    return struct.pack(">i", len(body)) + body


SEEDS = {
    "zoom": [("SCALE_CHANGED", double(1.0)), ("SCALE_CHANGED", double(-3.0)), ("SCALE_CHANGED", double(0.5)),
             ("SCALE_CHANGED", double(math.nan)), ("SCALE_CHANGED", double(1e300)),
             ("ZOOM_IN_AT", point(10, 10)), ("ZOOM_OUT_AT", point(math.inf, 5))],
    "channels": [("RED_CHANGED", int_(2)), ("CYAN_CHANGED", int_(4)), ("GREEN_CHANGED", int_(-1)),
                 ("VIEW_CHAN_CHANGED", color(3, 2, 1)), ("VIEW_CHANNELS_CHANGED", int_list([1, 2, 3, 0, 0, 1])),
                 ("VIEW_CHANNELS_CHANGED", int_list([1, 1, 1, 1, 1]))],
    "enhancement": [("ENHANCEMENT_CHANGED", int_(2)), ("ENHANCEMENT_CHANGED", int_(7)),
                    ("TRIG_DYN_ENHANCE", none()), ("TRIG_SMOOTH_ZOOM", none())],
    "pages": [("PAGE_CHANGED", int_(0)), ("PAGE_CHANGED", int_(1)), ("THUMB_SIZE_CHANGED", size(100, 100)),
              ("THUMB_SIZE_CHANGED", size(0, 5))],
    "positions": [("POSITION_CHANGED", point(10, 10)), ("POSITION_CHANGED", point(math.nan, 1)),
                  ("CURSOR_POSITION", point(1e300, -1e300))],
    "modify": [("TRIG_ROT_RIGHT", none()), ("TRIG_ROT_LEFT", none()), ("TRIG_ROT_180", none()),
               ("TRIG_PROJECT_MAX", none()), ("TRIG_PROJECT_MIN", none())],
    "overlays": [("SHOW_SCALEBAR", bool_(True)), ("SHOW_METADATA", bool_(True)), ("FULL_VIRTUAL_SCR", none()),
                 ("FULL_VIRTUAL_SCR", none()), ("CLOSE_WALL", none())],
    "files": [("IMAGE_FILE", file_blob("../../x.bmp", b"BM" + bytes(60))), ("IMAGE_FILE", file_blob("x.bmp", b"BM")),
              ("IMAGE_FILE", file_blob(".profile", b"echo")), ("IMAGE_FILE", file_blob("cut.bmp", b"BM1234", cut=3)),
              ("LOCAL_FILE_NAME", string("missing.bmp"))],
    # A file, then requests that act on it: they wait until it is loaded.
    "order": [("IMAGE_FILE", file_blob("order.bmp", bmp(8, 6))), ("PAGE_CHANGED", int_(0)),
              ("RED_CHANGED", int_(1)), ("IMAGE_FILE", file_blob("order.bmp", bmp(4, 4))), ("PAGE_CHANGED", int_(2)),
              ("POSITION_CHANGED", point(2, 2)), ("LOCAL_FILE_NAME", string("/dev/shm/order.bmp")),
              ("PAGE_CHANGED", int_(1))],
    # A NUL would cut a name to another one.
    "nulnames": [("IMAGE_FILE", file_blob("a\0b.bmp", bmp(2, 2))), ("IMAGE_FILE", file_blob("dir\0/c.bmp", bmp(2, 2))),
                 ("LOCAL_FILE_NAME", string("wall.bmp\0.png")), ("PAGE_CHANGED", int_(0))],
    # The fuzzed wall takes files up to 1024 bytes: the second is refused by
    # its head, and the input ends there.
    "limits": [("IMAGE_FILE", file_blob("at.bin", bytes(1000))), ("IMAGE_FILE", file_blob("over.bin", bytes(1100))),
               ("PAGE_CHANGED", int_(0))],
}


def file_head(name, content_size):
    """The start of an "IMAGE_FILE" frame whose content never follows."""
    inner = qstring(name) + struct.pack(">I", content_size)
    outer = qstring("IMAGE_FILE") + struct.pack(">IBI", 12, 0, len(inner) + content_size)
    return struct.pack(">I", len(outer) + len(inner) + content_size) + outer + inner


# Inputs that are no sequence of whole frames.
RAW = {
    "bighead": file_head("big.tif", 1 << 30),
    "longrequest": struct.pack(">I", 2 << 20) + qstring("LOCAL_FILE_NAME") + struct.pack(">IBI", 10, 0, (2 << 20) - 43),
}


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, messages in SEEDS.items():
        with open(os.path.join(folder, name + ".bin"), "wb") as out:
            out.write(b"".join(frame(t, p) for t, p in messages))
    for name, data in RAW.items():
        with open(os.path.join(folder, name + ".bin"), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
