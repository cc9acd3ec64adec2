#!/usr/bin/env python3
"""Writes empty-deflated.apk from examples/sample.apk (a real APK from aapt): the same archive,
every entry's bytes kept, except that its first entry, AndroidManifest.xml, keeps its recorded
method (deflated), size and CRC but loses its compressed data: its compressed size is 0. A
reader must refuse that entry without touching memory it does not have. The entry is the
first that a reader of the archive inflates, whether it walks the entries in order or looks
the manifest up first. The fuzz targets take the archive as a seed (fuzz/targets)."""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))
src = open(os.path.join(here, "..", "..", "examples", "sample.apk"), "rb").read()
out_path = os.path.join(here, "empty-deflated.apk")
emptied = b"AndroidManifest.xml"

# The end record (the archive has no comment) gives the central directory.
end = len(src) - 22
assert src[end : end + 4] == b"PK\x05\x06"
count, dir_size, dir_offset = struct.unpack_from("<HII", src, end + 10)

local_parts, central_parts = [], []
pos = dir_offset
shift = 0  # bytes dropped before the current entry
for _ in range(count):
    assert src[pos : pos + 4] == b"PK\x01\x02"
    method, crc, csize, usize, name_len, extra_len, comment_len = struct.unpack_from("<H4xIIIHHH", src, pos + 10)
    (local,) = struct.unpack_from("<I", src, pos + 42)
    central = bytearray(src[pos : pos + 46 + name_len + extra_len + comment_len])
    name = bytes(central[46 : 46 + name_len])
    pos += len(central)

    assert src[local : local + 4] == b"PK\x03\x04"
    local_name_len, local_extra_len = struct.unpack_from("<HH", src, local + 26)
    header = bytearray(src[local : local + 30 + local_name_len + local_extra_len])
    data = src[local + len(header) : local + len(header) + csize]
    struct.pack_into("<I", central, 42, local - shift)
    if name == emptied:
        assert method == 8 and not (struct.unpack_from("<H", header, 6)[0] & 8)
        struct.pack_into("<I", header, 18, 0)
        struct.pack_into("<I", central, 20, 0)
        shift += len(data)
        data = b""
    local_parts += [header, data]
    central_parts.append(central)

body = b"".join(local_parts)
directory = b"".join(central_parts)
end_record = src[end : end + 12] + struct.pack("<II", len(directory), len(body)) + src[end + 20 :]
with open(out_path, "wb") as f:
    f.write(body + directory + end_record)
print(f"make-seed: wrote {out_path} ({len(body) + len(directory) + len(end_record)} bytes)")
