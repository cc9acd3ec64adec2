#include "internal/cli/reports/reports.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/cli/shared/group.h"
#include "internal/cli/shared/leaf_command.h"
#include "internal/cli/shared/output.h"
#include "internal/cli/shared/output_validation.h"
#include "internal/cli/shared/saved_download.h"
#include "internal/flag/flag.h"
#include "internal/gcsclient/service.h"
#include "internal/iox/writer.h"
#include "internal/jsonx/value.h"
#include "internal/pathx/path.h"
#include "internal/rootfs/files.h"
#include "internal/textx/format.h"

namespace vantor::cli::reports {

namespace {

constexpr mode_t kFileMode = 0644;
constexpr mode_t kDirMode = 0755;
constexpr std::string_view kBucketPrefix = "pubsite_prod_rev_";

// One kind of report export: its types, each with the object-name prefix listed in the
// bucket, in the order "all" lists them.
struct reportFamily {
  std::vector<std::pair<std::string, std::string>> types;
  std::string type_list;  // "earnings, sales, ..." for messages
};

const reportFamily& financialFamily() {
  static const reportFamily f{{{"earnings", "earnings/"},
                               {"sales", "sales/"},
                               {"payouts", "payouts/"},
                               {"play_balance", "play_balance_krw/"},
                               {"wht_statements", "wht_statements/"}},
                              "earnings, sales, payouts, play_balance, wht_statements"};
  return f;
}

const reportFamily& statsFamily() {
  static const reportFamily f{{{"installs", "stats/installs/"},
                               {"ratings", "stats/ratings/"},
                               {"crashes", "stats/crashes/"},
                               {"store_performance", "stats/store_performance/"},
                               {"subscriptions", "financial-stats/subscriptions/"}},
                              "installs, ratings, crashes, store_performance, subscriptions"};
  return f;
}

// "all" or one of the family's types, exactly as typed.
errs::Error validateType(const reportFamily& family, const std::string& value) {
  if (value == "all") return {};
  for (const auto& [type, prefix] : family.types) {
    if (type == value) return {};
  }
  return errs::Errorf("--type must be one of: %s, all (got %q)", family.type_list, value);
}

// The prefixes of a valid type ("all": every one, in order).
std::vector<std::string> prefixesForType(const reportFamily& family, const std::string& value) {
  std::vector<std::string> out;
  for (const auto& [type, prefix] : family.types) {
    if (value == "all" || value == type) out.push_back(prefix);
  }
  return out;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

errs::Error validateMonth(const std::string& value, std::string_view flag_name) {
  const bool ok = value.size() == 7 && isDigit(value[0]) && isDigit(value[1]) && isDigit(value[2]) &&
                  isDigit(value[3]) && value[4] == '-' &&
                  ((value[5] == '0' && value[6] >= '1' && value[6] <= '9') ||
                   (value[5] == '1' && value[6] >= '0' && value[6] <= '2'));
  if (ok) return {};
  return errs::Errorf("--%s must be in YYYY-MM format (got %q)", flag_name, value);
}

std::string parseBucket(std::string_view value) {
  const std::string trimmed = textx::TrimSpace(value);
  if (textx::HasPrefix(trimmed, "gs://")) {
    const std::string rest = trimmed.substr(5);
    return rest.substr(0, rest.find('/'));
  }
  return std::string(kBucketPrefix) + trimmed;
}

bool matchesDateRange(std::string_view name, std::string_view from, std::string_view to) {
  if (from.empty() && to.empty()) return true;
  std::string_view month;
  for (size_t i = 0; i + 6 <= name.size(); ++i) {
    if (name[i] == '2' && name[i + 1] == '0' && isDigit(name[i + 2]) && isDigit(name[i + 3]) && isDigit(name[i + 4]) &&
        isDigit(name[i + 5])) {
      month = name.substr(i, 6);
      break;
    }
  }
  if (month.empty()) return true;
  auto compact = [](std::string_view m) {
    std::string out(m);
    std::erase(out, '-');
    return out;
  };
  if (!from.empty() && month < compact(from)) return false;
  if (!to.empty() && month > compact(to)) return false;
  return true;
}

namespace {

struct listFlags {
  const std::string* bucket_id;
  const std::string* package_name;  // null for the financial list
  const std::string* from;
  const std::string* to;
  const std::string* type;
  shared::OutputFlags out;
};

// The list leaf's flags and --dir; package_name is null for the financial download.
struct downloadFlags : listFlags {
  const std::string* dir;
};

bool blank(const std::string& s) { return textx::TrimSpace(s).empty(); }

// Whether an object passes the package filter (a plain substring test) and the month range.
bool selected(const std::string& name, const std::string* package_name, const std::string& from,
              const std::string& to) {
  if (package_name && !package_name->empty() && name.find(*package_name) == std::string::npos) return false;
  return matchesDateRange(name, from, to);
}

errs::Error runList(const ctx::Context& c, const reportFamily& family, const listFlags& f) {
  if (auto err = shared::ValidateOutputFlags(*f.out.Output, *f.out.Pretty, {})) return err;
  if (blank(*f.bucket_id)) return errs::New("--bucket-id is required");
  if (!f.from->empty()) {
    if (auto err = validateMonth(*f.from, "from")) return err;
  }
  if (!f.to->empty()) {
    if (auto err = validateMonth(*f.to, "to")) return err;
  }
  if (auto err = validateType(family, *f.type)) return err;

  auto svc = gcsclient::NewService(c);
  if (!svc) return svc.error();
  const std::string bucket = parseBucket(*f.bucket_id);
  jsonx::Value reports;  // null until an object is selected
  for (const std::string& prefix : prefixesForType(family, *f.type)) {
    auto objects = (*svc)->ListObjects(c, bucket, prefix);
    if (!objects) return objects.error();
    for (const gcsclient::ObjectInfo& o : *objects) {
      if (selected(o.Name, f.package_name, *f.from, *f.to)) reports.Append(gcsclient::ToJSON(o));
    }
  }
  jsonx::Value result = jsonx::Value::EmptyObject();
  result.AppendMember("bucket", bucket);
  result.AppendMember("reports", std::move(reports));
  return shared::PrintOutputContext(c, result, *f.out.Output, *f.out.Pretty);
}

// The last element of an object name, trailing slashes ignored: the local file name.
std::string localName(std::string_view object) {
  while (!object.empty() && object.back() == '/') object.remove_suffix(1);
  const size_t slash = object.rfind('/');
  return std::string(slash == std::string_view::npos ? object : object.substr(slash + 1));
}

// One selected object and the file it goes to.
struct plannedFile {
  gcsclient::ObjectInfo object;
  std::string path;
};

// Where each selected object goes. The names come from the bucket, so each is checked before
// anything is written: a name that leaves no usable file name, or two objects that would
// land on one file, refuse the whole run.
errs::Result<std::vector<plannedFile>> planFiles(const std::vector<gcsclient::ObjectInfo>& objects,
                                                 const std::string& dir) {
  std::vector<plannedFile> plan;
  std::unordered_map<std::string, size_t> by_path;
  for (const gcsclient::ObjectInfo& o : objects) {
    const std::string base = localName(o.Name);
    if (base.empty() || base == "." || base == "..") {
      return errs::Errorf("object %q has no usable file name; nothing was downloaded", o.Name);
    }
    std::string path = pathx::Join(dir, base);
    auto [it, fresh] = by_path.emplace(path, plan.size());
    if (!fresh) {
      return errs::Errorf("objects %q and %q would both be written to %s; nothing was downloaded",
                          plan[it->second].object.Name, o.Name, path);
    }
    plan.push_back({o, std::move(path)});
  }
  return plan;
}

// Streams the object into path, written atomically; the file is started with the first bytes
// that pass, so a download refused outright touches nothing. An object named .zip must be a
// whole ZIP archive, any other (the CSV reports) text, not an HTML or XML page answered in
// its place.
errs::Error downloadFile(const ctx::Context& c, const gcsclient::Service& svc, const std::string& bucket,
                         const std::string& object, const std::string& path) {
  const bool zip = textx::HasSuffix(textx::ToLower(object), ".zip");
  shared::SavedDownload sink(zip ? shared::SavedKind::kZip : shared::SavedKind::kText,
                             zip ? "a report named .zip" : "a CSV report",
                             [&] { return rootfs::CreateAtomicFile(path, kFileMode, kDirMode); });
  auto n = svc.DownloadObject(c, bucket, object, sink);
  if (sink.Refused()) return errs::Errorf("refusing to save %s: %w", path, sink.Refused());
  if (sink.Failed()) return errs::Errorf("write file: %w", sink.Failed());
  if (!n) return n.error();
  if (auto err = sink.Commit()) {
    if (sink.Refused()) return errs::Errorf("refusing to save %s: %w", path, err);
    return errs::Errorf("write file: %w", err);
  }
  return {};
}

errs::Error runDownload(const ctx::Context& c, const reportFamily& family, const downloadFlags& f) {
  if (auto err = shared::ValidateOutputFlags(*f.out.Output, *f.out.Pretty, {})) return err;
  if (blank(*f.bucket_id)) return errs::New("--bucket-id is required");
  if (f.package_name && blank(*f.package_name)) return errs::New("--package is required");
  if (blank(*f.from)) return errs::New("--from is required");
  if (auto err = validateMonth(*f.from, "from")) return err;
  if (!f.to->empty()) {
    if (auto err = validateMonth(*f.to, "to")) return err;
  }
  const std::string end_month = f.to->empty() ? *f.from : *f.to;
  if (f.package_name && blank(*f.type)) return errs::New("--type is required");
  if (auto err = validateType(family, *f.type)) return err;
  if (*f.type == "all") return errs::Errorf("--type must be one of: %s (got \"all\")", family.type_list);

  auto svc = gcsclient::NewService(c);
  if (!svc) return svc.error();
  const std::string bucket = parseBucket(*f.bucket_id);
  auto objects = (*svc)->ListObjects(c, bucket, prefixesForType(family, *f.type).front());
  if (!objects) return objects.error();
  std::vector<gcsclient::ObjectInfo> chosen;
  for (gcsclient::ObjectInfo& o : *objects) {
    if (selected(o.Name, f.package_name, *f.from, end_month)) chosen.push_back(std::move(o));
  }
  auto plan = planFiles(chosen, *f.dir);
  if (!plan) return plan.error();

  jsonx::Value files;  // null when nothing was selected
  for (const plannedFile& p : *plan) {
    if (auto err = downloadFile(c, **svc, bucket, p.object.Name, p.path)) {
      return errs::Errorf("failed to download %s: %w", p.object.Name, err);
    }
    jsonx::Value entry = jsonx::Value::EmptyObject();
    entry.AppendMember("name", p.object.Name);
    entry.AppendMember("path", p.path);
    entry.AppendMember("size", p.object.Size);
    files.Append(std::move(entry));
  }
  jsonx::Value result = jsonx::Value::EmptyObject();
  result.AppendMember("bucket", bucket);
  result.AppendMember("dir", *f.dir);
  result.AppendMember("files", std::move(files));
  result.AppendMember("from", *f.from);
  if (f.package_name) result.AppendMember("package", *f.package_name);
  result.AppendMember("to", end_month);
  result.AppendMember("type", *f.type);
  return shared::PrintOutputContext(c, result, *f.out.Output, *f.out.Pretty);
}

constexpr const char* kBucketUsage =
    "GCS bucket ID or URI (required; find via Play Console > Download reports > Copy Cloud Storage URI)";

shared::OutputFlags bindOutput(flag::FlagSet& fs) {
  return shared::BindOutputFlags(fs, "json", "Output format: json (default), table, markdown");
}

// The list leaf of a family; with_package adds the --package filter.
command::CommandPtr listCommand(const reportFamily& family, const std::string& group, const std::string& short_help,
                                const std::string& type_usage, bool with_package) {
  auto c = shared::NewLeafCommand("list", group + " list", "vantor reports " + group + " list --bucket-id <id> [flags]",
                                  short_help);
  flag::FlagSet& fs = *c->FlagSet;
  listFlags f{};
  f.bucket_id = fs.String("bucket-id", "", kBucketUsage);
  if (with_package) f.package_name = fs.String("package", "", "Package name (filters results by package)");
  f.from = fs.String("from", "", "Start month in YYYY-MM format");
  f.to = fs.String("to", "", "End month in YYYY-MM format");
  f.type = fs.String("type", "all", type_usage);
  f.out = bindOutput(fs);
  c->Exec = [&family, f](const ctx::Context& cx, const std::vector<std::string>&) { return runList(cx, family, f); };
  return c;
}

// The download leaf of a family; with_package adds the required --package and makes --type
// required too.
command::CommandPtr downloadCommand(const reportFamily& family, const std::string& group,
                                    const std::string& short_usage, const std::string& short_help,
                                    const std::string& type_default, const std::string& type_usage, bool with_package) {
  auto c = shared::NewLeafCommand("download", group + " download", short_usage, short_help);
  flag::FlagSet& fs = *c->FlagSet;
  downloadFlags f{};
  f.bucket_id = fs.String("bucket-id", "", kBucketUsage);
  if (with_package) f.package_name = fs.String("package", "", "Package name (required)");
  f.from = fs.String("from", "", "Start month in YYYY-MM format (required)");
  f.to = fs.String("to", "", "End month in YYYY-MM format (defaults to --from)");
  f.type = fs.String("type", type_default, type_usage);
  f.dir = fs.String("dir", ".", "Output directory");
  f.out = bindOutput(fs);
  c->Exec = [&family, f](const ctx::Context& cx, const std::vector<std::string>&) {
    return runDownload(cx, family, f);
  };
  return c;
}

}  // namespace

command::CommandPtr FinancialListCommand() {
  return listCommand(financialFamily(), "financial", "List available financial reports.",
                     "Report type: earnings, sales, payouts, play_balance, wht_statements, all", false);
}

command::CommandPtr FinancialDownloadCommand() {
  return downloadCommand(financialFamily(), "financial",
                         "vantor reports financial download --bucket-id <id> --from <YYYY-MM> [flags]",
                         "Download financial reports.", "earnings",
                         "Report type: earnings, sales, payouts, play_balance, wht_statements", false);
}

command::CommandPtr StatsListCommand() {
  return listCommand(statsFamily(), "stats", "List available statistics reports.",
                     "Stats type: installs, ratings, crashes, store_performance, subscriptions, all", true);
}

command::CommandPtr StatsDownloadCommand() {
  return downloadCommand(
      statsFamily(), "stats",
      "vantor reports stats download --bucket-id <id> --package <name> --from <YYYY-MM> --type <type> [flags]",
      "Download statistics reports.", "",
      "Stats type: installs, ratings, crashes, store_performance, subscriptions (required)", true);
}

command::CommandPtr FinancialCommand() {
  return shared::NewGroup(
      {.Name = "financial",
       .ShortUsage = "vantor reports financial <subcommand> [flags]",
       .ShortHelp = "Manage financial reports (earnings, sales, payouts, play_balance, wht_statements).",
       .Subcommands = {FinancialListCommand(), FinancialDownloadCommand()}});
}

command::CommandPtr StatsCommand() {
  return shared::NewGroup({.Name = "stats",
                           .ShortUsage = "vantor reports stats <subcommand> [flags]",
                           .ShortHelp = "Download and list aggregated statistics reports (installs, ratings, crashes).",
                           .Subcommands = {StatsListCommand(), StatsDownloadCommand()}});
}

command::CommandPtr ReportsCommand() {
  return shared::NewGroup({.Name = "reports",
                           .ShortUsage = "vantor reports <subcommand> [flags]",
                           .Subcommands = {FinancialCommand(), StatsCommand()}});
}

}  // namespace vantor::cli::reports
