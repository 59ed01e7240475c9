#!/usr/bin/env python3
"""Whether a zoomed-out rendering shows exactly the tool's pixels: every STEP-th pixel of
every STEP-th row of the whole picture (the tool's PPM, read from standard input as it
streams, so a picture of a gigabyte is never held), starting at the top left, against our
rendering converted to PPM (the display shows, at a zoom of 1/STEP, picture pixel STEP * x
at window pixel x).

  djpeg -pnm X.jpg | sampled_equal.py STEP OURS.ppm

Prints "equal" (exit 0) or where the first difference is and how many bytes differ (exit 1).
"""
import sys


def header(f):
    """(width, height) of a binary PPM (P6, maxval 255), the file left at its first pixel."""
    fields = []
    while len(fields) < 4:
        line = f.readline()
        if not line:
            sys.exit("a PPM header ended early")
        fields += line.split(b"#")[0].split()
    if fields[0] != b"P6" or fields[3] != b"255":
        sys.exit("not a PPM of 8-bit samples")
    return int(fields[1]), int(fields[2])


def main():
    step = int(sys.argv[1])
    tool = sys.stdin.buffer
    width, height = header(tool)
    with open(sys.argv[2], "rb") as f:
        ours_w, ours_h = header(f)
        ours = f.read()
    want_w, want_h = (width + step - 1) // step, (height + step - 1) // step
    if (ours_w, ours_h) != (want_w, want_h):
        print(f"ours is {ours_w} x {ours_h}, the tool's picture sampled every {step} is {want_w} x {want_h}")
        return 1
    row_bytes = width * 3
    line = bytearray(ours_w * 3)
    differ, first = 0, None
    for y in range(height):
        row = tool.read(row_bytes)
        if len(row) != row_bytes:
            print(f"the tool's picture ended at row {y}")
            return 1
        if y % step:
            continue
        for c in range(3):
            line[c::3] = row[c::step * 3]
        at = (y // step) * ours_w * 3
        mine = ours[at:at + len(line)]
        if mine != line:
            bad = sum(1 for a, b in zip(mine, line) if a != b)
            differ += bad
            if first is None:
                x = next(i for i, (a, b) in enumerate(zip(mine, line)) if a != b) // 3
                first = (x, y // step)
    if differ:
        print(f"{differ} bytes differ, the first at window pixel {first[0]},{first[1]}")
        return 1
    print("equal")
    return 0


if __name__ == "__main__":
    sys.exit(main())
