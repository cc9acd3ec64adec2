// The decoded Android manifest: the generic element tree that both manifest readers (binary
// XML from APKs, protocol-buffer XML from app bundles) produce, typed attribute reading, and
// the Manifest record the scanners consume. Pure data and computation; kept free of heavy
// includes because every scanner includes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::preflight {

// The namespace URI of android: attributes.
inline constexpr std::string_view kAndroidNamespace = "http://schemas.android.com/apk/res/android";

// The kind of an attribute value.
enum AttrType : uint8_t {
  AttrUntyped = 0,    // null, float, dimension or fraction data, or no text at all
  AttrString = 1,     // text
  AttrBool = 2,       // boolean
  AttrInt = 3,        // integer (decimal or hexadecimal data)
  AttrReference = 4,  // reference to a resource or a theme attribute
};

// One attribute of an element.
struct Attr {
  std::string Namespace;  // namespace URI; empty for an attribute without namespace
  std::string Name;       // local name, without prefix
  std::string Value;      // raw text, or the text form of the typed value
  int64_t Int = 0;        // payload of AttrInt and AttrBool values
  bool Bool = false;      // payload of AttrBool values
  AttrType Type = AttrUntyped;

  // The attribute as a boolean: typed booleans and integers by their payload, references
  // never, anything else by its text ("true"/"1", "false"/"0", trimmed, any case).
  std::optional<bool> BoolValue() const;
  // The attribute as an integer: typed integers by their payload, references never, anything
  // else by its trimmed text read as a signed decimal 64-bit number.
  std::optional<int64_t> IntValue() const;
};

// One element. Text, comments and namespace declarations are not kept. Copying and
// destroying work without recursion, so a hostile, deeply nested document cannot exhaust the
// stack.
struct Node {
  std::string Name;  // local element name
  std::vector<Attr> Attrs;
  std::vector<Node> Children;

  Node() = default;
  Node(const Node& other);
  Node(Node&& other) noexcept = default;
  Node& operator=(const Node& other);
  Node& operator=(Node&& other) noexcept = default;
  ~Node();

  // The first attribute with exactly this namespace URI and local name, or nullptr.
  const Attr* Attribute(std::string_view ns, std::string_view name) const;
  // Attribute in the Android namespace.
  const Attr* Android(std::string_view name) const { return Attribute(kAndroidNamespace, name); }
  // Attribute without namespace.
  const Attr* Plain(std::string_view name) const { return Attribute({}, name); }
  // The direct children with this element name, in document order.
  std::vector<const Node*> ChildrenNamed(std::string_view name) const;
  // The first direct child with this element name, or nullptr.
  const Node* Child(std::string_view name) const;
};

// Typed reading of an android: attribute of a node; a missing node or attribute gives nullopt.
std::optional<bool> androidBool(const Node* node, std::string_view name);
std::optional<int64_t> androidInt(const Node* node, std::string_view name);
// The text of the attribute when found (possibly empty).
std::optional<std::string> androidString(const Node* node, std::string_view name);

struct ManifestPermission {
  std::string Name;
  int64_t MaxSdk = 0;
};

struct ManifestFeature {
  std::string Name;
  std::optional<bool> Required;
};

struct MetaDataEntry {
  std::string Name;
  std::string Value;
};

// One activity, activity alias, service, receiver or provider.
struct Component {
  std::string Kind;  // the element name
  std::string Name;
  std::optional<bool> Exported;
  std::string Permission;
  bool HasIntentFilter = false;
  bool IsLauncher = false;  // one intent filter holds both MAIN and LAUNCHER
  std::vector<std::string> ForegroundServiceTypes;
  // The typed integer flag value of foregroundServiceType when the file holds no raw text for
  // it, as compiled APK manifests usually do; ForegroundServiceTypes then holds its number text.
  std::optional<int64_t> ForegroundServiceFlags;
  std::optional<bool> GrantURIPermissions;

  // The foreground service types the component declares: the type names of the bits of
  // ForegroundServiceFlags when every set bit is a known type, else ForegroundServiceTypes.
  std::vector<std::string> ForegroundServiceTypeNames() const;
};

struct Application {
  bool Present = false;  // the manifest has an <application> element
  std::string Name;
  std::optional<bool> Debuggable;
  std::optional<bool> AllowBackup;
  std::optional<bool> UsesCleartextTraffic;
  std::string NetworkSecurityConfig;
  std::optional<bool> RequestLegacyExternalStorage;
  std::optional<bool> ExtractNativeLibs;
  std::vector<MetaDataEntry> MetaData;
  // Grouped by kind: activities, activity aliases, services, receivers, providers.
  std::vector<Component> Components;
};

// The decoded manifest. Unreadable or missing attributes leave fields zero or unset.
struct Manifest {
  std::string Package;
  int64_t VersionCode = 0;
  std::string VersionName;
  int64_t MinSdk = 0;
  int64_t TargetSdk = 0;
  std::optional<bool> TestOnly;
  // uses-permission entries first, then uses-permission-sdk-23 entries.
  std::vector<ManifestPermission> Permissions;
  std::vector<ManifestFeature> Features;
  preflight::Application Application;
  Node Root;  // the root element; never serialised

  // Some permission entry has exactly this name.
  bool HasPermission(std::string_view name) const;
  // The value of the first application meta-data entry with exactly this name.
  std::optional<std::string> MetaDataValue(std::string_view name) const;
};

// Conversion from the element tree; never fails. manifestFromNode keeps the root in the
// result.
Manifest manifestFromNode(Node root);
preflight::Application applicationFromNode(const Node& node);
Component componentFromNode(std::string_view kind, const Node& node);

}  // namespace vantor::preflight
