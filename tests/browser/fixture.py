"""The folders the browser suite serves: one large fixture for the checks, and a small, realistic
one for the screenshots in docs/."""
import os
import struct
import subprocess
import zlib

# Every entry's modification time is fixed, so that orders by time are known in advance.
BASE_TIME_S = 1_700_000_000

LONG_NAME = ("a_very_long_file_name_without_any_spaces_that_must_wrap_inside_its_row_" * 3)[:196] + ".txt"
HOSTILE_NAMES = ['<img src=x onerror=alert(1)>.png', '"\'><script>alert(2).txt']
HOSTILE_FOLDER = '"><svg onload=alert(3)>'
NON_ASCII_NAMES = ["Café, 東京.txt", "ÉCOLE Ünïcode.md", "Straße.pdf", "ΣΗΜΕΙΏΣΕΙΣ.txt"]
TEXT_CONTENT = "Café, 東京\n"
NESTED = ["Photos 2024", "Été"]
EXTENSIONS = [".txt", ".jpg", ".mp4", ".mp3", ".zip", ".bin", ".md", ".png"]
ENTRY_COUNT = 10_000
FOLDER_COUNT = 40


def _touch(path, size, mtime, content=b""):
    with open(path, "wb") as file:
        file.write(content)
        if size > len(content):
            file.truncate(size)
    os.utime(path, (mtime, mtime))


def make_large(root):
    """10,000 entries in `root`: folders, files of every kind, sizes and times with many ties,
    non-ASCII, hostile and very long names, and a nested path for the breadcrumbs. Returns
    {name: (is_folder, size, mtime)} of the root's entries."""
    os.makedirs(root, exist_ok=True)
    entries = {}
    for i in range(FOLDER_COUNT - 2):
        name = f"folder {i + 1}"
        os.mkdir(os.path.join(root, name))
        entries[name] = (True, 0, BASE_TIME_S + (i % 7) * 86_400)
    for name in (NESTED[0], HOSTILE_FOLDER):
        os.mkdir(os.path.join(root, name))
        entries[name] = (True, 0, BASE_TIME_S)
    nested = os.path.join(root, *NESTED)
    os.makedirs(nested)
    _touch(os.path.join(nested, "plage.jpg"), 2_000_000, BASE_TIME_S)
    _touch(os.path.join(root, HOSTILE_FOLDER, "inside.txt"), 10, BASE_TIME_S)

    special = [LONG_NAME, *HOSTILE_NAMES, *NON_ASCII_NAMES, "track 2.mp3", "track 10.mp3"]
    files = special + [f"file {i}{EXTENSIONS[i % len(EXTENSIONS)]}"
                       for i in range(ENTRY_COUNT - FOLDER_COUNT - len(special))]
    for i, name in enumerate(files):
        content = TEXT_CONTENT.encode() if name == NON_ASCII_NAMES[0] else b""
        # Sizes and times repeat, so that ties are broken by name.
        size = len(content) or (i % 97) * 1_000 + (i % 3)
        mtime = BASE_TIME_S + (i % 89) * 3_600
        _touch(os.path.join(root, name), size, mtime, content)
        entries[name] = (False, size, mtime)
    for name in [*NESTED[:1], HOSTILE_FOLDER]:
        os.utime(os.path.join(root, name), (BASE_TIME_S, BASE_TIME_S))
    for i in range(FOLDER_COUNT - 2):
        mtime = BASE_TIME_S + (i % 7) * 86_400
        os.utime(os.path.join(root, f"folder {i + 1}"), (mtime, mtime))
    return entries


DEMO = [
    ("Photos", True, 0, 3),
    ("Videos", True, 0, 9),
    ("Music for the drive", True, 0, 30),
    ("Beach at sunset.jpg", False, 4_812_000, 1),
    ("Café menu.pdf", False, 386_000, 2),
    ("Kids on the pier.mp4", False, 241_500_000, 1),
    ("Road trip playlist.mp3", False, 9_300_000, 5),
    ("Packing list.txt", False, 2_100, 6),
    ("Receipts and tickets, July.zip", False, 18_700_000, 4),
    ("Route map, day 3 (Lisbon to Porto via the coast road).png", False, 1_250_000, 7),
    ("IMG_20240714_183502_HDR_panorama_full_resolution.jpg", False, 12_400_000, 1),
    ("Notes.md", False, 5_400, 0),
    ("Ferry timetable.csv", False, 13_800, 8),
    ("Camera settings backup.bin", False, 64_000, 40),
]


# Simple scenes drawn by ImageMagick, for the grid's screenshots: (name, size, drawing).
DEMO_PHOTOS = [
    ("Sunset over the bay.jpg", "1600x1200", ["gradient:#ff9a3c-#6a2c70", "-fill", "#ffd68a",
                                               "-draw", "circle 800,760 800,640", "-fill", "#23304f",
                                               "-draw", "rectangle 0,780 1600,1200"]),
    ("Mountain lake.jpg", "1600x1200", ["gradient:#8ec5ff-#f4f8ff", "-fill", "#6d7b8c",
                                         "-draw", "polygon 0,800 420,300 760,720 1100,240 1600,800",
                                         "-fill", "#2f6f9f", "-draw", "rectangle 0,800 1600,1200"]),
    ("Lanterns at night.jpg", "1600x1200", ["xc:#141a33", "-fill", "#ffb347", "-draw", "circle 400,400 400,300",
                                             "-fill", "#ff6f61", "-draw", "circle 900,600 900,480",
                                             "-fill", "#ffd166", "-draw", "circle 1250,350 1250,270",
                                             "-blur", "0x18"]),
    ("Green hills.jpg", "1600x1200", ["gradient:#bfe3ff-#ffffff", "-fill", "#7cb342",
                                       "-draw", "ellipse 400,1150 900,500 0,360", "-fill", "#558b2f",
                                       "-draw", "ellipse 1300,1200 800,450 0,360"]),
    ("Portrait of Ana.jpg", "900x1200", ["gradient:#f6d5c3-#9c6b98", "-fill", "#5b3a29",
                                          "-draw", "ellipse 450,520 190,240 0,360", "-fill", "#f1c6a8",
                                          "-draw", "ellipse 450,560 150,190 0,360", "-fill", "#3d5a80",
                                          "-draw", "ellipse 450,1200 330,420 0,360"]),
    ("Old town.jpg", "1600x1200", ["plasma:#e8c39e-#b5653f", "-blur", "0x6"]),
    ("Harbour boats.png", "1600x1200", ["gradient:#cfe8ff-#2b6cb0", "-fill", "#e63946",
                                         "-draw", "polygon 300,800 700,800 640,900 360,900", "-fill", "#f1faee",
                                         "-draw", "polygon 480,790 480,520 640,790", "-fill", "#ffb703",
                                         "-draw", "polygon 900,860 1300,860 1240,950 960,950"]),
    ("Desert road.jpg", "1600x1200", ["gradient:#ffe0a3-#e07a3f", "-fill", "#5c4a3d",
                                       "-draw", "polygon 760,600 840,600 1300,1200 300,1200", "-fill", "#f4e285",
                                       "-draw", "polygon 796,640 804,640 820,1200 780,1200"]),
]


def make_demo(root):
    """A holiday folder as a person would share it, for the screenshots; its Photos folder holds
    pictures for the grid and a video."""
    os.makedirs(root, exist_ok=True)
    times = {name: BASE_TIME_S - days_ago * 86_400 + 5 * 3_600 + 17 * 60 for name, _, _, days_ago in DEMO}
    for name, is_folder, size, _ in DEMO:
        mtime = times[name]
        path = os.path.join(root, name)
        if is_folder:
            os.mkdir(path)
            os.utime(path, (mtime, mtime))
        else:
            _touch(path, size, mtime)
    photos = os.path.join(root, "Photos")
    os.mkdir(os.path.join(photos, "Scans"))
    for name, size, drawing in DEMO_PHOTOS:
        _convert("-seed", "7", "-size", size, *drawing, os.path.join(photos, name))
    _touch(os.path.join(photos, "Kids on the pier.mp4"), 241_500_000, BASE_TIME_S)
    # Filling the folder changed its time: back to the one the listing shows.
    os.utime(photos, (times["Photos"], times["Photos"]))


# ---- Pictures, made at test time with ImageMagick's convert. ----

PICTURE_NAMES = ["Dunes.jpg", "Harbour.png", "Lanterns.gif", "Meadow.webp", "Rooftops.jpg"]
UPRIGHT_NAME = "Portrait, turned by its camera.jpg"
BOMB_NAME = "Bomb 20000x20000.png"
FAKE_NAME = "Not a picture.jpg"
VIDEO_NAME = "Clip.webm"
LONG_PICTURE_NAME = "IMG_20240714_183502_HDR_panorama_with_a_name_far_too_long_for_its_tile.jpg"


def _convert(*args):
    subprocess.run(["convert", *args], check=True, timeout=120, capture_output=True)


def _with_orientation(jpeg, orientation):
    """The JPEG with an EXIF segment that holds only an orientation tag, placed after the start of
    the image, where cameras put it."""
    tiff = (b"II*\x00" + struct.pack("<I", 8) + struct.pack("<H", 1)
            + struct.pack("<HHIHH", 0x0112, 3, 1, orientation, 0) + struct.pack("<I", 0))
    segment = b"Exif\x00\x00" + tiff
    return jpeg[:2] + b"\xff\xe1" + struct.pack(">H", len(segment) + 2) + segment + jpeg[2:]


def _bomb_png(path, side):
    """A grey PNG of side x side pixels, every one black: a few hundred kilobytes that unpack to
    side² bytes."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    packer = zlib.compressobj(9)
    row = b"\x00" * (side + 1)  # filter byte, then the pixels
    body = b"".join(packer.compress(row) for _ in range(side)) + packer.flush()
    with open(path, "wb") as file:
        file.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 0, 0, 0, 0))
                   + chunk(b"IDAT", body) + chunk(b"IEND", b""))


def make_pictures(root):
    """Landscape pictures of each format the grid shows, a portrait stored sideways with an EXIF
    orientation of 6, a decompression bomb, a text file named .jpg, a video, a folder and a text
    file. Returns the names of the pictures and the video."""
    os.makedirs(os.path.join(root, "Album"), exist_ok=True)
    colours = ["orange-purple", "steelblue-white", "gold-firebrick", "green-khaki", "slategray-tan"]
    for name, colour in zip(PICTURE_NAMES, colours):
        _convert("-size", "1200x800", f"gradient:{colour}", os.path.join(root, name))
    _convert("-size", "1200x800", "gradient:navy-pink", os.path.join(root, LONG_PICTURE_NAME))
    # Stored 1200 wide and 800 high; upright, it is 800 wide and 1200 high.
    sideways = os.path.join(root, UPRIGHT_NAME)
    _convert("-size", "1200x800", "gradient:black-white", sideways)
    with open(sideways, "rb") as file:
        turned = _with_orientation(file.read(), 6)
    with open(sideways, "wb") as file:
        file.write(turned)
    _bomb_png(os.path.join(root, BOMB_NAME), 20_000)
    with open(os.path.join(root, FAKE_NAME), "w") as file:
        file.write("only text, whatever the name says\n")
    with open(os.path.join(root, VIDEO_NAME), "wb") as file:
        file.write(b"\x1a\x45\xdf\xa3")  # the start of a WebM file; the viewer only points at it
    with open(os.path.join(root, "readme.txt"), "w") as file:
        file.write("A folder of pictures.\n")
    return [*PICTURE_NAMES, LONG_PICTURE_NAME, UPRIGHT_NAME, BOMB_NAME, FAKE_NAME, VIDEO_NAME]
