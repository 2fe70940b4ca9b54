"""The folders the browser suite serves: one large fixture for the checks, and a small, realistic
one for the screenshots in docs/."""
import os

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


def make_demo(root):
    """A holiday folder as a person would share it, for the screenshots."""
    os.makedirs(root, exist_ok=True)
    for name, is_folder, size, days_ago in DEMO:
        mtime = BASE_TIME_S - days_ago * 86_400 + 5 * 3_600 + 17 * 60
        path = os.path.join(root, name)
        if is_folder:
            os.mkdir(path)
            os.utime(path, (mtime, mtime))
        else:
            _touch(path, size, mtime)
