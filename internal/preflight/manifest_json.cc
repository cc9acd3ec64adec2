#include "internal/preflight/manifest_json.h"

#include <utility>

namespace vantor::preflight {

namespace {

// Sets key to the boolean when the optional is set (a false value is written too).
void setOptBool(jsonx::Value& obj, std::string key, const std::optional<bool>& v) {
  if (v) obj.AppendMember(std::move(key), jsonx::Value(*v));
}

}  // namespace

jsonx::Value ToJSON(const Component& c) {
  jsonx::Value obj = jsonx::Value::EmptyObject();
  obj.AppendMember("kind", c.Kind);
  obj.AppendMember("name", c.Name);
  setOptBool(obj, "exported", c.Exported);
  obj.SetOmitEmpty("permission", c.Permission);
  obj.SetOmitEmpty("has_intent_filter", jsonx::Value(c.HasIntentFilter));
  obj.SetOmitEmpty("is_launcher", jsonx::Value(c.IsLauncher));
  obj.SetOmitEmpty("foreground_service_types", jsonx::ArrayOf(c.ForegroundServiceTypes));
  setOptBool(obj, "grant_uri_permissions", c.GrantURIPermissions);
  return obj;
}

jsonx::Value ToJSON(const Application& app) {
  jsonx::Value obj = jsonx::Value::EmptyObject();
  obj.AppendMember("present", jsonx::Value(app.Present));
  obj.SetOmitEmpty("name", app.Name);
  setOptBool(obj, "debuggable", app.Debuggable);
  setOptBool(obj, "allow_backup", app.AllowBackup);
  setOptBool(obj, "uses_cleartext_traffic", app.UsesCleartextTraffic);
  obj.SetOmitEmpty("network_security_config", app.NetworkSecurityConfig);
  setOptBool(obj, "request_legacy_external_storage", app.RequestLegacyExternalStorage);
  setOptBool(obj, "extract_native_libs", app.ExtractNativeLibs);
  obj.SetOmitEmpty("meta_data", jsonx::ArrayOf(app.MetaData, [](const MetaDataEntry& e) {
                     jsonx::Value entry = jsonx::Value::EmptyObject();
                     entry.AppendMember("name", e.Name);
                     entry.SetOmitEmpty("value", e.Value);
                     return entry;
                   }));
  obj.SetOmitEmpty("components", jsonx::ArrayOf(app.Components, [](const Component& c) { return ToJSON(c); }));
  return obj;
}

jsonx::Value ToJSON(const Manifest& m) {
  jsonx::Value obj = jsonx::Value::EmptyObject();
  obj.SetOmitEmpty("package", m.Package);
  obj.SetOmitEmpty("version_code", m.VersionCode);
  obj.SetOmitEmpty("version_name", m.VersionName);
  obj.SetOmitEmpty("min_sdk", m.MinSdk);
  obj.SetOmitEmpty("target_sdk", m.TargetSdk);
  setOptBool(obj, "test_only", m.TestOnly);
  obj.SetOmitEmpty("permissions", jsonx::ArrayOf(m.Permissions, [](const ManifestPermission& p) {
                     jsonx::Value entry = jsonx::Value::EmptyObject();
                     entry.AppendMember("name", p.Name);
                     entry.SetOmitEmpty("max_sdk", p.MaxSdk);
                     return entry;
                   }));
  obj.SetOmitEmpty("features", jsonx::ArrayOf(m.Features, [](const ManifestFeature& f) {
                     jsonx::Value entry = jsonx::Value::EmptyObject();
                     entry.AppendMember("name", f.Name);
                     setOptBool(entry, "required", f.Required);
                     return entry;
                   }));
  obj.AppendMember("application", ToJSON(m.Application));
  return obj;
}

}  // namespace vantor::preflight
