#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_metadataview into
tests/fuzz/corpus/metadataview: metadata HTML in UTF-8, one theme per file.

One is shaped as the wall writes its metadata (key lines, the Custom
heading, the preformatted heap); the others are the messages that once froze
the remote or made it read a file (nested tables, a huge cell padding, huge
images, text without a break opportunity, a style sheet @import and an image
naming one file) characters that are no text (objects, format characters), graphemes of
thousands of characters and mixed scripts, and the reader's own edges (references, comments, raw text
without its end tag, separators, line ends in preformatted text). Run it
again after changing it:

    python3 tests/fuzz/make_metadataview_seeds.py
"""

import os

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "metadataview")

WALL = ("file_name: <b>a.tif</b><br />format: <b>TIFF</b><br />image_num_x: <b>64</b>"
        "<h3>Custom</h3>custom/Image Description: <b>Exposure 1: 12.5 ms\nExposure 2: &lt;n/a&gt;</b><br>"
        "custom/Software: <b></b><br><h3>heap</h3><pre>\n[Directory 0]\n  256  =  64\n\n  270  =  x\n</pre>")

SEEDS = {
    "wall-sections.html": WALL,
    "nested-tables-30.html": "<table><tr><td>" * 30 + "x" + "</td></tr></table>" * 30,
    "cellpadding.html": '<table cellpadding="2147483647"><tr><td>y</td></tr></table>',
    "huge-images.html": "<img width=30000 height=30000>" * 200,
    "import-and-img.html": "<style>@import url(/etc/shadow);</style><img src=\"/etc/shadow\">",
    "unbroken-8k.html": "A" * 8192,
    "blanks-at-soft-length.html": ("w" * 700 + " ") * 12,
    "references.html": "&#65;&#x1F600;&#0;&#xD800;&#99999999999;&amp&nbsp;&lt;&unknown;&#;&#x;",
    "sizes-and-headings.html": '<font size="7" style="font-size:2147483647px"><h1><h6><h3>deep</h1>z</font></h6>',
    "unclosed-comment.html": "a<!-- b <b>c</b>",
    "unclosed-style.html": "a<style>b { } <b>c</b>",
    "unclosed-tag-quote.html": 'a<span title="b>c</span>d',
    "separators.html": "a\u2029b\u2028c\ufdd0d\ufdd1e\u0001f",
    "pre-line-ends.html": "<pre>\r\na\r\n\rb\n\n</pre>c<pre>\n</pre><pre>d",
    "many-lines.html": "<br>" * 1000,
    "runs.html": "<b>x</b><i>y</i>" * 500,
    "objects.html": "\ufffc" * 8192,
    "format-characters.html": ("a\ufffc\ufff9b\ufffbc\u202ed\u2066e\u061cf\u180eg\u00ad\U000e0001"
                               "\U0001d173h\u200di\u200cj\u0085k") * 64,
    "references-to-objects.html": "&#xFFFC;&#65532;&#8294;&#x61C;&#xE0001;&#x200D;x" * 64,
    "long-graphemes.html": ("a" + "\u0301" * 2000 + " k" + "\u17b4" * 2000 + " " + "\u1100" * 500 + "\uac00"
                            + "\u11a8" * 500 + " \uff71" + "\uff9e" * 100 + " \u0e01" + "\u0e33" * 100
                            + " " + "\u0d4e" * 100 + " " + "\U0001f600\u200d" * 100 + "&#x301;" * 40),
    "mixed-scripts.html": "A\u0627\u4e00\u0915\u0e01\u05d0\u0410\U0001f600\u13a0\u1780 " * 400,
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, html in SEEDS.items():
        with open(os.path.join(OUT, name), "wb") as out:
            out.write(html.encode("utf-8", "surrogatepass"))


if __name__ == "__main__":
    main()
