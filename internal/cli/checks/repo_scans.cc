// `checks repo-scans`: a repository scan generated from an analysis the user supplies as a
// GenerateScanRequest file, behind a two-run confirmation by the hash of its redacted upload
// manifest; and the scans and their operations read back.

#include "internal/cli/checks/repo_scans.h"

#include <algorithm>
#include <set>
#include <utility>

#include "internal/apijson/apijson.h"
#include "internal/cli/checks/checks.h"
#include "internal/cli/checks/frame.h"
#include "internal/cli/leaf/leaf.h"
#include "internal/cli/shared/args.h"
#include "internal/cli/shared/group.h"
#include "internal/cli/shared/leaf_command.h"
#include "internal/errkind/errors.h"
#include "internal/googleapi/print.h"
#include "internal/hashx/sha256.h"
#include "internal/jsonx/encode.h"
#include "internal/preflight/secrets.h"
#include "internal/textx/format.h"
#include "internal/textx/utf8.h"
#include "internal/urlx/url.h"

namespace vantor::cli::checks {

namespace {

constexpr apijson::Type kGenerateScanRequestType{.API = "checks",
                                                 .Name = "GoogleChecksRepoScanV1alphaGenerateScanRequest"};

constexpr const char* kCredentialsInAddress = "scmMetadata.remoteUri must not contain credentials";

// The member when it is there and not null.
const jsonx::Value* present(const jsonx::Value& v, std::string_view key) {
  const jsonx::Value* m = v.is_object() ? v.Find(key) : nullptr;
  return m && !m->is_null() ? m : nullptr;
}

// A text member, or "" when absent.
std::string_view textOf(const jsonx::Value& v, std::string_view key) {
  const jsonx::Value* m = present(v, key);
  return m && m->is_string() ? std::string_view(m->string_value()) : std::string_view();
}

// The elements of a list member; none when absent.
const jsonx::Value::Array& itemsOf(const jsonx::Value& v, std::string_view key) {
  static const auto* none = new jsonx::Value::Array();
  const jsonx::Value* m = present(v, key);
  return m && m->is_array() ? m->items() : *none;
}

void collectTexts(const jsonx::Value& v, std::vector<std::string_view>& out) {
  if (v.is_string()) {
    out.push_back(v.string_value());
  } else if (v.is_array()) {
    for (const jsonx::Value& item : v.items()) collectTexts(item, out);
  } else if (v.is_object()) {
    for (const auto& m : v.members()) collectTexts(m.value, out);
  }
}

// The credential patterns found in the encoded request and in each of its texts as written:
// the encoding escapes quotes and line breaks, so a pattern that spans them (a service
// account key's "type": "service_account" in a snippet) is only seen in the text itself.
std::vector<std::string> credentialMatches(std::string_view encoded, const jsonx::Value& request) {
  std::set<std::string> found;
  for (std::string& id : preflight::DetectCredentialPatterns(encoded)) found.insert(std::move(id));
  std::vector<std::string_view> texts;
  collectTexts(request, texts);
  for (std::string_view text : texts) {
    for (std::string& id : preflight::DetectCredentialPatterns(text)) found.insert(std::move(id));
  }
  return {found.begin(), found.end()};
}

jsonx::Value textList(const std::vector<std::string>& texts) {
  jsonx::Value list = jsonx::Value::EmptyArray();
  for (const std::string& t : texts) list.Append(t);
  return list;
}

// The flags that every repo-scans leaf shares.
struct repoFlags {
  std::string* account = nullptr;
  std::string* repo = nullptr;
  shared::OutputFlags out;

  // The output flags, --repo ("--repo is required"), then the Checks account.
  errs::Result<std::string> validate() const {
    if (auto err = leaf::CheckOutput(out)) return err;
    if (auto err = requireFlag(*repo, "repo")) return err;
    return resolveAccountForCommand(*account);
  }
};

repoFlags addRepoFlags(flag::FlagSet& fs) {
  repoFlags f;
  f.account = fs.String("account", "", "Checks account ID");
  f.repo = fs.String("repo", "", "Checks repository ID or resource name");
  f.out = bindOutput(fs);
  return f;
}

struct generateFlags {
  repoFlags repo;
  std::string* json = nullptr;
  bool* confirm = nullptr;
  std::string* confirm_manifest = nullptr;
  std::string* manifest_file = nullptr;
};

std::string generateLongHelp() {
  return "Generate a repository scan from data produced by a local Checks-compatible analyzer.\n"
         "\n"
         "Only the supplied JSON is sent. Source snippets are checked for binary content\n"
         "and credential-shaped data first. The request must use @file so source never\n"
         "enters process arguments or audit logs. Run with global --dry-run to print the\n"
         "redacted upload manifest and its confirmation hash without authentication.\n"
         "\n"
         R"(Example: {"cliVersion":"1.0.0","localScanPath":".","cliAnalysis":{},"scmMetadata":{}})";
}

// Every check runs before the service is made, so a refused request sends nothing; a dry
// run ends with the manifest, before the confirmation hash is asked for.
errs::Error runGenerate(const ctx::Context& c, const generateFlags& f) {
  if (!*f.confirm) return errs::New("--confirm is required");
  const std::string json = textx::TrimSpace(*f.json);
  if (json.empty()) return errs::New("--json is required");
  if (!textx::HasPrefix(json, "@")) {
    return errkind::UsageError("--json must use @file so repository source and metadata never enter process arguments");
  }
  auto account = f.repo.validate();
  if (!account.ok()) return account.error();
  jsonx::Value request;
  if (auto err = shared::LoadJSONArg(json, kGenerateScanRequestType, &request)) {
    return errs::Errorf("invalid --json: %w", err);
  }
  if (textx::TrimSpace(textOf(request, "cliVersion")).empty() ||
      textx::TrimSpace(textOf(request, "localScanPath")).empty() || !present(request, "cliAnalysis") ||
      !present(request, "scmMetadata")) {
    return errkind::UsageError("--json requires cliVersion, localScanPath, cliAnalysis, and scmMetadata");
  }
  auto manifest = buildRepoUploadManifest(*account, *f.repo.repo, request);
  if (!manifest.ok()) return manifest.error();
  const shared::OutputFlags& out = f.repo.out;
  if (runctx::IsDryRun(c)) return shared::PrintOutputContext(c, ToJSON(*manifest), out.Format(), out.IsPretty());

  if (textx::TrimSpace(*f.confirm_manifest) != manifest->ManifestHash) {
    return errs::Errorf("--confirm-manifest must exactly match upload manifest %s; run with global --dry-run first",
                        manifest->ManifestHash);
  }
  if (!textx::TrimSpace(*f.manifest_file).empty()) {
    if (auto err = writeRepoUploadManifest(*runctx::FilesystemFrom(c), *f.manifest_file, *manifest)) return err;
  }
  return withService(c, [&](const ctx::Context& cc, const checksclient::Service& svc) {
    auto operation = callAPI(cc, svc.API,
                             googleapi::Call("checks.accounts.repos.scans.generate")
                                 .Path("parent", repoResource(*account, *f.repo.repo))
                                 .Body(encodeRepoScanRequest(request)),
                             "generate Checks repository scan");
    if (!operation.ok()) return operation.error();
    jsonx::Value result = jsonx::Value::EmptyObject();
    result.AppendMember("operation", googleapi::NormalizeResource(*operation));
    result.AppendMember("uploadManifest", ToJSON(*manifest));
    return shared::PrintOutputContext(c, result, out.Format(), out.IsPretty());
  });
}

command::CommandPtr generateCommand() {
  auto cmd =
      shared::NewLeafCommand("generate", "checks repo-scans generate",
                             "vantor checks repo-scans generate --account <id> --repo <id> --json @scan.json "
                             "--confirm",
                             "Generate a Checks repository scan from explicit analysis metadata.", generateLongHelp());
  flag::FlagSet& fs = *cmd->FlagSet;
  generateFlags f;
  f.repo = addRepoFlags(fs);
  f.json = fs.String("json", "",
                     "GenerateScanRequest JSON containing the explicit CLI analysis and SCM metadata (or @file)");
  f.confirm = fs.Bool("confirm", false, "Confirm upload of the supplied analysis and repository metadata");
  f.confirm_manifest = fs.String("confirm-manifest", "", "Exact upload-manifest SHA-256 from a --dry-run");
  f.manifest_file = fs.String("manifest-file", "", "Optional path for the redacted upload manifest");
  cmd->Exec = [f](const ctx::Context& c, const std::vector<std::string>&) { return runGenerate(c, f); };
  return cmd;
}

// What sets `get` and `operation` apart: the flag naming the resource and how its name is
// built, the method and the operation text of failures.
struct repoGetDef {
  std::string name;
  std::string id_flag;
  std::string id_help;
  std::string short_help;
  std::string method;
  std::string (*resource)(std::string_view account, std::string_view repo, std::string_view id);
  std::string op;
};

command::CommandPtr repoGetCommand(const repoGetDef& def) {
  auto cmd = shared::NewLeafCommand(
      def.name, "checks repo-scans " + def.name,
      "vantor checks repo-scans " + def.name + " --account <id> --repo <id> --" + def.id_flag + " <id>",
      def.short_help);
  flag::FlagSet& fs = *cmd->FlagSet;
  repoFlags f = addRepoFlags(fs);
  std::string* id = fs.String(def.id_flag, "", def.id_help);
  cmd->Exec = [=](const ctx::Context& c, const std::vector<std::string>&) -> errs::Error {
    if (auto err = requireFlag(*id, def.id_flag)) return err;
    auto account = f.validate();
    if (!account.ok()) return account.error();
    const googleapi::Call call = googleapi::Call(def.method).Path("name", def.resource(*account, *f.repo, *id));
    return getAndPrint(c, call, def.op, f.out);
  };
  return cmd;
}

command::CommandPtr repoListCommand() {
  auto cmd = shared::NewLeafCommand("list", "checks repo-scans list",
                                    "vantor checks repo-scans list --account <id> --repo <id> [flags]",
                                    "List repository scans.");
  flag::FlagSet& fs = *cmd->FlagSet;
  repoFlags f = addRepoFlags(fs);
  std::string* filter = fs.String("filter", "", "Checks API filter");
  int64_t* page_size = fs.Int("page-size", 10, "Results per page (1-50)");
  bool* paginate = fs.Bool("paginate", false, "Fetch all pages");
  cmd->Exec = [=](const ctx::Context& c, const std::vector<std::string>&) -> errs::Error {
    if (auto err = validatePageSize(*page_size)) return err;
    auto account = f.validate();
    if (!account.ok()) return account.error();
    googleapi::Call call("checks.accounts.repos.scans.list");
    call.Path("parent", repoResource(*account, *f.repo));
    // Unlike the app leaves' filters, this one goes out whenever it is not empty.
    if (!filter->empty()) call.Query("filter", *filter);
    return withService(c, [&](const ctx::Context& cc, const checksclient::Service& svc) {
      return listPages(cc, svc.API, call, *page_size, *paginate, "repoScans", "list Checks repository scans", f.out);
    });
  };
  return cmd;
}

}  // namespace

jsonx::Value ToJSON(const repoUploadManifest& m) {
  jsonx::Value v = jsonx::Value::EmptyObject();
  v.AppendMember("version", m.Version);
  v.AppendMember("provider", m.Provider);
  v.AppendMember("account", m.Account);
  v.AppendMember("repository", m.Repository);
  v.AppendMember("cliVersion", m.CLIVersion);
  v.AppendMember("localScanPath", m.LocalScanPath);
  v.AppendMember("sourceCodePaths", textList(m.SourceCodePaths));
  v.AppendMember("sourceCodeCount", m.SourceCodeCount);
  v.AppendMember("sourceCodeBytes", m.SourceCodeBytes);
  v.AppendMember("codeExcerptCount", m.CodeExcerptCount);
  v.AppendMember("codeExcerptBytes", m.CodeExcerptBytes);
  v.AppendMember("detectedSources", m.DetectedSources);
  v.AppendMember("remoteHost", m.RemoteHost);
  v.AppendMember("branch", m.Branch);
  v.AppendMember("revisionId", m.RevisionID);
  v.AppendMember("requestSha256", m.RequestSHA256);
  v.AppendMember("credentialMatches", textList(m.CredentialMatches));
  v.AppendMember("manifestHash", m.ManifestHash);
  return v;
}

jsonx::Value encodeRepoScanRequest(const jsonx::Value& request) {
  return apijson::Encode(request, kGenerateScanRequestType);
}

errs::Result<repoUploadManifest> buildRepoUploadManifest(std::string_view account, std::string_view repository,
                                                         const jsonx::Value& request) {
  const jsonx::Value* analysis = present(request, "cliAnalysis");
  const jsonx::Value* scm = present(request, "scmMetadata");
  if (!analysis || !scm) return errs::New("repository scan request is incomplete");

  const std::string encoded = jsonx::Marshal(encodeRepoScanRequest(request));
  if (std::vector<std::string> found = credentialMatches(encoded, request); !found.empty()) {
    return errs::Errorf(
        "repository scan payload contains credential-shaped data (%s); remove and rotate it before upload",
        textx::Join(found, ", "));
  }
  auto host = safeRemoteHost(textOf(*scm, "remoteUri"));
  if (!host.ok()) return host.error();

  repoUploadManifest m;
  m.Account = textx::TrimSpace(account);
  m.Repository = textx::TrimSpace(repository);
  m.CLIVersion = textx::TrimSpace(textOf(request, "cliVersion"));
  m.LocalScanPath = textx::TrimSpace(textOf(request, "localScanPath"));
  m.RemoteHost = std::move(*host);
  m.Branch = textOf(*scm, "branch");
  m.RevisionID = textOf(*scm, "revisionId");
  m.RequestSHA256 = hashx::Sum256Hex(encoded);

  for (const jsonx::Value& scan : itemsOf(*analysis, "codeScans")) {
    const jsonx::Value* source = present(scan, "sourceCode");
    if (!source) return errs::New("every cliAnalysis.codeScans entry must include sourceCode");
    const std::string_view path = textOf(*source, "path"), code = textOf(*source, "code");
    if (auto err = validateRepoSourceText(path, code)) return err;
    ++m.SourceCodeCount;
    m.SourceCodeBytes += static_cast<int64_t>(code.size());
    m.SourceCodePaths.push_back(textx::TrimSpace(path));
  }
  for (const jsonx::Value& entry : itemsOf(*analysis, "sources")) {
    ++m.DetectedSources;
    const jsonx::Value* attribution = present(entry, "codeAttribution");
    if (!attribution) continue;
    const std::string_view excerpt = textOf(*attribution, "codeExcerpt");
    if (auto err = validateRepoSourceText(textOf(*attribution, "path"), excerpt)) return err;
    if (!excerpt.empty()) {
      ++m.CodeExcerptCount;
      m.CodeExcerptBytes += static_cast<int64_t>(excerpt.size());
    }
  }
  if (const int64_t total = m.SourceCodeBytes + m.CodeExcerptBytes; total > kRepoPayloadLimit) {
    return errs::Errorf("repository scan payload contains %d source bytes, above the %d-byte safety limit", total,
                        kRepoPayloadLimit);
  }
  std::sort(m.SourceCodePaths.begin(), m.SourceCodePaths.end());
  m.ManifestHash = repoManifestHash(m);
  return m;
}

errs::Error validateRepoSourceText(std::string_view path, std::string_view text) {
  if (textx::TrimSpace(path).empty()) return errs::New("repository source entry is missing its path");
  if (static_cast<int64_t>(text.size()) > kRepoSnippetLimit) {
    return errs::Errorf("repository source %q exceeds the %d-byte per-snippet limit", path, kRepoSnippetLimit);
  }
  if (text.find('\0') != std::string_view::npos || !textx::ValidUTF8(text)) {
    return errs::Errorf("repository source %q appears binary and will not be uploaded", path);
  }
  return {};
}

errs::Result<std::string> safeRemoteHost(std::string_view address) {
  const std::string a = textx::TrimSpace(address);
  if (a.empty()) return errs::New("scmMetadata.remoteUri is required");
  if (auto u = urlx::Parse(a); u.ok() && !u->Host.empty()) {
    if (u->User) return errs::New(kCredentialsInAddress);
    return u->Hostname();
  }
  // The scp-like form [user@]host:path. A ":" before its last "@" is a password
  // (user:secret@host:path), which the URL check above never sees in this form.
  const size_t at = a.rfind('@');
  if (at != std::string::npos && a.find(':') < at) return errs::New(kCredentialsInAddress);
  const std::string_view rest = at == std::string::npos ? std::string_view(a) : std::string_view(a).substr(at + 1);
  if (const size_t colon = rest.find(':'); colon != std::string_view::npos && colon > 0) {
    return std::string(rest.substr(0, colon));
  }
  return errs::New("scmMetadata.remoteUri must be an HTTPS/SSH repository URI without credentials");
}

std::string repoManifestHash(repoUploadManifest m) {
  m.ManifestHash.clear();
  return hashx::Sum256Hex(jsonx::Marshal(ToJSON(m)));
}

errs::Error writeRepoUploadManifest(runctx::Filesystem& fs, const std::string& path, const repoUploadManifest& m) {
  const std::string data = jsonx::MarshalIndent(ToJSON(m), "", "  ");
  if (auto err = fs.AtomicWriteFile(path, data, kRepoManifestFileMode, kRepoManifestDirMode)) {
    return errs::Errorf("write repository upload manifest: %w", err);
  }
  return {};
}

command::CommandPtr RepoScansCommand() {
  auto cmd = shared::NewGroup(
      {.Name = "repo-scans",
       .ShortUsage = "vantor checks repo-scans <subcommand> [flags]",
       .ShortHelp = "Generate and inspect official Checks repository scans.",
       .LongHelp = "Repository scan generation sends the explicitly supplied CLI analysis and SCM metadata JSON to the "
                   "Google Checks API. It does not discover or upload source files itself.",
       .Subcommands = {generateCommand(),
                       repoGetCommand({.name = "get",
                                       .id_flag = "scan",
                                       .id_help = "Scan ID or resource name",
                                       .short_help = "Get a repository scan.",
                                       .method = "checks.accounts.repos.scans.get",
                                       .resource = repoScanResource,
                                       .op = "get Checks repository scan"}),
                       repoListCommand(),
                       repoGetCommand({.name = "operation",
                                       .id_flag = "operation",
                                       .id_help = "Repository operation ID or resource name",
                                       .short_help = "Get a repository-scan long-running operation.",
                                       .method = "checks.accounts.repos.operations.get",
                                       .resource = repoOperationResource,
                                       .op = "get Checks repository operation"})}});
  return cmd;
}

}  // namespace vantor::cli::checks
