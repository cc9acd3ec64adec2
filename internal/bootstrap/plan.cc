#include "internal/bootstrap/plan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "internal/hashx/sha256.h"
#include "internal/iox/file.h"
#include "internal/jsonx/encode.h"
#include "internal/pathx/path.h"
#include "internal/rootfs/files.h"
#include "internal/textx/format.h"

namespace vantor::bootstrap {
namespace {

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// At least two dot-separated segments, each a letter followed by letters, digits or
// underscores.
bool validApplicationID(std::string_view id) {
  int segments = 0;
  size_t start = 0;
  for (;;) {
    size_t end = id.find('.', start);
    std::string_view seg = id.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (seg.empty() || !isLetter(seg[0])) return false;
    for (char c : seg) {
      if (!isLetter(c) && !isDigit(c) && c != '_') return false;
    }
    ++segments;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return segments >= 2;
}

bool reservedPlaceholder(std::string_view id) {
  for (std::string_view prefix : {"com.example.", "com.android.", "android."}) {
    if (textx::HasPrefix(id, prefix)) return true;
  }
  return id == "com.example" || id == "com.android";
}

Step pendingStep(std::string id, std::string title, std::string mode, std::string command, std::string url,
                 std::vector<std::string> instructions) {
  Step s;
  s.ID = std::move(id);
  s.Title = std::move(title);
  s.Mode = std::move(mode);
  s.Status = "pending";
  s.Command = std::move(command);
  s.URL = std::move(url);
  s.Instructions = std::move(instructions);
  return s;
}

std::vector<Step> fixedSteps(const std::string& artifact_path, const std::string& package_name) {
  std::vector<Step> steps;
  steps.push_back(pendingStep("preflight-app-bundle", "Run offline app bundle checks", "offline",
                              "vantor preflight --file " + textx::Quote(artifact_path), "", {}));
  steps.push_back(pendingStep("create-app-record", "Create the app record in Play Console", "manual", "",
                              kPlayConsoleURL,
                              {"Sign in directly to Play Console with the intended developer account.",
                               "Create the app record and enter the requested app details yourself.",
                               "Verify the displayed developer account and package name before continuing."}));
  steps.push_back(pendingStep("upload-first-app-bundle", "Upload the first app bundle in Play Console", "manual", "",
                              kPlayConsoleURL,
                              {"Use Play Console's own upload flow for the first app bundle.",
                               "Confirm that the detected package name is " + package_name + ".",
                               "Do not submit a production release as part of this plan."}));
  steps.push_back(pendingStep("configure-play-app-signing", "Review Play App Signing", "manual", "", kPlayConsoleURL,
                              {"Review the current Play App Signing choices and key-management consequences.",
                               "Make the signing choice manually as an authorized account owner."}));
  steps.push_back(pendingStep("review-legal-declarations", "Review required declarations and agreements", "manual", "",
                              kPlayConsoleURL,
                              {"Read the current text shown by Google before accepting anything.",
                               "Only an authorized person should accept declarations or agreements."}));
  steps.push_back(pendingStep("continue-with-documented-api", "Use documented APIs for later releases", "official",
                              "vantor publish track --package " + package_name +
                                  " --track internal --bundle /path/to/next-version.aab --status draft",
                              "", {}));
  return steps;
}

}  // namespace

jsonx::Value ToJSON(const Artifact& a) {
  jsonx::Value v;
  v.AppendMember("path", a.Path);
  v.AppendMember("sha256", a.SHA256);
  v.AppendMember("size_bytes", a.SizeBytes);
  return v;
}

jsonx::Value ToJSON(const Step& s) {
  jsonx::Value v;
  v.AppendMember("id", s.ID);
  v.AppendMember("title", s.Title);
  v.AppendMember("mode", s.Mode);
  v.AppendMember("status", s.Status);
  if (!s.Command.empty()) v.AppendMember("command", s.Command);
  if (!s.URL.empty()) v.AppendMember("url", s.URL);
  if (!s.Instructions.empty()) v.AppendMember("instructions", jsonx::ArrayOf(s.Instructions));
  return v;
}

jsonx::Value ToJSON(const Plan& p) {
  jsonx::Value v;
  v.AppendMember("version", p.Version);
  v.AppendMember("id", p.ID);
  v.AppendMember("status", p.Status);
  v.AppendMember("package_name", p.PackageName);
  v.AppendMember("app_name", p.AppName);
  v.AppendMember("artifact", ToJSON(p.Artifact));
  v.AppendMember("executes_changes", p.ExecutesChanges);
  v.AppendMember("uses_private_interfaces", p.UsesPrivateInterfaces);
  v.AppendMember("requires_manual_console", p.RequiresManualConsole);
  // A nil list is written as null, as the plan's encoder would.
  v.AppendMember("steps",
                 p.Steps.empty() ? jsonx::Value() : jsonx::ArrayOf(p.Steps, [](const Step& s) { return ToJSON(s); }));
  v.AppendMember("next_action", p.NextAction);
  return v;
}

errs::Result<inspectedArtifact> inspectArtifact(const ctx::Context& c, const std::string& path) {
  const std::string trimmed = textx::TrimSpace(path);
  if (trimmed.empty()) return errs::New("--aab is required");
  auto abs = pathx::Abs(trimmed);
  if (!abs.ok()) return errs::Errorf("resolve --aab: %w", abs.error());
  if (!textx::EqualFold(pathx::Ext(*abs), ".aab")) return errs::New("--aab must point to an .aab file");

  // Non-blocking, so that a named pipe is refused below instead of waiting for a writer.
  int fd = ::open(abs->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errs::Errorf("open --aab: %w", errs::NewPathError("open", *abs, errno));
  iox::UniqueFd owned(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errs::Errorf("inspect --aab: %w", errs::NewPathError("stat", *abs, errno));
  if (!S_ISREG(st.st_mode)) return errs::New("--aab must point to a regular file");

  hashx::SHA256 hash;
  constexpr size_t kBufSize = 64 * 1024;
  std::unique_ptr<char[]> buf(new char[kBufSize]);
  for (;;) {
    if (auto err = rootfs::CheckPiece(c)) return errs::Errorf("hash --aab: %w", err);
    ssize_t n = ::read(fd, buf.get(), kBufSize);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errs::Errorf("hash --aab: %w", errs::NewPathError("read", *abs, errno));
    }
    if (n == 0) break;
    hash.Update(buf.get(), static_cast<size_t>(n));
  }
  return inspectedArtifact{*abs, hash.HexSum(), static_cast<int64_t>(st.st_size)};
}

errs::Result<std::string> planID(const Plan& plan) {
  // The record holds only texts, whole numbers and truth values, so its encoding cannot fail
  // ("encode bootstrap plan: %w" would wrap a failure of a field that could).
  return "sha256:" + hashx::Sum256Hex(jsonx::Marshal(ToJSON(plan)));
}

errs::Result<Plan> BuildPlan(const ctx::Context& c, const std::string& package_name, const std::string& app_name,
                             const std::string& bundle_path) {
  const std::string pkg = textx::TrimSpace(package_name);
  if (!validApplicationID(pkg)) return errs::New("--package must be a valid applicationId with at least two segments");
  if (reservedPlaceholder(pkg)) return errs::New("--package uses a reserved placeholder prefix");
  const std::string name = textx::TrimSpace(app_name);
  if (name.empty()) return errs::New("--name is required");
  auto artifact = inspectArtifact(c, bundle_path);
  if (!artifact.ok()) return artifact.error();

  Plan plan;
  plan.Status = "manual_action_required";
  plan.PackageName = pkg;
  plan.AppName = name;
  plan.Artifact = {artifact->path, artifact->digest, artifact->size};
  plan.Steps = fixedSteps(artifact->path, pkg);
  plan.NextAction = "Run the offline preflight command, then complete the manual Play Console steps yourself.";
  auto id = planID(plan);
  if (!id.ok()) return id.error();
  plan.ID = *id;
  return plan;
}

}  // namespace vantor::bootstrap
