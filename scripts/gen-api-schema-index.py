#!/usr/bin/env python3
"""Generates the API schema index that vantor carries inside the program.

Reads the discovery documents of the indexed APIs (below), each merged with its supplement
(NAME-supplement.json: methods the document lacks and their schemas; see discovery_docs.py), and
the hand-built document of the Android Developer ID Status API, and writes

  internal/apischema/api_schema_index.json  the index document, committed; the build places
                                            its bytes in the program (embedded_index.S)

The document: {"apis": [...], "endpoints": [...], "schema_version": 1, "types": [...]} with
one endpoint per API method (sorted by method id) and one type per schema (sorted by API, then
name); the keys of every object in sorted order; strings escaped as the tool's JSON writer does (<, >, &,
U+2028 and U+2029 as \\u escapes). Each API, endpoint and type takes one line, so a change of a
discovery document shows as a readable diff.

  python3 scripts/gen-api-schema-index.py [DISCOVERY_DIR]

DISCOVERY_DIR defaults to third_party/discovery, the copy of the documents kept in the
repository (its README says where they come from). Output depends on the documents alone:
running it twice gives the same bytes. Python 3 standard library only.
"""

import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.dont_write_bytecode = True  # no __pycache__ in the tree
sys.path.insert(0, HERE)

import developer_id_status_discovery  # noqa: E402
import discovery_docs  # noqa: E402

OUT_DIR = os.path.join(ROOT, "internal", "apischema")
JSON_NAME = "api_schema_index.json"

# The discovery documents indexed (Cloud Storage is called but not indexed).
DOCUMENT_FILES = [
    "androidpublisher-v3.json",
    "checks-v1alpha.json",
    "gamesConfiguration-v1configuration.json",
    "gamesManagement-v1management.json",
    "playcustomapp-v1.json",
    "playdeveloperreporting-v1beta1.json",
    "playintegrity-v1.json",
]

SCHEMA_VERSION = 1


def fail(msg):
    sys.stderr.write("gen-api-schema-index: %s\n" % msg)
    sys.exit(1)


def no_float(text):
    fail("a discovery document holds the number %s, which would not be kept as written" % text)


def load(discovery_dir):
    try:
        docs, notes = discovery_docs.load_all(
            [os.path.join(discovery_dir, name) for name in DOCUMENT_FILES], parse_float=no_float)
    except discovery_docs.DiscoveryError as e:
        fail(str(e))
    for note in notes:
        print("gen-api-schema-index: %s" % note)
    docs.append(developer_id_status_discovery.DOCUMENT)
    return docs


def put(obj, key, value):
    """Sets key unless value is empty (null, false, 0, "", [] or {})."""
    if value not in (None, "", [], {}, False):
        obj[key] = value


def api_record(doc):
    rec = {
        "name": doc["name"].lower(),
        "version": doc["version"],
        "revision": doc["revision"],
        "discovery_url": "%s$discovery/rest?version=%s" % (doc["rootUrl"], doc["version"]),
    }
    put(rec, "base_url", doc.get("rootUrl", ""))
    put(rec, "service_path", doc.get("servicePath", ""))
    return rec


def parameter_record(name, p):
    rec = {"name": name, "location": p.get("location", ""), "type": p.get("type", "")}
    for src, dst in (("format", "format"), ("description", "description"),
                     ("required", "required"), ("repeated", "repeated"),
                     ("deprecated", "deprecated"), ("pattern", "pattern"), ("enum", "enum"),
                     ("enumDescriptions", "enum_descriptions")):
        put(rec, dst, p.get(src))
    return rec


def endpoint_record(doc, m):
    rec = {
        "api": doc["name"].lower(),
        "version": doc["version"],
        "id": m["id"],
        "http_method": m["httpMethod"].upper(),
        "path": m["path"],
    }
    put(rec, "description", m.get("description", ""))
    params = m.get("parameters", {})
    put(rec, "parameters", [parameter_record(n, params[n]) for n in sorted(params)])
    put(rec, "parameter_order", list(m.get("parameterOrder", [])))
    put(rec, "request_type", m.get("request", {}).get("$ref", ""))
    put(rec, "response_type", m.get("response", {}).get("$ref", ""))
    put(rec, "scopes", list(m.get("scopes", [])))
    if "mediaUpload" in m:
        mu = m["mediaUpload"]
        protocols = mu.get("protocols", {})
        upload = {}
        put(upload, "accept", list(mu.get("accept", [])))
        put(upload, "max_size", mu.get("maxSize", ""))
        put(upload, "simple_path", protocols.get("simple", {}).get("path", ""))
        put(upload, "resumable_path", protocols.get("resumable", {}).get("path", ""))
        put(rec, "media_upload", upload)
    return rec


def go_json(value):
    """Compact JSON with sorted keys, escaped as the tool's JSON writer does."""
    text = json.dumps(value, ensure_ascii=False, sort_keys=True, separators=(",", ":"))
    # <, > and & occur only inside strings, so the text can be rewritten as a whole.
    return (text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")
            .replace("\u2028", "\\u2028").replace("\u2029", "\\u2029"))


def build(docs):
    apis, endpoints, types = [], [], []
    counts = []
    for doc in docs:
        if doc.get("methods"):
            fail("%s: top-level methods are not supported" % doc["name"])
        apis.append(api_record(doc))
        eps = [endpoint_record(doc, m) for m in discovery_docs.walk_methods(doc.get("resources", {}))]
        schemas = doc.get("schemas", {})
        tys = [{"api": doc["name"].lower(), "name": n, "definition": schemas[n]} for n in schemas]
        endpoints.extend(eps)
        types.extend(tys)
        counts.append((doc["name"].lower(), doc["version"], doc["revision"], len(eps), len(tys)))
    apis.sort(key=lambda a: a["name"].encode())
    endpoints.sort(key=lambda e: e["id"].encode())
    types.sort(key=lambda t: (t["api"].encode(), t["name"].encode()))
    for a, b in zip(endpoints, endpoints[1:]):
        if a["id"] == b["id"]:
            fail("method id %s appears twice" % a["id"])

    def block(items):
        return "[\n" + ",\n".join(go_json(i) for i in items) + "\n]"

    text = ('{"apis":' + block(apis) + ',"endpoints":' + block(endpoints) +
            ',"schema_version":%d,"types":' % SCHEMA_VERSION + block(types) + "}\n")
    # The document must read back as the same value.
    if json.loads(text) != {"apis": apis, "endpoints": endpoints,
                            "schema_version": SCHEMA_VERSION, "types": types}:
        fail("the document does not read back as written")
    return text, sorted(counts)


def write(path, text):
    try:
        with open(path, encoding="utf-8", newline="") as fh:
            if fh.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8", newline="\n") as fh:
        fh.write(text)


def main():
    discovery_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "third_party", "discovery")
    text, counts = build(load(discovery_dir))
    os.makedirs(OUT_DIR, exist_ok=True)
    write(os.path.join(OUT_DIR, JSON_NAME), text)
    total_e = sum(c[3] for c in counts)
    total_t = sum(c[4] for c in counts)
    print("gen-api-schema-index: %d bytes, %d APIs, %d endpoints, %d types" % (
        len(text.encode("utf-8")), len(counts), total_e, total_t))
    for name, version, revision, e, t in counts:
        print("  %-24s %-16s %s %4d endpoints %4d types" % (name, version, revision, e, t))


if __name__ == "__main__":
    main()
