#!/usr/bin/env python3
"""Draws the program icon from its SVG sources into wu.ico and the hicolor PNGs.

Pure standard library, so it runs on any machine with python3 and gives the same bytes on every run:
    python3 icon/make_icon.py

wu.svg is the icon. wu-16.svg and wu-24.svg are the same picture redrawn on the pixel grid of
those sizes, where the full design's edges would fall between pixels and its waves blur. Only
the SVG subset that these files use is understood (path with absolute M L H V Q C A Z, rect,
circle, solid and linear-gradient fills); anything else is refused rather than drawn wrongly.

The ICO holds uncompressed 32-bit BMP frames only: the Windows build links no PNG decoder.
"""

import math
import re
import struct
import sys
import xml.etree.ElementTree as ET
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent
SVG_NS = "{http://www.w3.org/2000/svg}"
ICO_SIZES = [16, 24, 32, 48, 64, 128, 256]
PNG_SIZES = [16, 32, 48, 64, 128, 256]
# Sizes that have a drawing of their own; every other size is drawn from wu.svg.
PIXEL_DRAWINGS = {16: "wu-16.svg", 24: "wu-24.svg"}
# Line segments per Bezier curve; far finer than a pixel at 256 px.
CURVE_STEPS = 24


# ---------------------------------------------------------------------------------------------
# Colours and paints


def parse_colour(text):
    text = text.strip()
    if not re.fullmatch(r"#[0-9a-fA-F]{6}", text):
        raise ValueError(f"only #rrggbb colours are understood, not {text!r}")
    return tuple(int(text[i : i + 2], 16) / 255.0 for i in (1, 3, 5))


class Solid:
    def __init__(self, rgb):
        self.rgb = rgb

    def colour_at(self, _x, _y):
        return self.rgb, 1.0


class LinearGradient:
    """A userSpaceOnUse gradient: stops along the line (x1,y1)-(x2,y2), padded at both ends."""

    def __init__(self, element):
        if element.get("gradientUnits") != "userSpaceOnUse":
            raise ValueError("gradients must use gradientUnits=userSpaceOnUse")
        self.x1, self.y1, self.x2, self.y2 = (float(element.get(k)) for k in ("x1", "y1", "x2", "y2"))
        self.stops = []
        for stop in element.findall(SVG_NS + "stop"):
            self.stops.append(
                (
                    float(stop.get("offset")),
                    parse_colour(stop.get("stop-color")),
                    float(stop.get("stop-opacity", "1")),
                )
            )
        if len(self.stops) < 2:
            raise ValueError("a gradient needs two stops at least")
        dx, dy = self.x2 - self.x1, self.y2 - self.y1
        self.length_sq = dx * dx + dy * dy

    def colour_at(self, x, y):
        t = ((x - self.x1) * (self.x2 - self.x1) + (y - self.y1) * (self.y2 - self.y1)) / self.length_sq
        stops = self.stops
        if t <= stops[0][0]:
            return stops[0][1], stops[0][2]
        for (o0, c0, a0), (o1, c1, a1) in zip(stops, stops[1:]):
            if t <= o1:
                f = 0.0 if o1 == o0 else (t - o0) / (o1 - o0)
                return tuple(p + (q - p) * f for p, q in zip(c0, c1)), a0 + (a1 - a0) * f
        return stops[-1][1], stops[-1][2]


# ---------------------------------------------------------------------------------------------
# Geometry: every shape becomes closed polygons in the SVG's user units


def arc_points(x0, y0, rx, ry, rotation_deg, large_arc, sweep, x1, y1):
    """Points of an SVG elliptical arc after (x0, y0), by the endpoint-to-centre conversion."""
    if rx == 0 or ry == 0 or (x0, y0) == (x1, y1):
        return [(x1, y1)]
    rx, ry = abs(rx), abs(ry)
    phi = math.radians(rotation_deg)
    cos_p, sin_p = math.cos(phi), math.sin(phi)
    dx, dy = (x0 - x1) / 2, (y0 - y1) / 2
    xp, yp = cos_p * dx + sin_p * dy, -sin_p * dx + cos_p * dy
    scale = (xp * xp) / (rx * rx) + (yp * yp) / (ry * ry)
    if scale > 1:
        rx, ry = rx * math.sqrt(scale), ry * math.sqrt(scale)
    num = rx * rx * ry * ry - rx * rx * yp * yp - ry * ry * xp * xp
    den = rx * rx * yp * yp + ry * ry * xp * xp
    root = math.sqrt(max(0.0, num / den))
    if large_arc == sweep:
        root = -root
    cxp, cyp = root * rx * yp / ry, -root * ry * xp / rx
    cx = cos_p * cxp - sin_p * cyp + (x0 + x1) / 2
    cy = sin_p * cxp + cos_p * cyp + (y0 + y1) / 2

    def angle(ux, uy, vx, vy):
        return math.atan2(ux * vy - uy * vx, ux * vx + uy * vy)

    theta1 = angle(1, 0, (xp - cxp) / rx, (yp - cyp) / ry)
    delta = angle((xp - cxp) / rx, (yp - cyp) / ry, (-xp - cxp) / rx, (-yp - cyp) / ry)
    if not sweep and delta > 0:
        delta -= 2 * math.pi
    elif sweep and delta < 0:
        delta += 2 * math.pi
    steps = max(4, int(abs(delta) / math.radians(2)))
    points = []
    for i in range(1, steps + 1):
        t = theta1 + delta * i / steps
        ex, ey = rx * math.cos(t), ry * math.sin(t)
        points.append((cos_p * ex - sin_p * ey + cx, sin_p * ex + cos_p * ey + cy))
    points[-1] = (x1, y1)
    return points


def path_polygons(d):
    tokens = re.findall(r"[A-Za-z]|-?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?", d)
    polygons, current = [], []
    x = y = 0.0
    i = 0

    def numbers(n):
        nonlocal i
        values = [float(t) for t in tokens[i : i + n]]
        if len(values) != n or any(re.fullmatch(r"[A-Za-z]", t) for t in tokens[i : i + n]):
            raise ValueError(f"path data ends early: {d!r}")
        i += n
        return values

    command = None
    while i < len(tokens):
        if re.fullmatch(r"[A-Za-z]", tokens[i]):
            command = tokens[i]
            i += 1
        if command is None or command not in "MLHVQCAZ":
            raise ValueError(f"only absolute M L H V Q C A Z are understood, not {command!r}")
        if command == "M":
            if len(current) > 2:
                polygons.append(current)
            x, y = numbers(2)
            current = [(x, y)]
            command = "L"  # further pairs after M are line-tos
        elif command == "L":
            x, y = numbers(2)
            current.append((x, y))
        elif command == "H":
            (x,) = numbers(1)
            current.append((x, y))
        elif command == "V":
            (y,) = numbers(1)
            current.append((x, y))
        elif command == "Q":
            qx, qy, ex, ey = numbers(4)
            for s in range(1, CURVE_STEPS + 1):
                t = s / CURVE_STEPS
                u = 1 - t
                current.append(
                    (u * u * x + 2 * u * t * qx + t * t * ex, u * u * y + 2 * u * t * qy + t * t * ey)
                )
            x, y = ex, ey
        elif command == "C":
            ax, ay, bx, by, ex, ey = numbers(6)
            for s in range(1, CURVE_STEPS + 1):
                t = s / CURVE_STEPS
                u = 1 - t
                current.append(
                    (
                        u**3 * x + 3 * u * u * t * ax + 3 * u * t * t * bx + t**3 * ex,
                        u**3 * y + 3 * u * u * t * ay + 3 * u * t * t * by + t**3 * ey,
                    )
                )
            x, y = ex, ey
        elif command == "A":
            rx, ry, rot, large, sweep, ex, ey = numbers(7)
            current.extend(arc_points(x, y, rx, ry, rot, bool(large), bool(sweep), ex, ey))
            x, y = ex, ey
        elif command == "Z":
            if len(current) > 2:
                polygons.append(current)
            x, y = current[0] if current else (x, y)
            current = []
            command = None
    if len(current) > 2:
        polygons.append(current)
    return polygons


def rect_polygons(e):
    x, y = float(e.get("x", "0")), float(e.get("y", "0"))
    w, h = float(e.get("width")), float(e.get("height"))
    r = min(float(e.get("rx", "0")), w / 2, h / 2)
    if r == 0:
        return [[(x, y), (x + w, y), (x + w, y + h), (x, y + h)]]
    d = (
        f"M {x + r} {y} H {x + w - r} A {r} {r} 0 0 1 {x + w} {y + r} V {y + h - r} "
        f"A {r} {r} 0 0 1 {x + w - r} {y + h} H {x + r} A {r} {r} 0 0 1 {x} {y + h - r} "
        f"V {y + r} A {r} {r} 0 0 1 {x + r} {y} Z"
    )
    return path_polygons(d)


def circle_polygons(e):
    cx, cy, r = float(e.get("cx")), float(e.get("cy")), float(e.get("r"))
    steps = 180
    return [[(cx + r * math.cos(2 * math.pi * k / steps), cy + r * math.sin(2 * math.pi * k / steps))
             for k in range(steps)]]


# ---------------------------------------------------------------------------------------------
# The drawing


class Drawing:
    def __init__(self, svg_path):
        root = ET.parse(svg_path).getroot()
        if root.tag != SVG_NS + "svg":
            raise ValueError(f"{svg_path} is not an SVG file")
        view_box = [float(v) for v in root.get("viewBox").split()]
        if view_box[:2] != [0, 0] or view_box[2] != view_box[3]:
            raise ValueError("the viewBox must be square and start at 0 0")
        self.units = view_box[2]
        self.gradients = {}
        self.shapes = []  # (polygons, paint, opacity), bottom first
        self._walk(root)

    def _walk(self, element):
        for child in element:
            tag = child.tag.replace(SVG_NS, "")
            if tag in ("title", "desc", "metadata"):
                continue
            if tag == "defs":
                for g in child:
                    if g.tag != SVG_NS + "linearGradient":
                        raise ValueError(f"unsupported definition {g.tag}")
                    self.gradients[g.get("id")] = LinearGradient(g)
            elif tag == "g":
                if set(child.attrib) - {"id"}:
                    raise ValueError("groups may carry an id only")
                self._walk(child)
            elif tag in ("path", "rect", "circle"):
                if "transform" in child.attrib or "stroke" in child.attrib:
                    raise ValueError("transforms and strokes are not understood; draw outlines as fills")
                if tag == "path":
                    polygons = path_polygons(child.get("d"))
                elif tag == "rect":
                    polygons = rect_polygons(child)
                else:
                    polygons = circle_polygons(child)
                paint = self._paint(child.get("fill", "#000000"))
                self.shapes.append((polygons, paint, float(child.get("opacity", "1"))))
            else:
                raise ValueError(f"unsupported element {tag}")

    def _paint(self, fill):
        match = re.fullmatch(r"url\(#([\w-]+)\)", fill.strip())
        if match:
            return self.gradients[match.group(1)]
        return Solid(parse_colour(fill))

    def render(self, size):
        """Premultiplied RGBA floats, row-major from the top."""
        scale = size / self.units
        image = [0.0] * (size * size * 4)
        for polygons, paint, opacity in self.shapes:
            coverage = rasterize([[(px * scale, py * scale) for px, py in poly] for poly in polygons], size)
            for index, cover in enumerate(coverage):
                if cover <= 0.0:
                    continue
                row, column = divmod(index, size)
                rgb, alpha = paint.colour_at((column + 0.5) / scale, (row + 0.5) / scale)
                a = cover * alpha * opacity
                base = index * 4
                keep = 1.0 - a
                image[base] = rgb[0] * a + image[base] * keep
                image[base + 1] = rgb[1] * a + image[base + 1] * keep
                image[base + 2] = rgb[2] * a + image[base + 2] * keep
                image[base + 3] = a + image[base + 3] * keep
        return image


def rasterize(polygons, size):
    """Exact area coverage per pixel (signed-area accumulation), nonzero-like winding.

    Each edge adds the area it sweeps to an accumulation buffer; a running sum then gives the
    coverage. Holes must wind opposite to their outline.
    """
    width = size + 2
    acc = [0.0] * (width * size + 2)
    for poly in polygons:
        for (ax, ay), (bx, by) in zip(poly, poly[1:] + poly[:1]):
            ax, bx = min(max(ax, 0.0), size), min(max(bx, 0.0), size)
            ay, by = min(max(ay, 0.0), size), min(max(by, 0.0), size)
            draw_edge(acc, width, size, ax, ay, bx, by)
    coverage = [0.0] * (size * size)
    for row in range(size):
        total = 0.0
        base = row * width
        for column in range(size):
            total += acc[base + column]
            coverage[row * size + column] = min(1.0, abs(total))
    return coverage


def draw_edge(acc, width, height, x0, y0, x1, y1):
    if y0 == y1:
        return
    direction = 1.0
    if y0 > y1:
        direction = -1.0
        x0, y0, x1, y1 = x1, y1, x0, y0
    dxdy = (x1 - x0) / (y1 - y0)
    x = x0
    for row in range(int(y0), min(height, math.ceil(y1))):
        start = row * width
        dy = min(row + 1.0, y1) - max(float(row), y0)
        x_next = x + dxdy * dy
        d = dy * direction
        left, right = (x, x_next) if x < x_next else (x_next, x)
        left_floor = math.floor(left)
        li = int(left_floor)
        ri = int(math.ceil(right))
        if ri <= li + 1:
            mid = 0.5 * (x + x_next) - left_floor
            acc[start + li] += d - d * mid
            acc[start + li + 1] += d * mid
        else:
            s = 1.0 / (right - left)
            left_frac = left - left_floor
            a0 = 0.5 * s * (1.0 - left_frac) ** 2
            right_frac = right - ri + 1.0
            am = 0.5 * s * right_frac * right_frac
            acc[start + li] += d * a0
            if ri == li + 2:
                acc[start + li + 1] += d * (1.0 - a0 - am)
            else:
                a1 = s * (1.5 - left_frac)
                acc[start + li + 1] += d * (a1 - a0)
                for column in range(li + 2, ri - 1):
                    acc[start + column] += d * s
                a2 = a1 + (ri - li - 3) * s
                acc[start + ri - 1] += d * (1.0 - a2 - am)
            acc[start + ri] += d * am
        x = x_next


# ---------------------------------------------------------------------------------------------
# Output


def to_rgba8(image):
    """Straight (not premultiplied) 8-bit RGBA rows from the premultiplied floats."""
    out = bytearray(len(image))
    for i in range(0, len(image), 4):
        a = image[i + 3]
        a8 = round(a * 255)
        out[i + 3] = a8
        if a8:
            for k in range(3):
                out[i + k] = min(255, round(image[i + k] / a * 255))
    return bytes(out)


def png_bytes(rgba, size):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    rows = b"".join(b"\x00" + rgba[r * size * 4 : (r + 1) * size * 4] for r in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", header)
        + chunk(b"IDAT", zlib.compress(rows, 9))
        + chunk(b"IEND", b"")
    )


def bmp_frame(rgba, size):
    """BITMAPINFOHEADER, bottom-up BGRA pixels, then the 1-bit AND mask (set where transparent)."""
    pixels = bytearray()
    for row in reversed(range(size)):
        for column in range(size):
            i = (row * size + column) * 4
            pixels += bytes((rgba[i + 2], rgba[i + 1], rgba[i], rgba[i + 3]))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(range(size)):
        line = bytearray(mask_stride)
        for column in range(size):
            if rgba[(row * size + column) * 4 + 3] == 0:
                line[column // 8] |= 0x80 >> (column % 8)
        mask += line
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    return header + bytes(pixels) + bytes(mask)


def ico_bytes(frames):
    """frames: [(size, bmp bytes)] in ascending size."""
    directory = struct.pack("<HHH", 0, 1, len(frames))
    offset = 6 + 16 * len(frames)
    body = b""
    for size, data in frames:
        side = 0 if size >= 256 else size  # 0 means 256 in the directory
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    return directory + body


def main():
    drawings = {}
    images = {}
    for size in sorted(set(ICO_SIZES) | set(PNG_SIZES)):
        source = PIXEL_DRAWINGS.get(size, "wu.svg")
        if source not in drawings:
            drawings[source] = Drawing(HERE / source)
        images[size] = to_rgba8(drawings[source].render(size))
    (HERE / "wu.ico").write_bytes(ico_bytes([(s, bmp_frame(images[s], s)) for s in ICO_SIZES]))
    for size in PNG_SIZES:
        target = HERE / "hicolor" / f"{size}x{size}" / "porvane.png"
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(png_bytes(images[size], size))
    print(f"wrote {HERE / 'wu.ico'} and {len(PNG_SIZES)} PNGs", file=sys.stderr)


if __name__ == "__main__":
    main()
