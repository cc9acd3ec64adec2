#!/usr/bin/env python3
"""Writes canonical_vectors.json: the canonical bytes and SHA-256 of sync records, computed
here without any JSON library, so the C++ encoder is checked against a second reading of the
rules. Texts are given as hexadecimal bytes because some hold bytes that are not UTF-8.

Rules: members in record order, empty optional texts left out, no white space; strings with
\\" \\\\ \\b \\f \\n \\r \\t, other characters below U+0020 as \\u00xx, < > & as \\u003c \\u003e
\\u0026, U+2028/U+2029 escaped, everything else as UTF-8, and each byte that is not part of
valid UTF-8 replaced by U+FFFD written as its three bytes.

Run from anywhere: python3 testdata/sync/canonical_vectors.py
"""
import hashlib
import json
import os

SHORT = {0x08: "\\b", 0x0C: "\\f", 0x0A: "\\n", 0x0D: "\\r", 0x09: "\\t", 0x22: '\\"', 0x5C: "\\\\"}


def chars(data):
    """The characters of data, one U+FFFD per byte that starts no valid UTF-8 sequence."""
    i = 0
    while i < len(data):
        for n in (1, 2, 3, 4):
            try:
                ch = data[i:i + n].decode("utf-8")
            except UnicodeDecodeError:
                continue
            if len(ch) == 1:
                yield ch
                i += n
                break
        else:
            yield "\ufffd"
            i += 1


def string(data):
    out = ['"']
    for ch in chars(data):
        c = ord(ch)
        if c in SHORT:
            out.append(SHORT[c])
        elif c < 0x20 or ch in "<>&" or c in (0x2028, 0x2029):
            out.append("\\u%04x" % c)
        else:
            out.append(ch)
    out.append('"')
    return "".join(out).encode("utf-8")


def obj(members):
    parts = [string(k.encode()) + b":" + v for k, v in members]
    return b"{" + b",".join(parts) + b"}"


def texts(fields, names, keep_empty=()):
    return [(n, string(fields[n])) for n in names if n in fields and (fields[n] or n in keep_empty)]


LISTING = ["title", "shortDescription", "fullDescription", "video"]


def listing_bytes(fields):
    return obj(texts(fields, LISTING))


def effect_bytes(fields, listing):
    members = [(n, string(fields.get(n, b""))) for n in ("id", "kind", "locale")]
    members += texts(fields, ["imageType", "relativePath"])
    members += [(n, string(fields.get(n, b""))) for n in ("oldSha256", "newSha256")]
    if listing is not None:
        members.append(("listing", listing_bytes(listing)))
    return obj(members)


def hex_fields(fields):
    return {k: v.hex() for k, v in fields.items()}


def vector(name, kind, canonical, **inputs):
    return {"name": name, "kind": kind, **inputs, "canonical": canonical.hex(),
            "sha256": hashlib.sha256(canonical).hexdigest()}


def main():
    vectors = []
    for name, fields in [
        ("ampersand title", {"title": b"A&B"}),
        ("empty listing", {}),
        ("all texts empty", {"title": b"", "video": b""}),
        ("separator, tab and invalid byte", {"title": b"a\xe2\x80\xa8b\tc\xffd"}),
        ("every escape", {"title": b"<q\"\\>\x01\x1f\x7f\r\n\x08\x0c",
                          "shortDescription": b"caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80",
                          "fullDescription": b"\xe2\x82 \xed\xa0\x80 \xc0\xaf \xef\xbf\xbd",
                          "video": b"https://youtu.be/x?a=1&b=2\xe2\x80\xa9"}),
    ]:
        vectors.append(vector(name, "listing", listing_bytes(fields), fields=hex_fields(fields)))

    upload = {"kind": b"image.upload", "locale": b"en-US", "imageType": b"phoneScreenshots",
              "relativePath": b"en-US/images/phoneScreenshots/01.png", "oldSha256": b"a" * 64, "newSha256": b"b" * 64}
    vectors.append(vector("image upload effect id", "effect", effect_bytes(upload, None), fields=hex_fields(upload)))
    update = {"kind": b"listing.update", "locale": b"de-DE", "oldSha256": b"c" * 64, "newSha256": b"d" * 64}
    desired = {"title": b"Sch\xc3\xb6n & <gut>"}
    vectors.append(vector("listing update effect id", "effect", effect_bytes(update, desired),
                          fields=hex_fields(update), listing=hex_fields(desired)))

    hashes = sorted(["f" * 64, "0" * 64, "9" * 40])
    vectors.append(vector("image set", "imageSet", b"[" + b",".join(string(h.encode()) for h in hashes) + b"]",
                          list=hashes))
    vectors.append(vector("no images", "imageSet", b"[]", list=[]))
    records = [("de-DE/images/icon.png", "1" * 64), ("en-US/title.txt", "2" * 64)]
    vectors.append(vector("fingerprint", "fingerprint",
                          b"[" + b",".join(obj([("path", string(p.encode())), ("sha256", string(h.encode()))])
                                           for p, h in records) + b"]",
                          records=[{"path": p, "sha256": h} for p, h in records]))
    vectors.append(vector("empty source", "fingerprint", b"null", records=None))

    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "canonical_vectors.json")
    with open(out, "w") as f:
        json.dump({"vectors": vectors}, f, indent=2)
        f.write("\n")


if __name__ == "__main__":
    main()
