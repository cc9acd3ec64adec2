"""Reads the Google API discovery documents for the generators, each with its supplement.

A supplement, NAME-supplement.json beside NAME.json, holds the methods an API has that its
discovery document lacks, and the schemas they use. It is not a discovery document itself:

  {"description": "...",
   "methods": {"<method id>": {"id", "httpMethod", "path", "parameterOrder", "parameters",
                               "request": "<schema>" or null, "response": "<schema>" or null,
                               "mediaUploadPath": "upload/..." or null}},
   "schemas": {"<name>": <schema object in discovery form>}}

load() returns the document with the supplement merged in, in discovery form, so the generators
walk one tree:

- each method goes into the resource its id names ("api.a.b.verb" -> resources a, b; method
  verb), with request/response as {"$ref": ...}, null members left out;
- a mediaUploadPath becomes supportsMediaUpload and a simple upload protocol at "/" + the path
  (upload paths are absolute below the root URL); no resumable path, accepted types or size
  limit are made up, since the supplement has none;
- the "body" parameter of type "any" that the supplement lists on upload methods is the client
  library's handle for the media, not an API parameter, and is dropped;
- a method without scopes takes the API's declared OAuth scopes, which must be the scopes every
  method of the document carries (androidpublisher declares one);
- the schemas are added by name.

Precedence: the discovery document wins. A method id or schema name defined by both keeps the
document's definition, which is complete (descriptions, formats, enums), where the supplement,
taken from a generated client library, types every number as "number" and drops formats; the
supplement's copy is left out and named in the returned notes.
"""

import copy
import glob
import json
import os

SUPPLEMENT_SUFFIX = "-supplement.json"

METHOD_KEYS = {"id", "httpMethod", "path", "parameterOrder", "parameters", "request", "response",
               "mediaUploadPath"}


class DiscoveryError(Exception):
    pass


def is_supplement(path):
    return path.endswith(SUPPLEMENT_SUFFIX)


def supplement_of(path):
    """The supplement's path for the document at path ("x-v3.json" -> "x-v3-supplement.json")."""
    return path[:-len(".json")] + SUPPLEMENT_SUFFIX


def documents_in(directory):
    """The discovery documents of a directory (supplements aside), sorted by file name."""
    files = sorted(glob.glob(os.path.join(directory, "*.json")))
    documents = [f for f in files if not is_supplement(f)]
    if not documents:
        raise DiscoveryError("no discovery documents in %s" % directory)
    for f in files:
        if is_supplement(f) and f[:-len(SUPPLEMENT_SUFFIX)] + ".json" not in documents:
            raise DiscoveryError("%s: no document %s beside it" % (
                os.path.basename(f), os.path.basename(f[:-len(SUPPLEMENT_SUFFIX)] + ".json")))
    return documents


def _read(path, parse_float):
    with open(path, encoding="utf-8") as fh:
        return json.load(fh, parse_float=parse_float)


def _declared_scopes(doc):
    return list(doc.get("auth", {}).get("oauth2", {}).get("scopes", {}))


def walk_methods(resources):
    """Every method of a resource tree, depth first in document order."""
    for res in resources.values():
        yield from res.get("methods", {}).values()
        yield from walk_methods(res.get("resources", {}))


def _method(doc, m, where, scopes):
    """The supplement method m in discovery form."""
    unknown = sorted(set(m) - METHOD_KEYS)
    if unknown:
        raise DiscoveryError("%s: unknown member %s" % (where, ", ".join(unknown)))
    for key in ("id", "httpMethod", "path"):
        if not isinstance(m.get(key), str) or not m[key]:
            raise DiscoveryError("%s: %s missing" % (where, key))
    out = {"id": m["id"], "path": m["path"], "httpMethod": m["httpMethod"]}
    upload = m.get("mediaUploadPath")
    params = {}
    for name, p in (m.get("parameters") or {}).items():
        if p.get("type") == "any":
            if name == "body" and upload:
                continue
            raise DiscoveryError("%s: parameter %s has type any" % (where, name))
        params[name] = dict(p)
    if params:
        out["parameters"] = params
    if m.get("parameterOrder"):
        out["parameterOrder"] = list(m["parameterOrder"])
    for key in ("request", "response"):
        if m.get(key):
            if m[key] not in doc["schemas"]:
                raise DiscoveryError("%s: %s names unknown schema %s" % (where, key, m[key]))
            out[key] = {"$ref": m[key]}
    if scopes:
        out["scopes"] = list(scopes)
    if upload:
        if not upload.startswith("upload/"):
            raise DiscoveryError("%s: mediaUploadPath %r is not below upload/" % (where, upload))
        out["supportsMediaUpload"] = True
        out["mediaUpload"] = {"protocols": {"simple": {"multipart": True, "path": "/" + upload}}}
    return out


def merge(doc, supplement, label):
    """The document with the supplement merged in, and notes on what the document kept."""
    doc = copy.deepcopy(doc)
    notes = []
    unknown = sorted(set(supplement) - {"description", "methods", "schemas"})
    if unknown:
        raise DiscoveryError("%s: unknown member %s" % (label, ", ".join(unknown)))

    schemas = doc.setdefault("schemas", {})
    for name, schema in supplement.get("schemas", {}).items():
        if name in schemas:
            notes.append("schema %s" % name)
        else:
            schemas[name] = copy.deepcopy(schema)

    declared = _declared_scopes(doc)
    carried = {tuple(m.get("scopes", [])) for m in walk_methods(doc.get("resources", {}))}
    existing = {m["id"] for m in walk_methods(doc.get("resources", {}))}
    for key, m in supplement.get("methods", {}).items():
        where = "%s: method %s" % (label, key)
        if m.get("id") != key:
            raise DiscoveryError("%s: id %r differs from its key" % (where, m.get("id")))
        parts = key.split(".")
        if len(parts) < 3 or parts[0] != doc["name"]:
            raise DiscoveryError("%s: not a method of %s" % (where, doc["name"]))
        if key in existing:
            notes.append("method %s" % key)
            continue
        if carried - {tuple(declared)}:
            raise DiscoveryError("%s: the document's methods do not all carry the API's scopes, so "
                                 "the method's cannot be inferred" % where)
        node = doc
        for res in parts[1:-1]:
            node = node.setdefault("resources", {}).setdefault(res, {})
        methods = node.setdefault("methods", {})
        if parts[-1] in methods:
            raise DiscoveryError("%s: resource already has a method %s" % (where, parts[-1]))
        methods[parts[-1]] = _method(doc, m, where, declared)
    return doc, notes


def load(path, parse_float=None):
    """The discovery document at path, merged with its supplement when one lies beside it.

    Returns (document, notes): notes names each supplement entry the document already defined.
    """
    doc = _read(path, parse_float)
    sup_path = supplement_of(path)
    if not os.path.exists(sup_path):
        return doc, []
    return merge(doc, _read(sup_path, parse_float), os.path.basename(sup_path))


def load_all(paths, parse_float=None):
    """The documents at paths, each merged with its supplement, and notes on the entries of the
    supplements that the documents kept."""
    docs, notes = [], []
    for path in paths:
        doc, kept = load(path, parse_float)
        docs.append(doc)
        notes.extend("%s: %s: the document's definition kept" % (
            os.path.basename(supplement_of(path)), k) for k in kept)
    return docs, notes
