// Test fixtures for the manifest, permissions and policy checks: manifests described as a
// small element tree and encoded as binary XML (UTF-8 or UTF-16 string pool) or as
// protocol-buffer XML, a scan context over an archive built in memory, and a compact text
// form of findings for comparisons.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "internal/preflight/fixtures_test.h"
#include "internal/preflight/report.h"
#include "internal/preflight/scan_context.h"
#include "internal/zipx/ziptest.h"

namespace vantor::preflight::checktest {

inline const std::string kAndroidNS(kAndroidNamespace);

// One element of a manifest to encode.
struct El {
  std::string name;
  std::vector<testenc::AxAttr> attrs = {};
  std::vector<El> children = {};
};

// Attributes in the android namespace: text, typed boolean, typed decimal integer.
inline testenc::AxAttr Str(std::string name, std::string value) {
  return testenc::AStr(kAndroidNS, std::move(name), std::move(value));
}
inline testenc::AxAttr Bool(std::string name, bool v) {
  return testenc::ATyped(kAndroidNS, std::move(name), 0x12, v ? 0xffffffff : 0);
}
inline testenc::AxAttr Int(std::string name, uint32_t v) {
  return testenc::ATyped(kAndroidNS, std::move(name), 0x10, v);
}
// The package attribute (no namespace).
inline testenc::AxAttr Package(std::string v) { return testenc::AStr("", "package", std::move(v)); }

// An element with an android:name and more attributes.
inline El Named(std::string element, std::string name, std::vector<testenc::AxAttr> more = {},
                std::vector<El> children = {}) {
  more.insert(more.begin(), Str("name", std::move(name)));
  return El{std::move(element), std::move(more), std::move(children)};
}

inline void addElements(testenc::AxmlDoc& doc, const El& e) {
  doc.Start(e.name, e.attrs);
  for (const El& c : e.children) addElements(doc, c);
  doc.End();
}

// Binary XML as aapt writes it, with a UTF-8 or a UTF-16 string pool.
inline std::string BinaryXML(const El& root, bool utf8 = true) {
  testenc::AxmlDoc doc(utf8);
  doc.Namespace("android", kAndroidNS);
  addElements(doc, root);
  return doc.Build();
}

// Protocol-buffer XML as app bundles carry it; typed values are given as their text.
inline std::string ProtoXML(const El& root) {
  auto element = [](const El& e, auto& self) -> std::string {
    std::vector<std::string> attrs, children;
    for (const testenc::AxAttr& a : e.attrs) {
      std::string text;
      if (a.raw) {
        text = *a.raw;
      } else if (a.type == 0x12) {
        text = a.data ? "true" : "false";
      } else {
        text = std::to_string(a.data);
      }
      attrs.push_back(testenc::PAttr(a.ns, a.name, text));
    }
    for (const El& c : e.children) children.push_back(testenc::PNode(self(c, self)));
    return testenc::PElement(e.name, attrs, children);
  };
  return testenc::PNode(element(root, element));
}

using Files = std::vector<zipx::ziptest::FileDef>;

// An archive written to a temporary file and a scan context over it. Tests may set the
// context's manifest directly to run a scanner on a record built in code.
struct ScanFixture {
  explicit ScanFixture(const Files& files, Options opts = {}) : file(zipx::ziptest::Build(files)) {
    auto archive = zipx::Archive::Open(file.path());
    if (!archive.ok()) throw std::runtime_error(archive.error().Message());
    ctx = std::make_unique<scanContext>(file.path(), std::move(opts), std::move(archive).value());
  }
  zipx::ziptest::TempFile file;
  std::unique_ptr<scanContext> ctx;
};

// "check severity: message [entry]" per finding; the entry part only when set.
inline std::vector<std::string> Brief(const std::vector<Finding>& findings) {
  std::vector<std::string> out;
  for (const Finding& f : findings) {
    std::string line = f.Check + " " + f.Severity + ": " + f.Message;
    if (!f.Entry.empty()) line += " [" + f.Entry + "]";
    out.push_back(std::move(line));
  }
  return out;
}

}  // namespace vantor::preflight::checktest
