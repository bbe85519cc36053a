#!/usr/bin/env python3
"""Writes hostile skin inputs at full size for long fuzz runs by hand:

    tests/fuzz/hostile_skins.py OUT [SCALE]

OUT/skin_file, OUT/skin_script and OUT/skin_window get a skin file that includes itself,
a script naming another with 50,000 blanks, and windows with a chain of 20,000
overlapping objects and a text box holding 1 MB. The seed corpus holds the same cases at
a hundredth of the size (SCALE 0.01; the name keeps 5,000 blanks, a stack frame each
before), so a replay of every seed and its mutations under the sanitizers stays short.
"""
import os
import sys


def write(folder, name, text):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "w", encoding="utf-8", newline="") as f:
        f.write(text)


def main():
    out = sys.argv[1]
    scale = float(sys.argv[2]) if len(sys.argv) > 2 else 1.0
    n = lambda full: max(1, int(full * scale))
    # The fuzzer's skin is skins/f.xml: "../f.xml" from its folder is the skin itself.
    write(os.path.join(out, "skin_file"), "self_include.txt",
          " " * n(20000) + "<include>../f.xml</include>")
    write(os.path.join(out, "skin_script"), "blank_name",
          'executescript "f' + " " * max(n(50000), 5000) + '2" 1\n')
    write(os.path.join(out, "skin_script"), "fan_out", "executescript f\n" * 10)
    chain = "".join(
        "<object><position><x>%d</x><y>%d</y><width>10</width><height>10</height>"
        "</position></object>" % (i * 5, i % 3) for i in range(n(20000)))
    write(os.path.join(out, "skin_window"), "overlap_chain.txt", chain)
    # A type name of twelve letters is the text box, a value name of one the constant.
    write(os.path.join(out, "skin_window"), "text_box.txt",
          "<object><type>textboxtextb</type><value>c</value><valuespecifier>" +
          "W\u00e9m " * n(1 << 18) + "</valuespecifier><position><x>1</x><y>1</y>"
          "<width>100</width><height>20</height></position></object>")


if __name__ == "__main__":
    main()
