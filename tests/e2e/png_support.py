"""PNG screenshots read back: 8-bit RGB or RGBA, not interlaced, as chromium writes them."""

import struct
import zlib


def png_decode(data):
    """(width, height, rows): each row a list of (r, g, b)."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
    assert depth == 8 and interlace == 0 and colour in (2, 6), (depth, colour, interlace)
    n = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * n
    prev = bytearray(stride)
    rows = []
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        if kind == 2:
            line = bytearray((v + u) & 255 for v, u in zip(line, prev))
        elif kind in (1, 3, 4):
            for x in range(stride):
                a = line[x - n] if x >= n else 0
                b = prev[x]
                if kind == 1:
                    guess = a
                elif kind == 3:
                    guess = (a + b) // 2
                else:
                    c = prev[x - n] if x >= n else 0
                    p = a + b - c
                    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                    guess = a if pa <= pb and pa <= pc else b if pb <= pc else c
                line[x] = (line[x] + guess) & 255
        rows.append(list(zip(line[0::n], line[1::n], line[2::n])))
        prev = line
    return width, height, rows


def png_colours(data):
    """(width, height, the set of (r, g, b) colours)."""
    width, height, rows = png_decode(data)
    return width, height, {p for row in rows for p in row}
