#!/usr/bin/env python3
"""Writes the hand-made seed files of the reader fuzzers into tests/fuzz/corpus.

Each seed is a minimal, valid file that opens one path of a reader (strips,
tiles, separate planes, palettes, packed depths, colour conversion, the
private tags that classify the microscopy variants, BigTIFF, every BMP
form, BioRad PIC stacks and RGB pages with notes, Igor waves of several
sample types in both byte orders, NanoScope headers with and without image
data, and DV and MPEG-2 transport streams written by FFmpeg), so that the fuzzer
starts from inputs that get past the headers.
The files are tiny on purpose; the checked-in copies are what the replay
tests read. Run it again after changing it:

    python3 tests/fuzz/make_seeds.py
"""

import os
import shutil
import struct
import subprocess
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")

# TIFF field types.
BYTE, ASCII, SHORT, LONG, RATIONAL = 1, 2, 3, 4, 5
SBYTE, UNDEFINED, SSHORT, SLONG, SRATIONAL, FLOAT, DOUBLE = 6, 7, 8, 9, 10, 11, 12
LONG8 = 16
TYPE_SIZE = {BYTE: 1, ASCII: 1, SHORT: 2, LONG: 4, RATIONAL: 8, SBYTE: 1, UNDEFINED: 1,
             SSHORT: 2, SLONG: 4, SRATIONAL: 8, FLOAT: 4, DOUBLE: 8, LONG8: 8}
TYPE_CODE = {BYTE: "B", ASCII: "B", SHORT: "H", LONG: "I", RATIONAL: "I", SBYTE: "b",
             UNDEFINED: "B", SSHORT: "h", SLONG: "i", SRATIONAL: "i", FLOAT: "f", DOUBLE: "d",
             LONG8: "Q"}


def values_of(kind, value):
    if isinstance(value, (bytes, bytearray)):
        return list(value)
    if isinstance(value, str):
        return list(value.encode("latin-1") + b"\0")
    if isinstance(value, (list, tuple)):
        return list(value)
    return [value]


def pack_values(order, kind, vals):
    code = TYPE_CODE[kind]
    if kind in (RATIONAL, SRATIONAL):
        # Given as (numerator, denominator) pairs flattened.
        return struct.pack(order + code * len(vals), *vals)
    return struct.pack(order + code * len(vals), *vals)


def count_of(kind, vals):
    return len(vals) // 2 if kind in (RATIONAL, SRATIONAL) else len(vals)


def tiff(pages, big_endian=False, bigtiff=False):
    """pages: list of (entries, blocks); entries: {tag: (type, value)} where a
    value may name a block: ("@strips", i) offsets are filled in for strip or
    tile data given in blocks (a list of bytes)."""
    order = ">" if big_endian else "<"
    out = bytearray()
    if bigtiff:
        out += (b"MM" if big_endian else b"II") + struct.pack(order + "HHHQ", 43, 8, 0, 0)
        first_ptr = 8
        inline, count_fmt, entry_size, next_fmt, off_fmt = 8, "Q", 20, "Q", "Q"
    else:
        out += (b"MM" if big_endian else b"II") + struct.pack(order + "HI", 42, 0)
        first_ptr = 4
        inline, count_fmt, entry_size, next_fmt, off_fmt = 4, "I", 12, "I", "I"

    def align():
        if len(out) % 2:
            out.append(0)

    prev_next = first_ptr
    for entries, blocks in pages:
        # Data blocks first, so their offsets are known.
        block_offsets = []
        for block in blocks:
            align()
            block_offsets.append(len(out))
            out.extend(block)
        resolved = {}
        for tag, (kind, value) in entries.items():
            if value == "@offsets":
                vals = block_offsets
            elif value == "@counts":
                vals = [len(b) for b in blocks]
            else:
                vals = values_of(kind, value)
            resolved[tag] = (kind, vals)
        # Out-of-line values.
        payload = {}
        for tag, (kind, vals) in sorted(resolved.items()):
            data = pack_values(order, kind, vals)
            if len(data) > inline:
                align()
                payload[tag] = len(out)
                out.extend(data)
        align()
        ifd = len(out)
        struct.pack_into(order + off_fmt, out, prev_next, ifd)
        out += struct.pack(order + ("Q" if bigtiff else "H"), len(resolved))
        for tag, (kind, vals) in sorted(resolved.items()):
            data = pack_values(order, kind, vals)
            out += struct.pack(order + "HH" + count_fmt, tag, kind, count_of(kind, vals))
            if tag in payload:
                out += struct.pack(order + off_fmt, payload[tag])
            else:
                out += data + b"\0" * (inline - len(data))
        prev_next = len(out)
        out += struct.pack(order + next_fmt, 0)
    return bytes(out)



def tiff_layout(data):
    """Byte order, BigTIFF flag and the offset of the header's first-directory field."""
    order = ">" if data[:2] == b"MM" else "<"
    bigtiff = struct.unpack_from(order + "H", data, 2)[0] == 43
    return order, bigtiff, 8 if bigtiff else 4


def next_field(data, ifd):
    """Where the next-directory offset of the directory at ifd lies."""
    order, bigtiff, _ = tiff_layout(data)
    if bigtiff:
        return ifd + 8 + 20 * struct.unpack_from(order + "Q", data, ifd)[0]
    return ifd + 2 + 12 * struct.unpack_from(order + "H", data, ifd)[0]


def ifd_offsets(data):
    """The directories of a chain that ends, in chain order."""
    order, bigtiff, first = tiff_layout(data)
    fmt = order + ("Q" if bigtiff else "I")
    offsets = []
    at = struct.unpack_from(fmt, data, first)[0]
    while at:
        offsets.append(at)
        at = struct.unpack_from(fmt, data, next_field(data, at))[0]
    return offsets


def with_next(data, ifd, target):
    order, bigtiff, _ = tiff_layout(data)
    out = bytearray(data)
    struct.pack_into(order + ("Q" if bigtiff else "I"), out, next_field(data, ifd), target)
    return bytes(out)


def with_first(data, target):
    order, bigtiff, first = tiff_layout(data)
    out = bytearray(data)
    struct.pack_into(order + ("Q" if bigtiff else "I"), out, first, target)
    return bytes(out)


def psia_header(width, height, size, sample_type):
    h = bytearray(size)
    for i, c in enumerate(b"Topography"):
        h[4 + 2 * i] = c
    struct.pack_into("<ii", h, 100, width, height)
    struct.pack_into("<dd", h, 140, 2.5, 2.5)
    if size >= 352:
        struct.pack_into("<i", h, 348, sample_type)
    return bytes(h)


def fluoview_header(axes):
    h = bytearray(1454)
    for i, (name, size, resolution) in enumerate(axes):
        at = 284 + 100 * i
        h[at:at + len(name)] = name.encode()
        struct.pack_into("<id", h, at + 16, size, 0.0)
        struct.pack_into("<d", h, at + 28, resolution)
        h[at + 36:at + 38] = b"um"
    return bytes(h)


def lsm_with_scan_info():
    block = bytearray(488)
    struct.pack_into("<iii", block, 16, 2, 1, 1)
    struct.pack_into("<ddd", block, 40, 2.5e-7, 2.5e-7, 1e-6)
    block[128:136] = b"LSMBLOCK"
    out = bytearray(tiff([
        page(3, 2, [ramp(6)], extra={34412: (BYTE, bytes(block))}),
        page(2, 1, [ramp(2)], extra={254: (LONG, 1)}),
        page(3, 2, [ramp(6, 2)]),
        page(2, 1, [ramp(2)], extra={254: (LONG, 1)}),
    ]))

    def entry(ident, kind, data=b""):
        return struct.pack("<III", ident, kind, len(data)) + data

    tree = (entry(0x10000000, 0) + entry(0x10000001, 2, b"Temp\0") +
            entry(0x20000000, 0) + entry(0x40000000, 0) + entry(0x60000000, 0) +
            entry(0x70000000, 0) + entry(0x70000014, 2, b"ChS1\0") + entry(0x70000003, 5, b"\0" * 8) +
            entry(0xFFFFFFFF, 0) + entry(0xFFFFFFFF, 0) + entry(0xFFFFFFFF, 0) + entry(0xFFFFFFFF, 0) +
            entry(0x10000009, 4, struct.pack("<i", 10)) + entry(0xFFFFFFFF, 0))
    marker = out.find(b"LSMBLOCK")
    struct.pack_into("<I", out, marker - 4, len(out))
    return bytes(out + tree)

def page(width, height, data_blocks, bits=8, samples=1, photometric=1, extra=None,
         tiled=None, rows_per_strip=None, planar=1, compression=1, sample_format=None,
         offset_type=LONG):
    e = {
        256: (LONG, width),
        257: (LONG, height),
        258: (SHORT, [bits] * samples),
        259: (SHORT, compression),
        262: (SHORT, photometric),
        277: (SHORT, samples),
        284: (SHORT, planar),
    }
    if sample_format is not None:
        e[339] = (SHORT, [sample_format] * samples)
    if tiled:
        e[322] = (LONG, tiled[0])
        e[323] = (LONG, tiled[1])
        e[324] = (offset_type, "@offsets")
        e[325] = (offset_type, "@counts")
    else:
        e[278] = (LONG, rows_per_strip if rows_per_strip else height)
        e[273] = (offset_type, "@offsets")
        e[279] = (offset_type, "@counts")
    if extra:
        e.update(extra)
    return e, data_blocks


def ramp(n, step=1, start=0):
    return bytes((start + i * step) & 0xFF for i in range(n))


def packbits(data):
    out = bytearray()
    for i in range(0, len(data), 128):
        chunk = data[i:i + 128]
        out.append(len(chunk) - 1)
        out += chunk
    return bytes(out)


def tiff_seeds():
    s = {}
    # 8-bit grey, one strip, with the text tags and a resolution.
    s["grey8-texts.tif"] = tiff([page(5, 3, [ramp(15)], extra={
        270: (ASCII, "a page\nname: value"),
        305: (ASCII, "seed writer"),
        306: (ASCII, "2008:03:14 13:05:09"),
        282: (RATIONAL, [72, 1]),
        283: (RATIONAL, [72, 1]),
        296: (SHORT, 2),
    })])
    # Big-endian, two 16-bit pages in strips of two rows, signed.
    p16 = ramp(4 * 3 * 2, 7)
    s["be-int16-2pages.tif"] = tiff([
        page(4, 3, [p16[:16], p16[16:]], bits=16, rows_per_strip=2, sample_format=2),
        page(4, 3, [p16[:16], p16[16:]], bits=16, rows_per_strip=2),
    ], big_endian=True)
    # Contiguous RGB, PackBits.
    s["rgb8-packbits.tif"] = tiff([page(4, 2, [packbits(ramp(24, 11))], samples=3, photometric=2,
                                         compression=32773)])
    # Separate planes, tiled 16 x 16 over 20 x 10: two tiles per plane.
    tiles = [ramp(256, 3, p * 50 + t) for p in range(3) for t in range(2)]
    s["rgb8-tiled-separate.tif"] = tiff([page(20, 10, tiles, samples=3, photometric=2,
                                              tiled=(16, 16), planar=2)])
    # Contiguous tiled 16-bit two-sample page (multi-sample mode).
    s["grey16x2-tiled.tif"] = tiff([page(16, 16, [ramp(16 * 16 * 4, 5)], bits=16, samples=2,
                                         tiled=(16, 16))])
    # 4-bit palette with a colour map of 16 entries per colour.
    cmap = [i * 4096 for i in range(16)] + [65535 - i * 4096 for i in range(16)] + [32768] * 16
    s["palette4.tif"] = tiff([page(6, 2, [ramp(6, 17)], bits=4, photometric=3,
                                   extra={320: (SHORT, cmap)})])
    # 1-bit WhiteIsZero, width 13 (rows end inside a byte).
    s["minwhite1-w13.tif"] = tiff([page(13, 3, [ramp(6, 85)], bits=1, photometric=0)])
    # 12-bit contiguous two samples.
    s["grey12x2.tif"] = tiff([page(3, 2, [ramp(18, 9)], bits=12, samples=2)])
    # 32-bit float and 64-bit float pages.
    s["float32-minwhite.tif"] = tiff([page(2, 2, [struct.pack("<4f", 0.5, -1.0, 3.25, 1e30)],
                                           bits=32, photometric=0, sample_format=3)])
    s["double64.tif"] = tiff([page(2, 1, [struct.pack("<2d", 1.5, -2.0)], bits=64,
                                   sample_format=3)])
    # 2-bit grey and subsampled YCbCr go through the colour conversion.
    s["grey2.tif"] = tiff([page(8, 2, [ramp(4, 0x1B)], bits=2)])
    s["ycbcr22.tif"] = tiff([page(4, 2, [ramp(12, 20)], samples=3, photometric=6,
                                  extra={530: (SHORT, [2, 2])})])
    # The variants' private tags on otherwise plain pages.
    s["stk-uic2.tif"] = tiff([page(2, 2, [ramp(4)], extra={
        33629: (RATIONAL, [1, 1, 0, 0, 0, 0, 2, 1, 0, 0, 0, 0]),
        33628: (LONG, [1, 2, 3, 4]),
    })])
    s["psia-header.tif"] = tiff([page(2, 2, [ramp(4)], extra={
        50432: (LONG, 0x0E031301), 50433: (LONG, 0x01000001),
        50435: (UNDEFINED, ramp(64)), 50436: (ASCII, "comment"),
    })])
    s["fluoview-header.tif"] = tiff([page(2, 2, [ramp(4)], extra={
        34361: (BYTE, ramp(96)), 34362: (BYTE, ramp(16)),
    })])
    s["lsm-4dirs.tif"] = tiff([
        page(3, 2, [ramp(6)], extra={34412: (BYTE, ramp(64))}),
        page(2, 1, [ramp(2)], extra={254: (LONG, 1)}),
        page(3, 2, [ramp(6, 2)]),
        page(2, 1, [ramp(2)], extra={254: (LONG, 1)}),
    ])
    # The variants with blocks their readers parse: PSIA data of both
    # sample types, a two-channel Fluoview stack with dyes and colour
    # tables, an LSM block pointing at a scan-information tree.
    s["psia-data16.tif"] = tiff([page(2, 2, [ramp(4)], extra={
        50434: (BYTE, ramp(24)), 50435: (UNDEFINED, psia_header(4, 3, 276, 0)),
    })])
    s["psia-float.tif"] = tiff([page(2, 2, [ramp(4)], extra={
        50434: (BYTE, struct.pack("<6f", 1, -2, 3.5, 0, 1e-5, 7)),
        50435: (UNDEFINED, psia_header(3, 2, 580, 2)),
    })])
    s["fluoview-2ch.tif"] = tiff([
        page(3, 2, [ramp(6, d + 1)], extra=({
            34361: (BYTE, fluoview_header([("X", 3, 0.5), ("Ch", 2, 0), ("Z", 2, 1.0)])),
            270: (ASCII, "[Acquisition Parameters]\nDate=06-15-2009\nTime=13:05:09\n"
                         "Channel 1 Dye=FITC\n[LUT Ch0]\nRGB 255=0\t255\t0\n"
                         "[LUT Ch1]\nRGB 255=255\t0\t0\n"),
        } if d == 0 else None)) for d in range(4)])
    s["lsm-scaninfo.tif"] = lsm_with_scan_info()
    s["ome-description.tif"] = tiff([page(2, 2, [ramp(4)], extra={
        270: (ASCII, '<OME><Image ID="Image:0"><Pixels DimensionOrder="XYCZT" SizeX="2" '
                     'SizeY="2" SizeC="1" SizeZ="1" SizeT="1" Type="uint8"/></Image></OME>'),
    })])
    s["geo-and-private-types.tif"] = tiff([page(2, 2, [ramp(4)], extra={
        33550: (DOUBLE, [0.5, 0.5, 0.0]),
        34735: (SHORT, [1, 1, 0, 1, 1024, 0, 1, 1]),
        34737: (ASCII, "WGS 84|"),
        34665: (LONG, 0),
        40000: (SRATIONAL, [-1, 3]),
        40001: (SSHORT, [-5, 6, -7]),
        40002: (FLOAT, [1.25, -2.5]),
        40003: (SBYTE, [-1, 2, -3, 4, -5]),
        50288: (ASCII, "3/14/2008 1:05:09.123 PM"),
    })])
    s["qcapture.tif"] = tiff([page(2, 2, [ramp(4)], extra={
        270: (ASCII, "Exposure: 10 ms\nGain: 2\n"),
        305: (ASCII, "QCapture Pro"),
        306: (ASCII, "3/14/2008 1:05:09.123 PM"),
        50288: (ASCII, "QCapture"),
        50296: (LONG, 1),
    })])
    # Regressions: the preview of doubles whose range overflows (samples
    # near both ends) or is denormal (255 over it overflows) made NaN bytes.
    s["preview-double-range-overflow.tif"] = tiff([page(3, 1, [struct.pack("<3d", -1.5e308, 1.5e308, 0.0)],
                                                        bits=64, sample_format=3)])
    s["preview-double-denormal-range.tif"] = tiff([page(2, 1, [struct.pack("<2d", 0.0, 1e-310)],
                                                        bits=64, sample_format=3)])
    # Regression: a 1 x 1 page in 8192 x 8192 tiles made the reader allocate
    # a 384 MiB tile buffer for this file of 160 bytes.
    s["tiny-page-huge-tile.tif"] = tiff([page(1, 1, [ramp(8)], bits=16, samples=3, photometric=2,
                                              tiled=(8192, 8192))])
    # Regressions: strip tables shorter than the layout needs were padded
    # with zeros by libtiff, and the uncompressed strips read from offset 0
    # (the header's bytes as rows): RowsPerStrip lowered from 40 to 3, and a
    # 4-row page in one strip whose height was raised to 256.
    s["strip-table-shorter-than-rows-per-strip.tif"] = tiff([page(
        32, 100, [ramp(32 * 40, 7), ramp(32 * 40, 7, 1), ramp(32 * 20, 7, 2)], rows_per_strip=3)])
    s["height-raised-past-its-strip.tif"] = tiff([page(4, 256, [ramp(16, 5)], rows_per_strip=4,
                                                       extra={270: (ASCII, "d" * 2000)})])
    # Regressions: a few bytes of CCITT data (eight white rows, then the end
    # of the block) claiming 64 x 31,800,000 pixels passed the size checks,
    # and one claiming 5000 rows was read with libtiff filling the rest.
    fax_rows = bytes([0xFF, 0x00, 0x10, 0x01])
    s["fax-tiny-file-huge-page.tif"] = tiff([page(64, 31800000, [fax_rows], bits=1, photometric=0,
                                                  compression=4, rows_per_strip=0xFFFFFFFF)])
    s["fax-data-ends-before-the-page.tif"] = tiff([page(64, 5000, [fax_rows], bits=1, photometric=0,
                                                        compression=4, rows_per_strip=0xFFFFFFFF)])
    # Regression: CCITT data that fail on row 0 of a page of 179 one-bit
    # samples per pixel; libtiff fills the rows in and only warns, and the
    # reader went on to de-interleave 70 million samples of fill (seconds).
    # (A description makes the file large enough for the page it claims.)
    s["fax-fails-on-row-0-of-179-samples.tif"] = tiff([page(196885, 2, [bytes(8)], bits=1, samples=179,
                                                            compression=2, rows_per_strip=2,
                                                            extra={270: (ASCII, "d" * 7200)})])
    # Regressions: a Deflate tile and a Deflate strip whose data decode to
    # more than the chunk holds (a long run crosses its end); libtiff answered
    # the full size having written the chunk only up to that run.
    run_past = zlib.compress(ramp(300, 7) + bytes(512))
    s["deflate-tile-runs-past-its-end.tif"] = tiff([page(16, 16, [run_past], bits=16, compression=8,
                                                         tiled=(16, 16))])
    s["deflate-strip-runs-past-its-end.tif"] = tiff([page(16, 16, [run_past], bits=16, compression=8)])
    # A directory chain of 400 pages alike (the page count comes from one
    # walk of the chain, to its end).
    chain = tiff([page(2, 2, [ramp(4)])])
    last = struct.unpack_from("<I", chain, 4)[0]
    entries = struct.unpack_from("<H", chain, last)[0]
    ifd = chain[last:last + 2 + 12 * entries]
    out = bytearray(chain)
    next_at = last + 2 + 12 * entries
    for k in range(400):
        struct.pack_into("<I", out, next_at, len(out))
        next_at = len(out) + len(ifd)
        out += ifd + struct.pack("<I", 0)
    s["ifd-chain-of-401-pages.tif"] = bytes(out)
    # Chains that go back through the file: a loop to the second of four
    # directories ends the count at four; directories chained last to first
    # are three pages, none seen twice; a BigTIFF whose last directory points
    # to its first.
    four = tiff([page(2, 2, [ramp(4, 1, k)]) for k in range(4)])
    dirs = ifd_offsets(four)
    s["ifd-chain-looping-back.tif"] = with_next(four, dirs[3], dirs[1])
    three = tiff([page(2, 2, [ramp(4, 3, k)]) for k in range(3)])
    dirs = ifd_offsets(three)
    backwards = with_next(with_next(with_next(three, dirs[2], dirs[1]), dirs[1], dirs[0]), dirs[0], 0)
    s["ifd-chain-last-to-first.tif"] = with_first(backwards, dirs[2])
    big = tiff([page(2, 2, [ramp(4, 5, k)], offset_type=LONG8) for k in range(3)], bigtiff=True)
    dirs = ifd_offsets(big)
    s["bigtiff-chain-looping-back.btf"] = with_next(big, dirs[2], dirs[0])
    # Every strip of the second page lies over the header's first-directory
    # offset, which a handle opened at that page reads as its own.
    s["strips-over-the-header.tif"] = tiff([page(2, 2, [ramp(4)]),
                                            page(8, 8, [], rows_per_strip=1,
                                                 extra={273: (LONG, [2] * 8), 279: (LONG, [8] * 8)})])
    # BigTIFF, little- and big-endian.
    s["bigtiff-grey8.btf"] = tiff([page(4, 2, [ramp(8)], offset_type=LONG8)], bigtiff=True)
    s["bigtiff-be-rgb.btf"] = tiff([page(2, 2, [ramp(12, 21)], samples=3, photometric=2,
                                         offset_type=LONG8)], big_endian=True, bigtiff=True)
    return s


def recompressed(source, options):
    """The source TIFF rewritten by tiffcp with the options (compressions the
    script does not encode itself); None when tiffcp is not installed."""
    if not shutil.which("tiffcp"):
        return None
    with tempfile.TemporaryDirectory() as folder:
        src = os.path.join(folder, "in.tif")
        dst = os.path.join(folder, "out.tif")
        with open(src, "wb") as f:
            f.write(source)
        subprocess.run(["tiffcp"] + options + [src, dst], check=True, capture_output=True)
        with open(dst, "rb") as f:
            return f.read()


def with_field(data, tag, value):
    """The little-endian classic TIFF with the single SHORT or LONG value of
    the tag in its first directory replaced."""
    out = bytearray(data)
    ifd = struct.unpack_from("<I", out, 4)[0]
    for i in range(struct.unpack_from("<H", out, ifd)[0]):
        at = ifd + 2 + 12 * i
        entry_tag, kind = struct.unpack_from("<HH", out, at)
        if entry_tag == tag:
            struct.pack_into("<H" if kind == SHORT else "<I", out, at + 8, value)
            return bytes(out)
    raise KeyError(tag)


def compressed_tiff_seeds():
    s = {}
    rgb16 = tiff([page(16, 16, [ramp(16 * 16 * 3, 5)], samples=3, photometric=2)])
    grey = tiff([page(16, 8, [ramp(128, 3)])])
    wide16 = tiff([page(16, 16, [ramp(16 * 16 * 2, 7)], bits=16)])
    rgb32 = tiff([page(32, 32, [ramp(32 * 32 * 3, 5)], samples=3, photometric=2)])
    bilevel = tiff([page(16, 8, [ramp(16, 37)], bits=1)])
    for name, source, options in [
        ("rgb8-jpeg-ycbcr.tif", rgb16, ["-c", "jpeg", "-r", "16"]),
        ("grey8-lzw-predictor.tif", grey, ["-c", "lzw:2", "-r", "4"]),
        ("grey16-zip-tiled.tif", wide16, ["-c", "zip", "-t", "-w", "16", "-l", "16"]),
    ]:
        data = recompressed(source, options)
        if data is not None:
            s[name] = data
    # Regressions: strips and tiles whose data hold a smaller image than the
    # fields describe; libtiff decoded them with part of the chunk unwritten
    # and answered success (JPEG and JBIG with a warning, WebP silently).
    for name, source, options, tag, value in [
        ("jpeg-strip-of-fewer-rows-than-rows-per-strip.tif", rgb32, ["-c", "jpeg", "-r", "16"], 278, 32),
        ("jpeg-strip-narrower-than-the-page.tif", rgb32, ["-c", "jpeg", "-r", "16"], 256, 48),
        ("jpeg-tile-narrower-than-tile-width.tif", rgb32, ["-c", "jpeg", "-t", "-w", "16", "-l", "16"], 322, 32),
        ("jpeg-tile-shorter-than-tile-length.tif", rgb32, ["-c", "jpeg", "-t", "-w", "16", "-l", "16"], 323, 65535),
        ("webp-strip-narrower-than-the-page.tif", rgb32, ["-c", "webp", "-r", "16"], 256, 48),
        ("jbig-strip-narrower-than-the-page.tif", bilevel, ["-c", "jbig"], 256, 24),
    ]:
        data = recompressed(source, options)
        if data is not None:
            s[name] = with_field(data, tag, value)
    return s


def stk(planes, width, height, plane_data, big_endian=False, compression=1, rows_per_strip=None,
        uic1=(), z_distance=(0, 1), description=None):
    """A MetaMorph stack: one directory whose strips hold every plane
    (plane_data: a list of strips per plane, raw or compressed), and the
    UIC1-4 tables as MetaMorph lays them out. uic1: (id, value) with value an
    int (the datum), bytes (a block whose offset is the value) or str (a
    length-prefixed text)."""
    order = ">" if big_endian else "<"
    out = bytearray((b"MM" if big_endian else b"II") + struct.pack(order + "HI", 42, 0))

    def align():
        if len(out) % 2:
            out.append(0)

    def place(data):
        align()
        at = len(out)
        out.extend(data)
        return at

    offsets = []
    counts = []
    for strips in plane_data:
        for strip in strips:
            offsets.append(place(strip))
            counts.append(len(strip))
    if compression == 1:
        # Uncompressed: the table holds the first plane's strips only.
        offsets, counts = offsets[:len(plane_data[0])], counts[:len(plane_data[0])]
    pairs = []
    for ident, value in uic1:
        if isinstance(value, str):
            value = place(struct.pack(order + "I", len(value)) + value.encode("latin-1"))
        elif isinstance(value, list):
            value = place(struct.pack(order + "I" * len(value), *[v & 0xFFFFFFFF for v in value]))
        pairs += [ident, value]
    longs = lambda vals: struct.pack(order + "I" * len(vals), *vals)
    uic2 = []
    for p in range(planes):
        uic2 += [z_distance[0], z_distance[1], 2459809, 49774528 + 1000 * p, 0, 0]
    uic4 = (struct.pack(order + "h", 28) + longs([1, 1, 2, 1] * planes) + struct.pack(order + "h", 5)
            + struct.pack(order + "h", 29) + longs([3, 1, 4, 1] * planes) + struct.pack(order + "h", 0))
    entries = {
        256: (LONG, 1, width), 257: (LONG, 1, height), 258: (SHORT, 1, 16), 259: (SHORT, 1, compression),
        262: (SHORT, 1, 1), 277: (SHORT, 1, 1), 278: (LONG, 1, rows_per_strip or height),
        273: (LONG, len(offsets), place(longs(offsets)) if len(offsets) > 1 else offsets[0]),
        279: (LONG, len(counts), place(longs(counts)) if len(counts) > 1 else counts[0]),
        33628: (LONG, len(pairs) // 2, place(longs(pairs))),
        33629: (RATIONAL, planes, place(longs(uic2))),
        33630: (RATIONAL, planes, place(longs([1, 1] * planes))),
        33631: (LONG, planes, place(uic4)),
    }
    if description is not None:
        text = description.encode("latin-1") + b"\0"
        entries[270] = (ASCII, len(text), place(text))
    align()
    struct.pack_into(order + "I", out, 4, len(out))
    out += struct.pack(order + "H", len(entries))
    for tag, (kind, count, value) in sorted(entries.items()):
        out += struct.pack(order + "HHI", tag, kind, count)
        out += struct.pack(order + "HH", value, 0) if kind == SHORT else struct.pack(order + "I", value)
    out += struct.pack(order + "I", 0)
    return bytes(out)


def stk_seeds():
    s = {}
    uic1 = [(1, 95), (3, 1), (4, [1, 4]), (6, "um"), (7, "seed stack"), (16, [2451544, 45296000]),
            (23, [-1, 1]), (40, [10, 1, 11, 1, 12, 1]), (41, [1, 1, 1]), (42, [9])]
    raw = [[ramp(24, 3, p)] for p in range(3)]
    s["stk-time-le.stk"] = stk(3, 4, 3, raw, uic1=uic1, description="Acquired from seed\r\nExposure: 1 ms")
    # Big-endian Z series.
    s["stk-z-be.stk"] = stk(3, 4, 3, raw, big_endian=True, uic1=uic1, z_distance=(1, 2))
    # PackBits planes in two strips each.
    packed = [[packbits(ramp(16, 5, p)), packbits(ramp(8, 5, p + 16))] for p in range(3)]
    s["stk-packbits.stk"] = stk(3, 4, 3, packed, compression=32773, rows_per_strip=2, uic1=uic1)
    return s


def bmp(width, height, bits, rows, palette=None, info_size=40, colours_used=0, compression=0):
    """rows: the file's rows in file order (already padded)."""
    pal = b""
    if palette is not None:
        for r, g, b in palette:
            pal += bytes([b, g, r]) + (b"" if info_size == 12 else b"\0")
    if info_size == 12:
        info = struct.pack("<IHHHH", 12, width, height, 1, bits)
    else:
        info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, compression,
                           len(rows), 2834, 2834, colours_used, colours_used)
    offset = 14 + len(info) + len(pal)
    data = b"".join(rows)
    head = b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset)
    return head + info + pal + data


def pad(row):
    return row + b"\0" * ((4 - len(row) % 4) % 4)


def bmp_seeds():
    s = {}
    grey = [(i, i, i) for i in range(256)]
    s["rgb24-2x2.bmp"] = bmp(2, 2, 24, [pad(ramp(6, 40)), pad(ramp(6, 40, 7))])
    s["rgba32-3x2.bmp"] = bmp(3, 2, 32, [ramp(12, 21), ramp(12, 21, 3)])
    s["pal8-used5.bmp"] = bmp(3, 2, 8, [pad(bytes([0, 4, 2])), pad(bytes([1, 3, 0]))],
                              palette=grey[:5], colours_used=5)
    s["pal4-16.bmp"] = bmp(5, 2, 4, [pad(ramp(3, 0x35)), pad(ramp(3, 0x53))],
                           palette=[(i * 16, 255 - i * 16, 128) for i in range(16)])
    s["mono1-w13.bmp"] = bmp(13, 2, 1, [pad(b"\xA5\x5A"), pad(b"\x0F\xF0")],
                             palette=[(0, 0, 0), (255, 255, 255)])
    s["topdown-rgb24.bmp"] = bmp(2, -2, 24, [pad(ramp(6, 30)), pad(ramp(6, 30, 9))])
    s["core12-pal8.bmp"] = bmp(2, 2, 8, [pad(bytes([0, 1])), pad(bytes([2, 3]))],
                               palette=grey[:256], info_size=12)
    return s


def manager_seeds():
    # Edge cases of probing: too short for any signature, a TIFF signature
    # and nothing behind it, and bytes no codec claims.
    return {
        "short-3-bytes.bin": b"II*",
        "tiff-magic-only.tif": b"II*\0",
        "unclaimed.bin": bytes(range(64)),
    }


def ffmpeg_output(options, suffix):
    """A file written by FFmpeg's command-line tool with the options; None
    when the tool is not installed."""
    if not shutil.which("ffmpeg"):
        return None
    with tempfile.TemporaryDirectory() as folder:
        dst = os.path.join(folder, "out" + suffix)
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y"] + options + [dst], check=True,
                       capture_output=True)
        with open(dst, "rb") as f:
            return f.read()


def video_probe_seeds():
    # Containers found by their bytes rather than by a signature at byte 0:
    # one DV frame of a flat picture (DV has one frame size: 144,000 bytes at
    # 720 x 576) and MPEG-2 in a transport stream. The format manager's seeds
    # are their first bytes, enough for the probe.
    video = {}
    manager = {}
    dv = ffmpeg_output(["-f", "lavfi", "-i", "color=c=red:size=720x576:rate=25", "-frames:v", "1",
                        "-c:v", "dvvideo", "-pix_fmt", "yuv420p", "-f", "dv"], ".dv")
    ts = ffmpeg_output(["-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-frames:v", "3",
                        "-c:v", "mpeg2video", "-f", "mpegts"], ".ts")
    if dv is not None:
        video["dv-1frame.dv"] = dv
        manager["dv-header-blocks.dv"] = dv[:480]
    if ts is not None:
        video["mpeg2-3frames.ts"] = ts
        manager["ts-three-packets.ts"] = ts[:3 * 188]
    return video, manager


def video_packets(data, suffix):
    """(position, size, key) of the video packets of a file, in the order
    the demuxer gives them; [] when ffprobe is not installed."""
    if not shutil.which("ffprobe"):
        return []
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "in" + suffix)
        with open(path, "wb") as f:
            f.write(data)
        out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                              "packet=size,pos,flags", "-of", "csv=p=0", path],
                             check=True, capture_output=True, text=True).stdout
    return [(int(pos), int(size), "K" in flags) for size, pos, flags in
            (line.split(",") for line in out.split())]


def damage(data, begin, end):
    """The bytes [begin, end) overwritten with the tests' fixed pattern."""
    out = bytearray(data)
    state = 12345
    for i in range(begin, end):
        state = (state * 1103515245 + 12345) & 0xFFFFFFFF
        out[i] = (state >> 16) & 0xFF
    return bytes(out)


def video_fault_seeds():
    # Odd sizes in the layouts whose conversion lost columns or took a
    # neighbour's chroma, and H.264 whose packets before its second key frame
    # are overwritten (the decoder refuses them; the frames after the key
    # frame must still read).
    video = {}
    for name, pix_fmt in (("ffv1-yuv420p-35x37.mkv", "yuv420p"), ("ffv1-yuv410p-35x37.mkv", "yuv410p")):
        data = ffmpeg_output(["-f", "lavfi", "-i", "testsrc=size=35x37:rate=25", "-frames:v", "2",
                              "-c:v", "ffv1", "-pix_fmt", pix_fmt], ".mkv")
        if data is not None:
            video[name] = data
    h264 = ffmpeg_output(["-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-frames:v", "40",
                          "-c:v", "libx264", "-g", "20", "-pix_fmt", "yuv420p"], ".mp4")
    packets = video_packets(h264, ".mp4") if h264 is not None else []
    keys = [i for i, (_, _, key) in enumerate(packets) if key]
    if len(keys) >= 2 and keys[1] >= 6:
        video["h264-damaged-before-second-key-frame.mp4"] = damage(h264, packets[keys[1] - 6][0],
                                                                    packets[keys[1]][0])
    return video


def pic(nx, ny, npic, byte_format, notes=()):
    """notes: (type, text) records after the images; samples count up."""
    head = bytearray(76)
    struct.pack_into("<HHH", head, 0, nx, ny, npic)
    struct.pack_into("<IH", head, 10, 1 if notes else 0, byte_format)
    struct.pack_into("<H", head, 54, 12345)
    count = nx * ny * npic
    if byte_format == 1:
        data = ramp(count, 1, 1)
    else:
        data = struct.pack("<%dH" % count, *[(i * 257) & 0xFFFF for i in range(count)])
    out = bytes(head) + data
    for kind, text in notes:
        record = bytearray(96)
        struct.pack_into("<H", record, 10, kind)
        raw = text.encode("latin-1")[:80]
        record[16:16 + len(raw)] = raw
        out += bytes(record)
    return out


def pic_seeds():
    notes = [(1, "Live Thu Mar 18 15:23:04 1999"),
             (20, "AXIS_2 001 0.000000e+00 1.500000e-01 microns"),
             (20, "AXIS_3 = 1 0.000000e+00 2.500000e-01 microns"),
             (20, "LENS_MAGNIFICATION = 60"),
             (21, "structure")]
    return {
        "z4-16bit-notes.pic": pic(4, 3, 4, 0, notes),
        "rgb2-8bit.pic": pic(3, 2, 2, 1),
        "rgb3-8bit-notes.pic": pic(3, 2, 3, 1, notes[:2]),
    }


def ibw(samples, type_code=2, dims=(2, 2, 0), big_endian=False, note="", points=None):
    """A version 5 wave; complex waves take real and imaginary parts in turn.
    `points` replaces the number of points the header states."""
    order = ">" if big_endian else "<"
    codes = {2: "f", 4: "d", 8: "b", 16: "h", 32: "i", 0x48: "B", 0x50: "H", 0x60: "I"}
    code = codes[type_code & ~1]
    data = struct.pack(order + code * len(samples), *samples)
    if points is None:
        points = len(samples) // 2 if type_code & 1 else len(samples)
    note_bytes = note.encode("latin-1")
    head = bytearray(384)
    struct.pack_into(order + "h", head, 0, 5)
    struct.pack_into(order + "ii", head, 8, 0, len(note_bytes))
    struct.pack_into(order + "ih", head, 64 + 12, points, type_code)
    struct.pack_into(order + "iii", head, 64 + 68, *dims)
    return bytes(head) + data + note_bytes


def ibw_seeds():
    note = "ScanSize: 4e-06\rImagingMode:AC Mode\rDate: Tue, Mar 18, 2008\rTime:3:52:01 PM\r"
    return {
        "float-2x2x3-notes.ibw": ibw([-3.0, -1.0, 1.0, 5.0] * 3, 2, (2, 2, 3), note=note),
        "int16-be.ibw": ibw([-3, -1, 1, 5, 7, 9], 16, (3, 2, 0), big_endian=True),
        "complex-float.ibw": ibw([-3.0, 1.0, -1.0, 2.0, 1.0, 3.0, 5.0, 4.0], 3, note="Date:2021-10-11"),
        "uint32.ibw": ibw([0, 2147483648, 4294967295, 1073741824], 0x60),
        # Headers that promise more than the data: layers, points, a layer.
        "claims-2147483647-layers.ibw": ibw(list(range(16)), 16, (2, 2, 0x7FFFFFFF), note=note),
        "promises-more-points-than-the-file.ibw": ibw([-3.0, -1.0, 1.0, 5.0], 2, (2, 2, 0), points=400),
        "layer-larger-than-data-65536-cubed.ibw": ibw([-3.0, -1.0, 1.0, 5.0], 2, (65536, 65536, 65536)),
    }


def nanoscope(images, first="\\*File list", end_of_text=True):
    """images: (width, height, with data offset, bytes per pixel, unit); the
    samples of each image with an offset follow from byte 4096."""
    lines = [first, "\\Version: 0x05310001", "\\Date: 07:17:13 PM Tue Apr 08 2008",
             "\\*Ciao scan list", "\\Scan size: 1000 nm"]
    offset = 4096
    data = b""
    for index, (width, height, with_offset, bpp, unit) in enumerate(images):
        lines.append("\\*Ciao image list")
        if with_offset:
            lines.append("\\Data offset: %d" % offset)
            samples = struct.pack("<%dh" % (width * height),
                                  *[(i * 4099) % 65536 - 32768 for i in range(width * height)])
            data += samples
            offset += len(samples)
        lines += ["\\Bytes/pixel: %d" % bpp, "\\Samps/line: %d" % width, "\\Number of lines: %d" % height,
                  "\\Scan size: 500 500 %s" % unit, '\\@2:Image Data: S [Image%d] "Image%d"' % (index, index)]
    lines.append("\\*File list end")
    text = "".join(line + "\r\n" for line in lines).encode("latin-1")
    if end_of_text:
        text += b"\x1a"
    return text + b"\0" * (4096 - len(text)) + data


def nanoscope_seeds():
    return {
        "two-images-one-dropped.nan": nanoscope([(4, 3, True, 2, "nm"), (2, 2, False, 2, "nm"),
                                                 (3, 2, True, 2, "~m")]),
        "no-end-of-text.nan": nanoscope([(2, 2, True, 2, "nm")], end_of_text=False),
        "force-no-images.nan": nanoscope([], first="\\*Force file list"),
        "four-bytes-per-pixel.nan": nanoscope([(2, 2, True, 4, "nm")]),
        # The only image's samples lie beyond the file's end: no page reads.
        "only-image-beyond-the-file.nan": nanoscope([(4, 4, True, 2, "nm")])[:4096 + 20],
    }


def ome_document(pixels, more="", image=""):
    return ('<?xml version="1.0"?><OME xmlns="x"><Image ID="Image:0"' + image + '><Pixels'
            + pixels + '><TiffData/></Pixels>' + more + '</Image></OME>').encode()


def ometiff_seeds():
    # The OME-TIFF entry point: a shape byte (directories - 1 in the low four
    # bits, 0x10 three samples per pixel, 0x20 a mismatched directory 1),
    # then the document.
    metadata = ('<CreationDate>2009-05-06T10:11:12</CreationDate>'
                '<Instrument ID="Instrument:0"><Objective Model = "Plan &amp; Apo"/>'
                '<NominalMagnification>63</NominalMagnification></Instrument>'
                '<LightSource ID="LightSource:0"><Laser LaserMedium="Argon" Wavelength="488"/></LightSource>'
                '<LightSource ID="LightSource:1"/>'
                '<LogicalChannel ID="LogicalChannel:0" ExWave="400"><ChannelComponent Index="1"/></LogicalChannel>'
                '<LogicalChannel ID="LogicalChannel:1" Name="GFP &quot;a&quot;" ExWave="488"></LogicalChannel>'
                '<Plane TheZ="1" TheT="0"><StagePosition PositionX="1.5" PositionY="2"/></Plane>'
                '<Plane TheZ="0" TheT="1"/>'
                '<CustomAttributes><OriginalMetadata Name="Lens" Value="40x"/>'
                '<OriginalMetadata Name="a&lt;b" Value="x&#10;y&#x41;"/></CustomAttributes>')
    return {
        "order-xytzc.xml": bytes([11]) + ome_document(
            ' DimensionOrder="XYTZC" SizeC="2" SizeZ="2" SizeT="3"'),
        "metadata.xml": bytes([5]) + ome_document(
            ' SizeC="2" SizeZ="2" SizeT="1" PhysicalSizeX="0.25" TimeIncrement="2"', metadata),
        "rgb-samples.xml": bytes([0x11]) + ome_document(' SizeC="1" SizeT="2"'),
        "mismatched-channel.xml": bytes([0x21]) + ome_document(' SizeC="2"'),
        "image-pixel-size.xml": bytes([0]) + ome_document(' SizeZ = "1" SizeC= "1"', "",
                                                          ' PixelSizeX="0.5" PixelSizeY = "0.5"'),
        "hostile-sizes.xml": bytes([15]) + ome_document(
            ' SizeZ="2147483647" SizeT="2147483647" SizeC="600" DimensionOrder="XYZTC"'),
    }


def qstring(text):
    data = text.encode("utf-16-be")
    return struct.pack(">I", len(data)) + data


def frame_body(kind, payload):
    """A frame body of the wall control protocol: the type string, then a
    variant (type id, null flag, value)."""
    return qstring(kind) + struct.pack(">IB", payload[0], 0) + payload[1]


def png(width, height, grey_rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(b"\0" + bytes(row) for row in grey_rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def frame_seeds():
    # One body per encoding the catalogue uses, and the refusals of the
    # decoder's limits: an image inside a list, an image header beyond the
    # pixel budget, more values than one frame may hold.
    thumb = png(4, 2, [[0, 50, 100, 150], [200, 250, 30, 60]])
    ints = b"".join(struct.pack(">IBi", 2, 0, i) for i in range(6))
    names = b"".join(qstring(n) for n in ["Hide", "DAPI", "GFP"])
    return {
        "scale-changed.bin": frame_body("SCALE_CHANGED", (6, struct.pack(">d", 0.5))),
        "channels-list.bin": frame_body("CHANNELS_LIST", (11, struct.pack(">I", 3) + names)),
        "view-channels.bin": frame_body("VIEW_CHANNELS_CHANGED", (9, struct.pack(">I", 6) + ints)),
        "visible-area.bin": frame_body("VISIBLE_AREA_CHANGED", (20, struct.pack(">dddd", 1, 2, 30, 40))),
        "no-value.bin": frame_body("TRIG_ROT_LEFT", (0, struct.pack(">I", 0xFFFFFFFF))),
        "map.bin": frame_body("T", (8, struct.pack(">I", 1) + qstring("k") + struct.pack(">IBi", 2, 0, 7))),
        "thumbnail.bin": frame_body("THUMBNAIL_CHANGED", (65, struct.pack(">I", 1) + thumb)),
        "image-inside-a-list.bin": frame_body("T", (9, struct.pack(">IIBI", 1, 65, 0, 1) + thumb)),
        "image-beyond-the-pixel-budget.bin": frame_body("T", (70, struct.pack(">I", 1) + png(8192, 8192, [])[:33]
                                                              + png(1, 1, [[0]])[-12:])),
        "list-beyond-the-value-cap.bin": frame_body("T", (9, struct.pack(">I", 16385)
                                                          + struct.pack(">IBB", 1, 0, 1) * 16385)),
        # A text the remote may keep only in part: cuts fall before, inside
        # and after a surrogate pair.
        "metadata-text.bin": frame_body("METADATA_CHANGED", (10, qstring("k: <b>\U0001F600 v\u0301</b>"))),
    }


def write(folder, files):
    path = os.path.join(CORPUS, folder)
    os.makedirs(path, exist_ok=True)
    for name, data in files.items():
        with open(os.path.join(path, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    write("tiff", tiff_seeds())
    write("tiff", compressed_tiff_seeds())
    write("tiff", stk_seeds())
    write("bmp", bmp_seeds())
    write("formatmanager", manager_seeds())
    write("biorad", pic_seeds())
    write("ibw", ibw_seeds())
    write("nanoscope", nanoscope_seeds())
    write("ometiff", ometiff_seeds())
    write("framecodec", frame_seeds())
    video_seeds, probe_seeds = video_probe_seeds()
    write("video", video_seeds)
    write("video", video_fault_seeds())
    write("formatmanager", probe_seeds)
