#!/usr/bin/env python3
"""Writes the seed frame streams of the remote's fuzz entry point into
tests/fuzz/corpus/jxremote.

Each seed is what a wall could send a remote: wall control protocol frames
one after another (a signed 32-bit big-endian length, the type as a
data-stream string and the payload as a data-stream variant, stream version
12). One holds the image state a wall sends and its answer to the thumbnail
size; the others hold the messages the remote must drop (indices outside its
choosers, pages outside the image, sizes, scales and areas that are negative
or not finite, a thumbnail larger than asked for, lists too long), pixel
sizes at the ends of what a double holds, for the scale bar, metadata that
names local files, texts longer than their place or made of objects and
format characters, metadata longer than the remote keeps and a report longer
than a wall sends. Run it again after changing it:

    python3 tests/fuzz/make_jxremote_seeds.py
"""

import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "jxremote")

INVALID, BOOL, INT, DOUBLE, STRING, STRINGLIST, RECTF, SIZE, POINTF, PIXMAP = (
    0, 1, 2, 6, 10, 11, 20, 21, 26, 65)
NAN = float("nan")
INF = float("inf")


def qstring(text):
    data = text.encode("utf-16-be")
    return struct.pack(">I", len(data)) + data


def png(width, height):
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    # Filter byte 0, then one orange pixel after another.
    rows = b"".join(b"\0" + b"\x80\x40\x20" * width for _ in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def variant(kind, value=None):
    head = struct.pack(">IB", kind, 0)
    if kind == INVALID:
        # A null string follows the invalid id at this stream version.
        return struct.pack(">IBI", INVALID, 1, 0xFFFFFFFF)
    if kind == BOOL:
        return head + struct.pack(">B", 1 if value else 0)
    if kind == INT:
        return head + struct.pack(">i", value)
    if kind == DOUBLE:
        return head + struct.pack(">d", value)
    if kind == STRING:
        return head + qstring(value)
    if kind == STRINGLIST:
        return head + struct.pack(">I", len(value)) + b"".join(qstring(s) for s in value)
    if kind == RECTF:
        return head + struct.pack(">dddd", *value)
    if kind == SIZE:
        return head + struct.pack(">ii", *value)
    if kind == POINTF:
        return head + struct.pack(">dd", *value)
    if kind == PIXMAP:
        return head + struct.pack(">i", 1) + png(*value)
    raise ValueError(kind)


def frame(type_name, kind=INVALID, value=None):
    body = qstring(type_name) + variant(kind, value)
    return struct.pack(">i", len(body)) + body


CHANNELS = ["Hide", "Red", "Green", "Blue"]
ENHANCEMENTS = ["None", "Stretch by Min/Max", "Equalize"]

BURST = [
    frame("CHANNELS_LIST", STRINGLIST, CHANNELS),
    frame("RED_CHANGED", INT, 1),
    frame("GREEN_CHANGED", INT, 2),
    frame("BLUE_CHANGED", INT, 3),
    frame("ENHANCEMENT_LIST", STRINGLIST, ENHANCEMENTS),
    frame("ENHANCEMENT_CHANGED", INT, 1),
    frame("METADATA_CHANGED", STRING, "<b>format</b>: BMP<br><b>image_num_x</b>: 451"),
    frame("NUM_PAGES_CHANGED", INT, 3),
    frame("IMAGE_SIZE", SIZE, (451, 300)),
    frame("IMAGE_INFO_TEXT", STRING, "451 x 300, 3 channels, 8 bits"),
    frame("PHYS_PIXEL_SIZE_X", DOUBLE, 0.5),
    frame("PHYS_PIXEL_SIZE_UNIT", STRING, "um"),
]
ANSWER = [
    frame("THUMBNAIL_CHANGED", PIXMAP, (45, 30)),
    frame("VISIBLE_AREA_CHANGED", RECTF, (100.0, 50.0, 200.0, 120.0)),
    frame("SCALE_CHANGED", DOUBLE, 0.5),
    frame("PAGE_CHANGED", INT, 2),
    frame("SHOW_SMOOTH_ZOOM", BOOL, True),
]

MIXED = "A\u0627\u4e00\u0915\u0e01\u05d0\u0410\U0001f600\u13a0\u1780"
FORMAT = "\ufffc\ufff9\ufffb\u202e\u2066\u061c\u180e\u00ad\U000e0001\u200d\u200c"


def head_only(type_name, length, text):
    """The prefix and the first bytes of a string frame claiming `length`
    (the text's count must come out even)."""
    start = qstring(type_name) + struct.pack(">IB", STRING, 0)
    count = length - len(start) - 4
    return struct.pack(">i", length) + start + struct.pack(">I", count) + text.encode("utf-16-be")


SEEDS = {
    "burst-and-thumbnail.frames": BURST + ANSWER,
    "operation.frames": BURST + [
        frame("OPERATION_START", STRING, "Processing..."),
        frame("OPERATION_PROGRESS", INT, 50),
        frame("OPERATION_PROGRESS", INT, 2147483647),
        frame("OPERATION_END"),
        frame("OPERATION_END"),
    ],
    "indices-outside.frames": BURST + [
        frame("RED_CHANGED", INT, 4),
        frame("CYAN_CHANGED", INT, -1),
        frame("ENHANCEMENT_CHANGED", INT, 3),
        frame("PAGE_CHANGED", INT, 3),
        frame("PAGE_CHANGED", INT, 2147483647),
        frame("NUM_PAGES_CHANGED", INT, -1),
        frame("NUM_PAGES_CHANGED", INT, 0),
        frame("PAGE_CHANGED", INT, 0),
    ],
    "sizes-not-finite.frames": BURST + [
        frame("IMAGE_SIZE", SIZE, (-1, 5)),
        frame("IMAGE_SIZE", SIZE, (0, 0)),
        frame("SCALE_CHANGED", DOUBLE, 0.0),
        frame("SCALE_CHANGED", DOUBLE, NAN),
        frame("SCALE_CHANGED", DOUBLE, 5e-324),
        frame("VISIBLE_AREA_CHANGED", RECTF, (NAN, 0.0, INF, 1.0)),
        frame("PHYS_PIXEL_SIZE_X", DOUBLE, INF),
        frame("PHYS_PIXEL_SIZE_X", DOUBLE, -1.0),
        frame("THUMBNAIL_CHANGED", PIXMAP, (45, 30)),
    ],
    "scale-bar-extreme-pixel-sizes.frames": BURST + [
        frame("THUMBNAIL_CHANGED", PIXMAP, (45, 30)),
        frame("PHYS_PIXEL_SIZE_X", DOUBLE, 1e-300),
        frame("THUMBNAIL_CHANGED", PIXMAP, (45, 30)),
        frame("PHYS_PIXEL_SIZE_X", DOUBLE, 1.7e308),
        frame("PHYS_PIXEL_SIZE_UNIT", STRING, "km"),
        frame("THUMBNAIL_CHANGED", PIXMAP, (45, 30)),
        frame("PHYS_PIXEL_SIZE_X", DOUBLE, 5e-324),
        frame("PHYS_PIXEL_SIZE_UNIT", STRING, "furlong"),
        frame("IMAGE_SIZE", SIZE, (2147483647, 1)),
        frame("THUMBNAIL_CHANGED", PIXMAP, (45, 30)),
    ],
    "area-beyond-double-range.frames": BURST + [
        frame("IMAGE_SIZE", SIZE, (10, 10)),
        frame("THUMBNAIL_CHANGED", PIXMAP, (45, 30)),
        frame("VISIBLE_AREA_CHANGED", RECTF, (-1e308, -1e308, 1.7e308, 1.7e308)),
        frame("VISIBLE_AREA_CHANGED", RECTF, (1e300, 1e300, 1e300, 1e300)),
    ],
    "thumbnail-larger-than-asked.frames": BURST + [
        frame("THUMBNAIL_CHANGED", PIXMAP, (3000, 2)),
    ],
    # The wall hides colours and shows them again: the visibility boxes
    # follow, then a shorter list leaves an index outside it.
    "channels-hidden-by-the-wall.frames": BURST + [
        frame("BLUE_CHANGED", INT, 0),
        frame("RED_CHANGED", INT, 0),
        frame("RED_CHANGED", INT, 0),
        frame("YELLOW_CHANGED", INT, 2),
        frame("BLUE_CHANGED", INT, 3),
        frame("CHANNELS_LIST", STRINGLIST, ["Hide", "Luminance"]),
        frame("BLUE_CHANGED", INT, 3),
        frame("GREEN_CHANGED", INT, 0),
    ],
    "lists-too-long.frames": [
        frame("CHANNELS_LIST", STRINGLIST, ["Hide"] + ["c"] * 513),
        frame("CHANNELS_LIST", STRINGLIST, ["Hide", "n" * 1025]),
        frame("ENHANCEMENT_LIST", STRINGLIST, ["e"] * 65),
        frame("RED_CHANGED", INT, 1),
    ],
    "metadata-names-files.frames": BURST + [
        frame("METADATA_CHANGED", STRING,
              '<link rel="stylesheet" href="/nonexistent.css"><img src="/nonexistent.png">'
              '<img src="file:///nonexistent.png"><p style="background-image: url(/x.png)">x</p>'),
        frame("IMAGE_INFO_TEXT", STRING, '<img src="/nonexistent.png">'),
    ],
    "texts-beyond-their-place.frames": BURST + [
        frame("IMAGE_INFO_TEXT", STRING, MIXED * 300),
        frame("PHYS_PIXEL_SIZE_UNIT", STRING, "\u00b5" * 17),
        frame("PHYS_PIXEL_SIZE_UNIT", STRING, "e" + "\u0301" * 40),
        frame("IMAGE_INFO_TEXT", STRING, "8 bit" + FORMAT * 20 + "\n\u2028s"),
        frame("THUMBNAIL_CHANGED", PIXMAP, (45, 30)),
    ],
    "metadata-of-objects.frames": BURST + [
        frame("METADATA_CHANGED", STRING, "\ufffc" * 2048 + "k: <b>" + FORMAT * 50 + "</b>"),
    ],
    "metadata-kept-in-part.frames": BURST + [
        frame("METADATA_CHANGED", STRING, "k: <b>" + "v" * 6000 + "</b>"),
        frame("IMAGE_INFO_TEXT", STRING, "after the long metadata"),
    ],
    "report-longer-than-a-wall-sends.frames": BURST + [
        head_only("IMAGE_INFO_TEXT", (1 << 30) + 1, "x" * 16),
    ],
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, frames in SEEDS.items():
        with open(os.path.join(OUT, name), "wb") as out:
            out.write(b"".join(frames))


if __name__ == "__main__":
    main()
