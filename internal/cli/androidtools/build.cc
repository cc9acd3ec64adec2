#include "internal/cli/androidtools/build.h"

#include <signal.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "internal/cli/androidtools/androidtools.h"
#include "internal/cli/androidtools/tools.h"
#include "internal/cli/shared/output.h"
#include "internal/cli/shared/output_validation.h"
#include "internal/cli/shared/usage.h"
#include "internal/config/resolve.h"
#include "internal/ctx/signal.h"
#include "internal/errkind/errors.h"
#include "internal/localexec/localexec.h"
#include "internal/pathx/path.h"
#include "internal/rootfs/files.h"
#include "internal/runctx/context.h"
#include "internal/textx/format.h"

namespace vantor::cli::androidtools {

namespace {

constexpr const char* kBuildLongHelp =
    "Run the project-owned Gradle wrapper directly, without a shell.\n"
    "\n"
    "It runs the project's Gradle wrapper and build scripts with your permissions;\n"
    "use it only on code you trust.\n"
    "\n"
    "By default one invocation runs release unit tests, release lint, and produces\n"
    "an Android App Bundle. Signing values are inherited from the environment and\n"
    "are never accepted as CLI flags, logged, or copied into process arguments.\n"
    "\n"
    "Global --dry-run validates the wrapper and prints the exact plan without\n"
    "executing Gradle.";

// Slash-separated elements of letters, digits, "_", "." and "-". An element "." or ".." is
// refused as well: it would lead the output search out of the project.
bool validModule(std::string_view module) {
  if (module.empty()) return false;
  size_t start = 0;
  for (;;) {
    const size_t slash = module.find('/', start);
    const std::string_view elem = module.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (elem.empty() || elem == "." || elem == "..") return false;
    for (char ch : elem) {
      if (!isASCIIAlnum(ch) && ch != '_' && ch != '.' && ch != '-') return false;
    }
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// A letter, then letters, digits, "_" and "-".
bool validVariant(std::string_view variant) {
  if (variant.empty() || !isASCIILetter(variant[0])) return false;
  return std::all_of(variant.begin(), variant.end(),
                     [](char ch) { return isASCIIAlnum(ch) || ch == '_' || ch == '-'; });
}

std::vector<std::string> buildTasks(const std::string& module, const std::string& variant,
                                    const std::string& artifact_type, const buildOptions& o) {
  std::string prefix = ":" + module;
  std::replace(prefix.begin(), prefix.end(), '/', ':');
  const std::string v = textx::ToUpper(variant.substr(0, 1)) + variant.substr(1);
  std::vector<std::string> tasks;
  if (o.Clean) tasks.push_back(prefix + ":clean");
  if (!o.SkipTests) tasks.push_back(prefix + ":test" + v + "UnitTest");
  if (!o.SkipLint) tasks.push_back(prefix + ":lint" + v);
  tasks.push_back(prefix + (artifact_type == "aab" ? ":bundle" : ":assemble") + v);
  return tasks;
}

struct buildFlags {
  std::string* project = nullptr;
  std::string* module = nullptr;
  std::string* variant = nullptr;
  std::string* artifact_type = nullptr;
  bool* skip_tests = nullptr;
  bool* skip_lint = nullptr;
  bool* clean = nullptr;
  shared::OutputFlags out;
};

errs::Error runBuildCommand(const ctx::Context& c, const buildFlags& f, const std::vector<std::string>& args) {
  if (auto err = shared::RejectArguments(args)) return err;
  if (auto err = shared::ValidateOutputFlags(*f.out.Output, *f.out.Pretty, {})) return err;
  auto result = runBuild(c, {.Project = *f.project,
                             .Module = *f.module,
                             .Variant = *f.variant,
                             .ArtifactType = *f.artifact_type,
                             .SkipTests = *f.skip_tests,
                             .SkipLint = *f.skip_lint,
                             .Clean = *f.clean});
  if (!result.ok()) return result.error();
  return shared::PrintOutputContext(c, *result, *f.out.Output, *f.out.Pretty);
}

}  // namespace

jsonx::Value ToJSON(const buildResult& r) {
  return jsonx::Value::EmptyObject()
      .AppendMember("mode", r.Mode)
      .AppendMember("project", r.Project)
      .AppendMember("wrapper", r.Wrapper)
      .AppendMember("tasks", jsonx::ArrayOf(r.Tasks))
      .AppendMember("artifactType", r.ArtifactType)
      .AppendMember("artifacts", jsonx::ArrayOf(r.Artifacts, [](const localArtifact& a) { return ToJSON(a); }));
}

errs::Result<std::vector<localArtifact>> discoverBuildArtifacts(const rootfs::Root& project, const std::string& module,
                                                                const std::string& variant,
                                                                const std::string& artifact_type) {
  // Only the requested variant's outputs count: bundles sit in bundle/<variant>/, APKs below
  // apk/ in directories whose names, joined, spell the variant (apk/free/release/ for
  // freeRelease). Outputs of other variants stay unlisted, so a stale bundle of another
  // variant is never reported as this build's.
  const std::string ext = "." + artifact_type;
  const std::string wanted = textx::ToLower(variant);
  // The module's build directory may be a link to a directory elsewhere in the project (a
  // shared output tree); it is followed as the root of the outputs. A link leading out of
  // the project is refused, and links below it are never followed.
  std::string build = module + "/build";
  auto build_info = project.Lstat(build);
  if (build_info.ok() && build_info->IsSymlink()) {
    auto resolved = project.ResolveInside(build);
    if (!resolved.ok()) {
      if (errs::Is(resolved.error(), errs::ErrNotExist)) return std::vector<localArtifact>{};
      return resolved.error();
    }
    build = *resolved;
  }
  const std::string top = build + "/outputs/" + (artifact_type == "aab" ? "bundle" : "apk");
  auto info = project.Lstat(top);
  if (!info.ok()) {
    if (errs::Is(info.error(), errs::ErrNotExist)) return std::vector<localArtifact>{};
    return info.error();
  }
  if (!info->IsDir()) return std::vector<localArtifact>{};

  struct dir {
    std::string rel;     // below the project
    std::string joined;  // names below top, lower-cased and joined
  };
  std::vector<dir> pending{{top, ""}};
  std::vector<std::string> found;
  while (!pending.empty()) {
    dir d = std::move(pending.back());
    pending.pop_back();
    auto entries = project.ReadDir(d.rel);
    if (!entries.ok()) return errs::Errorf("scan Gradle outputs: %w", entries.error());
    for (const rootfs::DirEntry& e : *entries) {
      if (e.IsSymlink()) continue;
      const std::string rel = d.rel + "/" + e.name;
      if (e.IsDir()) {
        std::string joined = d.joined + textx::ToLower(e.name);
        // Only directories that can still spell the variant are entered.
        if (textx::HasPrefix(wanted, joined)) pending.push_back({rel, std::move(joined)});
        continue;
      }
      if (d.joined == wanted && textx::EqualFold(pathx::Ext(e.name), ext)) found.push_back(project.Path() + "/" + rel);
    }
  }
  std::sort(found.begin(), found.end());
  std::vector<localArtifact> artifacts;
  artifacts.reserve(found.size());
  for (const std::string& path : found) {
    auto a = inspectLocalArtifact(path);
    if (!a.ok()) return a.error();
    artifacts.push_back(std::move(a).value());
  }
  return artifacts;
}

errs::Result<buildResult> runBuild(const ctx::Context& c, const buildOptions& o) {
  auto project = pathx::Abs(textx::TrimSpace(o.Project));
  if (!project.ok()) return errs::Errorf("resolve --project: %w", project.error());
  auto root = rootfs::Open(*project);
  if (!root.ok()) return errs::Errorf("--project must be a readable directory: %s", *project);

  const std::string module = textx::TrimSpace(o.Module);
  if (!validModule(module)) return errs::New("--module contains unsupported characters");
  const std::string variant = textx::TrimSpace(o.Variant);
  if (!validVariant(variant)) return errs::New("--variant contains unsupported characters");
  const std::string artifact_type = textx::ToLower(textx::TrimSpace(o.ArtifactType));
  if (artifact_type != "aab" && artifact_type != "apk") return errs::New("--artifact-type must be aab or apk");

  const std::string wrapper = pathx::Join(*project, "gradlew");
  auto info = root->Lstat("gradlew");
  if (!info.ok() || !info->IsRegular()) {
    return errs::Errorf("project Gradle wrapper must be a regular, non-symlink file: %s", wrapper);
  }
  if ((info->Perm() & 0111) == 0) return errs::Errorf("project Gradle wrapper is not executable: %s", wrapper);

  buildResult result{.Mode = "planned",
                     .Project = *project,
                     .Wrapper = wrapper,
                     .Tasks = buildTasks(module, variant, artifact_type, o),
                     .ArtifactType = artifact_type,
                     .Artifacts = {}};
  if (runctx::IsDryRun(c)) return result;

  // An interrupt or a termination request ends the build. Gradle runs in a process group of
  // its own, so that its end kills Gradle's workers and daemons along with the wrapper.
  ctx::Notification signals = ctx::NotifySignals(c, {SIGINT, SIGTERM});
  auto [run_ctx, cancel] = config::ContextWithTimeout(signals.ctx, nullptr);
  std::vector<std::string> args = result.Tasks;
  args.insert(args.end(), {"--no-daemon", "--console=plain", "--stacktrace"});
  // Gradle's own output goes to the error stream, so standard output carries the result alone.
  iox::WriterPtr err_stream = runctx::Stderr(c);
  errs::Error run_err = localexec::RunnerFrom(run_ctx)->Run(run_ctx, {.Executable = wrapper,
                                                                      .Args = std::move(args),
                                                                      .Dir = *project,
                                                                      .Stdout = err_stream,
                                                                      .Stderr = err_stream,
                                                                      .NewProcessGroup = true});
  cancel();
  signals.release();
  if (run_err) return errs::Errorf("gradle release build failed: %w", run_err);

  auto artifacts = discoverBuildArtifacts(*root, module, variant, artifact_type);
  if (!artifacts.ok()) return artifacts.error();
  if (artifacts->empty()) {
    return errs::Errorf("gradle succeeded but no .%s artifact was found under %s/build/outputs", artifact_type, module);
  }
  result.Mode = "built";
  result.Artifacts = std::move(artifacts).value();
  return result;
}

command::CommandPtr BuildCommand() {
  auto c = leafCommand("build", "vantor android build [--project <dir>] [--variant release] [flags]",
                       "Test, lint, and build an Android release with the project Gradle wrapper.", kBuildLongHelp);
  flag::FlagSet* fs = c->FlagSet.get();
  buildFlags f;
  f.project = fs->String("project", ".", "Android project directory");
  f.module = fs->String("module", "app", "Android application module path");
  f.variant = fs->String("variant", "release", "Build variant name");
  f.artifact_type = fs->String("artifact-type", "aab", "Release artifact: aab or apk");
  f.skip_tests = fs->Bool("skip-tests", false, "Skip release unit tests");
  f.skip_lint = fs->Bool("skip-lint", false, "Skip release lint");
  f.clean = fs->Bool("clean", false, "Run the module clean task first");
  f.out = shared::BindOutputFlags(*fs);
  c->Exec = [f](const ctx::Context& cx, const std::vector<std::string>& args) { return runBuildCommand(cx, f, args); };
  return c;
}

}  // namespace vantor::cli::androidtools
