#!/usr/bin/env python3
"""Checks a ZIP archive against the folder it should hold, with Python's own zipfile reader.

    zip_check.py ARCHIVE EXPECTED [UNZIPPED]

EXPECTED holds exactly what the archive's entries should be (folders included, names relative to
it); UNZIPPED, when given, is what another unpacker made of the archive and must match too. Checks
names, every byte (streamed, so sparse files of any size are fine), modification times, the UTF-8
flag of non-ASCII names, CRCs, and that each local header states the sizes the central directory
does. Prints every mismatch; exits 1 when there was one.
"""
import os
import struct
import sys
import time
import zipfile

CHUNK = 1 << 20
problems = []


def expected_entries(root):
    """Entry name -> path on disk, folders with a trailing "/"."""
    entries = {}
    for folder, _, files in os.walk(root):
        relative = os.path.relpath(folder, root).replace(os.sep, "/")
        prefix = "" if relative == "." else relative + "/"
        if prefix:
            entries[prefix] = folder
        for name in files:
            entries[prefix + name] = os.path.join(folder, name)
    return entries


def same_stream(left, right):
    while True:
        a = left.read(CHUNK)
        b = right.read(CHUNK)
        if a != b:
            return False
        if not a:
            return True


def local_header_sizes(archive_file, info):
    archive_file.seek(info.header_offset)
    header = archive_file.read(30)
    signature, _, _, _, _, _, _, compressed, uncompressed, name_length, extra_length = struct.unpack(
        "<IHHHHHIIIHH", header)
    if signature != 0x04034B50:
        return None
    archive_file.seek(name_length, os.SEEK_CUR)
    extra = archive_file.read(extra_length)
    if compressed == 0xFFFFFFFF or uncompressed == 0xFFFFFFFF:
        offset = 0
        while offset + 4 <= len(extra):
            kind, length = struct.unpack("<HH", extra[offset:offset + 4])
            if kind == 0x0001:
                uncompressed, compressed = struct.unpack("<QQ", extra[offset + 4:offset + 20])
            offset += 4 + length
    return compressed, uncompressed


def check_archive(archive_path, expected):
    with zipfile.ZipFile(archive_path) as archive, open(archive_path, "rb") as raw:
        infos = archive.infolist()
        names = [info.filename for info in infos]
        if len(names) != len(set(names)):
            problems.append("names repeat in the archive")
        if set(names) != set(expected):
            problems.append("missing: %s" % sorted(set(expected) - set(names))[:10])
            problems.append("unexpected: %s" % sorted(set(names) - set(expected))[:10])
        bad_crc = archive.testzip()
        if bad_crc is not None:
            problems.append("bad CRC: %r" % bad_crc)
        for info in infos:
            name = info.filename
            if not name.isascii() and not info.flag_bits & 0x800:
                problems.append("no UTF-8 flag: %r" % name)
            if info.compress_type != zipfile.ZIP_STORED:
                problems.append("not stored: %r" % name)
            if local_header_sizes(raw, info) != (info.compress_size, info.file_size):
                problems.append("local header disagrees with the central directory: %r" % name)
            if name not in expected:
                continue
            path = expected[name]
            want = time.localtime(int(os.stat(path).st_mtime))[:6]
            # DOS times count seconds in twos.
            if info.date_time != want[:5] + (want[5] - want[5] % 2,):
                problems.append("time of %r: %s, expected %s" % (name, info.date_time, want))
            if name.endswith("/"):
                continue
            with archive.open(info) as stored, open(path, "rb") as original:
                if not same_stream(stored, original):
                    problems.append("bytes differ: %r" % name)


def check_unzipped(unzipped, expected):
    found = expected_entries(unzipped)
    if set(found) != set(expected):
        problems.append("unzipped tree differs: missing %s, unexpected %s" % (
            sorted(set(expected) - set(found))[:10], sorted(set(found) - set(expected))[:10]))
    for name, path in found.items():
        if name not in expected or name.endswith("/"):
            continue
        with open(path, "rb") as unpacked, open(expected[name], "rb") as original:
            if not same_stream(unpacked, original):
                problems.append("unzipped bytes differ: %r" % name)
        if int(os.stat(path).st_mtime) != int(os.stat(expected[name]).st_mtime):
            problems.append("unzipped time of %r differs" % name)


def main():
    archive_path, expected_root = sys.argv[1], sys.argv[2]
    expected = expected_entries(expected_root)
    check_archive(archive_path, expected)
    if len(sys.argv) > 3:
        check_unzipped(sys.argv[3], expected)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
