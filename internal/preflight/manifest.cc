#include "internal/preflight/manifest.h"

#include <utility>

#include "internal/textx/format.h"

namespace vantor::preflight {

namespace {

// A 64-bit decimal integer: an optional sign and decimal digits, in range.
std::optional<int64_t> parseDecimalInt64(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Accumulate the magnitude as unsigned; the negative range reaches one further.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t magnitude = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  if (negative) return static_cast<int64_t>(0 - magnitude);
  return static_cast<int64_t>(magnitude);
}

std::vector<std::string> splitForegroundServiceTypes(std::string_view text) {
  std::vector<std::string> out;
  while (true) {
    const size_t bar = text.find('|');
    std::string piece = textx::TrimSpace(text.substr(0, bar));
    if (!piece.empty()) out.push_back(std::move(piece));
    if (bar == std::string_view::npos) break;
    text.remove_prefix(bar + 1);
  }
  return out;
}

// The foreground service types by the bit of the flag value that stands for each.
struct foregroundServiceTypeBit {
  uint64_t bit;
  std::string_view name;
};

constexpr foregroundServiceTypeBit kForegroundServiceTypeBits[] = {
    {0x1, "dataSync"},          {0x2, "mediaPlayback"},      {0x4, "phoneCall"},         {0x8, "location"},
    {0x10, "connectedDevice"},  {0x20, "mediaProjection"},   {0x40, "camera"},           {0x80, "microphone"},
    {0x100, "health"},          {0x200, "remoteMessaging"},  {0x400, "systemExempted"},  {0x800, "shortService"},
    {0x1000, "fileManagement"}, {0x2000, "mediaProcessing"}, {0x40000000, "specialUse"},
};

// The type names of a flag value in bit order, or nullopt when a set bit is no known type.
std::optional<std::vector<std::string>> foregroundServiceTypesOfFlags(uint64_t flags) {
  std::vector<std::string> out;
  for (const foregroundServiceTypeBit& t : kForegroundServiceTypeBits) {
    if ((flags & t.bit) == 0) continue;
    out.emplace_back(t.name);
    flags &= ~t.bit;
  }
  if (flags != 0) return std::nullopt;
  return out;
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Text that is a number rather than type names: decimal, or "0x" and hexadecimal digits.
bool isNumberText(std::string_view s) {
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    for (char c : s.substr(2)) {
      if (!isHexDigit(c)) return false;
    }
    return true;
  }
  return parseDecimalInt64(s).has_value();
}

bool androidNameIs(const Node& node, std::string_view want) {
  const Attr* a = node.Android("name");
  return a != nullptr && a->Value == want;
}

bool isLauncherFilter(const Node& filter) {
  bool main = false;
  bool launcher = false;
  for (const Node& c : filter.Children) {
    if (c.Name == "action" && androidNameIs(c, "android.intent.action.MAIN")) main = true;
    if (c.Name == "category" && androidNameIs(c, "android.intent.category.LAUNCHER")) launcher = true;
  }
  return main && launcher;
}

}  // namespace

std::optional<bool> Attr::BoolValue() const {
  switch (Type) {
    case AttrBool: return Bool;
    case AttrInt: return Int != 0;
    case AttrReference: return std::nullopt;
    default: break;
  }
  const std::string text = textx::ToLower(textx::TrimSpace(Value));
  if (text == "true" || text == "1") return true;
  if (text == "false" || text == "0") return false;
  return std::nullopt;
}

std::optional<int64_t> Attr::IntValue() const {
  if (Type == AttrInt) return Int;
  if (Type == AttrReference) return std::nullopt;
  return parseDecimalInt64(textx::TrimSpace(Value));
}

Node::Node(const Node& other) : Name(other.Name), Attrs(other.Attrs) {
  // Copy level by level with an explicit work list. Each destination's children are
  // reserved in full before any of them is queued, so queued pointers stay valid.
  std::vector<std::pair<Node*, const Node*>> work{{this, &other}};
  while (!work.empty()) {
    auto [dst, src] = work.back();
    work.pop_back();
    dst->Children.reserve(src->Children.size());
    for (const Node& c : src->Children) {
      Node& d = dst->Children.emplace_back();
      d.Name = c.Name;
      d.Attrs = c.Attrs;
    }
    for (size_t i = 0; i < src->Children.size(); ++i) work.emplace_back(&dst->Children[i], &src->Children[i]);
  }
}

Node& Node::operator=(const Node& other) {
  if (this != &other) {
    Node copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Node::~Node() {
  if (Children.empty()) return;
  // Detach every descendant into a flat list before it is destroyed, so no destructor
  // call nests inside another.
  std::vector<Node> pending = std::move(Children);
  while (!pending.empty()) {
    Node n = std::move(pending.back());
    pending.pop_back();
    for (Node& c : n.Children) pending.push_back(std::move(c));
    n.Children.clear();
  }
}

const Attr* Node::Attribute(std::string_view ns, std::string_view name) const {
  for (const Attr& a : Attrs) {
    if (a.Namespace == ns && a.Name == name) return &a;
  }
  return nullptr;
}

std::vector<const Node*> Node::ChildrenNamed(std::string_view name) const {
  std::vector<const Node*> out;
  for (const Node& c : Children) {
    if (c.Name == name) out.push_back(&c);
  }
  return out;
}

const Node* Node::Child(std::string_view name) const {
  for (const Node& c : Children) {
    if (c.Name == name) return &c;
  }
  return nullptr;
}

std::optional<bool> androidBool(const Node* node, std::string_view name) {
  const Attr* a = node ? node->Android(name) : nullptr;
  return a ? a->BoolValue() : std::nullopt;
}

std::optional<int64_t> androidInt(const Node* node, std::string_view name) {
  const Attr* a = node ? node->Android(name) : nullptr;
  return a ? a->IntValue() : std::nullopt;
}

std::optional<std::string> androidString(const Node* node, std::string_view name) {
  const Attr* a = node ? node->Android(name) : nullptr;
  if (!a) return std::nullopt;
  return a->Value;
}

bool Manifest::HasPermission(std::string_view name) const {
  for (const ManifestPermission& p : Permissions) {
    if (p.Name == name) return true;
  }
  return false;
}

std::optional<std::string> Manifest::MetaDataValue(std::string_view name) const {
  for (const MetaDataEntry& e : Application.MetaData) {
    if (e.Name == name) return e.Value;
  }
  return std::nullopt;
}

Component componentFromNode(std::string_view kind, const Node& node) {
  Component c;
  c.Kind = std::string(kind);
  c.Name = androidString(&node, "name").value_or("");
  c.Exported = androidBool(&node, "exported");
  c.Permission = androidString(&node, "permission").value_or("");
  c.GrantURIPermissions = androidBool(&node, "grantUriPermissions");
  for (const Node& child : node.Children) {
    if (child.Name != "intent-filter") continue;
    c.HasIntentFilter = true;
    if (isLauncherFilter(child)) c.IsLauncher = true;
  }
  if (const Attr* types = node.Android("foregroundServiceType"); types != nullptr && !types->Value.empty()) {
    c.ForegroundServiceTypes = splitForegroundServiceTypes(types->Value);
    if (types->Type == AttrInt && isNumberText(textx::TrimSpace(types->Value))) c.ForegroundServiceFlags = types->Int;
  }
  return c;
}

std::vector<std::string> Component::ForegroundServiceTypeNames() const {
  if (ForegroundServiceFlags) {
    if (auto names = foregroundServiceTypesOfFlags(static_cast<uint64_t>(*ForegroundServiceFlags))) return *names;
  }
  return ForegroundServiceTypes;
}

Application applicationFromNode(const Node& node) {
  Application app;
  app.Present = true;
  app.Name = androidString(&node, "name").value_or("");
  app.Debuggable = androidBool(&node, "debuggable");
  app.AllowBackup = androidBool(&node, "allowBackup");
  app.UsesCleartextTraffic = androidBool(&node, "usesCleartextTraffic");
  app.NetworkSecurityConfig = androidString(&node, "networkSecurityConfig").value_or("");
  app.RequestLegacyExternalStorage = androidBool(&node, "requestLegacyExternalStorage");
  app.ExtractNativeLibs = androidBool(&node, "extractNativeLibs");
  for (const Node& child : node.Children) {
    if (child.Name != "meta-data") continue;
    std::string name = androidString(&child, "name").value_or("");
    if (name.empty()) continue;
    app.MetaData.push_back(MetaDataEntry{std::move(name), androidString(&child, "value").value_or("")});
  }
  for (std::string_view kind : {"activity", "activity-alias", "service", "receiver", "provider"}) {
    for (const Node& child : node.Children) {
      if (child.Name == kind) app.Components.push_back(componentFromNode(kind, child));
    }
  }
  return app;
}

Manifest manifestFromNode(Node root) {
  Manifest m;
  m.Root = std::move(root);
  const Node& r = m.Root;
  if (const Attr* pkg = r.Plain("package")) m.Package = pkg->Value;
  if (auto v = androidInt(&r, "versionCode")) m.VersionCode = *v;
  if (auto v = androidString(&r, "versionName")) m.VersionName = std::move(*v);
  m.TestOnly = androidBool(&r, "testOnly");
  if (const Node* sdk = r.Child("uses-sdk")) {
    if (auto v = androidInt(sdk, "minSdkVersion")) m.MinSdk = *v;
    if (auto v = androidInt(sdk, "targetSdkVersion")) m.TargetSdk = *v;
  }
  for (const Node& c : r.Children) {
    if (c.Name != "uses-permission") continue;
    std::string name = androidString(&c, "name").value_or("");
    if (name.empty()) continue;
    m.Permissions.push_back(ManifestPermission{std::move(name), androidInt(&c, "maxSdkVersion").value_or(0)});
  }
  for (const Node& c : r.Children) {
    if (c.Name != "uses-permission-sdk-23") continue;
    std::string name = androidString(&c, "name").value_or("");
    if (name.empty()) continue;
    m.Permissions.push_back(ManifestPermission{std::move(name), 0});
  }
  for (const Node& c : r.Children) {
    if (c.Name != "uses-feature") continue;
    std::string name = androidString(&c, "name").value_or("");
    if (name.empty()) continue;
    m.Features.push_back(ManifestFeature{std::move(name), androidBool(&c, "required")});
  }
  if (const Node* app = r.Child("application")) m.Application = applicationFromNode(*app);
  return m;
}

}  // namespace vantor::preflight
