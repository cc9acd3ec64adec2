#include "internal/cli/installskills/installskills.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <set>

#include "buildmode/mode.h"
#include "internal/cli/shared/leaf_command.h"
#include "internal/cli/shared/output.h"
#include "internal/cli/shared/output_validation.h"
#include "internal/cli/shared/usage.h"
#include "internal/errkind/errors.h"
#include "internal/hashx/random.h"
#include "internal/hashx/sha1.h"
#include "internal/iox/file.h"
#include "internal/iox/writer.h"
#include "internal/jsonx/parse.h"
#include "internal/localexec/localexec.h"
#include "internal/pathx/path.h"
#include "internal/runctx/context.h"
#include "internal/runctx/service_factory.h"
#include "internal/textx/format.h"

extern "C" const char vantor_skill_pack_pin_begin[];
extern "C" const char vantor_skill_pack_pin_end[];
extern char** environ;

namespace vantor::cli::installskills {
namespace {

constexpr const char* kLockName = ".vantor-install-skills.lock";
constexpr const char* kStagePrefix = ".vantor-stage-";
constexpr const char* kBackupPrefix = ".vantor-backup-";

// rootfs sets modes exactly; created entries here follow the process's creation mask.
mode_t processUmask() {
  auto status = iox::ReadFile("/proc/self/status");
  if (status.ok()) {
    size_t at = status->find("\nUmask:");
    if (at != std::string::npos) {
      return static_cast<mode_t>(std::strtoul(status->c_str() + at + 7, nullptr, 8)) & 0777;
    }
  }
  return 022;
}

Seams seamsFrom(const ctx::Context& c) {
  Seams s;
  if (const auto* f = runctx::ServiceFactoryFrom<Seams>(c)) {
    auto got = (*f)(c);
    if (got.ok() && *got) s = **got;
  }
  if (!s.HomeDir) s.HomeDir = [] { return pathx::UserHomeDir(); };
  if (!s.Checkout) s.Checkout = defaultCheckoutPinnedSkills;
  if (!s.Rename)
    s.Rename = [](const rootfs::Root& r, std::string_view a, std::string_view b) { return r.Rename(a, b); };
  return s;
}

std::vector<std::string> processEnvironment() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

// ---- git tree hashing ----

struct gitTreeEntry {
  std::string name;
  std::string mode;
  std::string hash;  // 20 raw bytes
  bool dir = false;
};

std::string rawHex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

errs::Result<std::string> treeHashIn(const rootfs::Root& root, const std::string& name) {
  auto entries = root.ReadDir(name);
  if (!entries) return entries.error();
  std::vector<gitTreeEntry> tree;
  for (const rootfs::DirEntry& e : *entries) {
    const std::string rel = name == "." ? e.name : name + "/" + e.name;
    const std::string full = pathx::Join(root.Path(), rel);
    auto info = root.Lstat(rel);
    if (!info) return info.error();
    gitTreeEntry entry{e.name, "", "", false};
    if (info->IsSymlink()) return errs::Errorf("refusing symlink %s", full);
    if (info->IsDir()) {
      auto sub = treeHashIn(root, rel);
      if (!sub) return sub.error();
      entry.mode = "40000";
      entry.hash = rawHex(*sub);
      entry.dir = true;
    } else if (!info->IsRegular()) {
      return errs::Errorf("refusing special file %s", full);
    } else {
      auto content = root.ReadFile(rel);
      if (!content) return content.error();
      entry.hash = rawHex(gitObjectHash("blob", *content));
      entry.mode = (info->mode & 0111) != 0 ? "100755" : "100644";
    }
    tree.push_back(std::move(entry));
  }
  auto key = [](const gitTreeEntry& e) { return e.dir ? e.name + "/" : e.name; };
  std::sort(tree.begin(), tree.end(), [&](const gitTreeEntry& a, const gitTreeEntry& b) { return key(a) < key(b); });
  std::string content;
  for (const gitTreeEntry& e : tree) {
    content += e.mode;
    content += ' ';
    content += e.name;
    content.push_back('\0');
    content += e.hash;
  }
  return gitObjectHash("tree", content);
}

// ---- git runs ----

errs::Result<std::string> runGit(const ctx::Context& c, const std::string& git, const std::string& workspace,
                                 const std::vector<std::string>& env, const std::vector<std::string>& args) {
  auto combined = std::make_shared<localexec::CaptureWriter>(localexec::kMaxCapturedOutput,
                                                             localexec::CaptureWriter::Overflow::Stop);
  errs::Error err = localexec::RunnerFrom(c)->Run(
      c, localexec::Request{
             .Executable = git, .Args = args, .Dir = workspace, .Env = env, .Stdout = combined, .Stderr = combined});
  std::string out = textx::TrimSpace(combined->str());
  if (err) return errs::Errorf("git %s: %w: %s", textx::Join(args, " "), err, out);
  return out;
}

// ---- destination ----

errs::Result<std::string> resolveDestination(const Seams& seams, const std::string& value) {
  std::string dest = textx::TrimSpace(value);
  if (dest.empty()) {
    auto home = seams.HomeDir();
    if (!home) return errs::Errorf("resolve user home directory: %w", home.error());
    if (textx::TrimSpace(*home).empty()) return errs::New("resolve user home directory: path is empty");
    dest = pathx::Join({*home, ".agents", "skills"});
  }
  auto abs = pathx::Abs(dest);
  if (!abs) return errs::Errorf("resolve skill destination: %w", abs.error());
  struct stat st {};
  if (::lstat(abs->c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) return errs::Errorf("skill destination must not be a symlink: %s", *abs);
  } else if (errno != ENOENT) {
    return errs::Errorf("inspect skill destination: %w", errs::NewPathError("lstat", *abs, errno));
  }
  return *abs;
}

errs::Result<std::vector<std::string>> findConflicts(const std::string& dest, const std::vector<SkillPin>& skills) {
  struct stat st {};
  if (::lstat(dest.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::vector<std::string>{};
    return errs::Errorf("inspect skill destination: %w", errs::NewPathError("lstat", dest, errno));
  }
  if (!S_ISDIR(st.st_mode)) return errs::Errorf("skill destination must be a real directory: %s", dest);
  auto root = rootfs::Open(dest);
  if (!root) return errs::Errorf("open skill destination: %w", root.error());
  std::vector<std::string> conflicts;
  for (const SkillPin& s : skills) {
    auto info = root->Lstat(s.Name);
    if (!info) {
      if (errs::Is(info.error(), errs::ErrNotExist)) continue;
      return errs::Errorf("inspect existing skill %q: %w", s.Name, info.error());
    }
    if (info->IsSymlink()) return errs::Errorf("existing skill %q is a symlink", s.Name);
    conflicts.push_back(s.Name);
  }
  return conflicts;
}

SkillInstallResult installationResult(const PackPin& pin, const std::string& dest, const std::vector<SkillPin>& skills,
                                      const std::vector<std::string>& conflicts, bool force) {
  SkillInstallResult r;
  r.Mode = "preview";
  r.SourceRepository = pin.Repository;
  r.SourceCommit = pin.Commit;
  r.Destination = dest;
  r.Force = force;
  std::set<std::string> existing(conflicts.begin(), conflicts.end());
  for (const SkillPin& s : skills) {
    std::string action = "install";
    if (existing.count(s.Name)) action = force ? "replace" : "conflict";
    r.Skills.push_back({s.Name, s.TreeHash, action});
  }
  return r;
}

// ---- the lock ----

errs::Error heldBy(const rootfs::Root& root, const std::string& lock_path) {
  auto text = root.ReadFile(kLockName);
  std::string pid = text.ok() ? textx::TrimSpace(*text) : "";
  if (textx::HasPrefix(pid, "pid=")) pid = pid.substr(4);
  if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) {
    return errs::Errorf("acquire install lock %q: held by another process", lock_path);
  }
  return errs::Errorf("acquire install lock %q: held by process %s", lock_path, pid);
}

// Creates the lock exclusively and holds its flock for the whole installation. A lock file
// left by a process that died (its flock gone with it) is taken over; one whose flock is held
// belongs to a running installation.
errs::Result<rootfs::FileLock> acquireLock(const rootfs::Root& root, const std::string& dest) {
  const std::string lock_path = pathx::Join(dest, kLockName);
  const std::string pid_line = textx::Sprintf("pid=%d\n", static_cast<int>(::getpid()));
  errs::Error last;
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto created = root.OpenLocked(kLockName, 0600, /*create=*/true);
    if (created.ok()) {
      (void)created->Replace(pid_line);
      return std::move(created).value();
    }
    last = created.error();
    // A creator whose own lock fails was just taken over.
    if (errs::Is(last, rootfs::ErrLocked)) return heldBy(root, lock_path);
    if (errs::Is(last, rootfs::ErrLockReplaced)) continue;
    if (!errs::Is(last, errs::ErrExist)) break;
    auto existing = root.OpenLocked(kLockName, 0600, /*create=*/false);
    if (existing.ok()) {
      (void)existing->Replace(pid_line);
      return std::move(existing).value();
    }
    last = existing.error();
    if (errs::Is(last, rootfs::ErrLocked)) return heldBy(root, lock_path);
    if (errs::Is(last, rootfs::ErrLockReplaced) || errs::Is(last, errs::ErrNotExist)) continue;
    break;
  }
  return errs::Errorf("acquire install lock %q: %w", lock_path, last);
}

// ---- workspace ----

errs::Result<std::string> createWorkspace() {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = tmp && *tmp ? tmp : "/tmp";
  std::string tmpl = pathx::Join(dir, "vantor-install-skills-XXXXXX");
  if (::mkdtemp(tmpl.data()) == nullptr) {
    return errs::Errorf("create private checkout workspace: %w", errs::NewPathError("mkdtemp", tmpl, errno));
  }
  if (::chmod(tmpl.c_str(), 0700) != 0) {
    return errs::Errorf("protect checkout workspace: %w", errs::NewPathError("chmod", tmpl, errno));
  }
  return tmpl;
}

void removeWorkspace(const std::string& workspace) {
  auto parent = rootfs::Open(pathx::Dir(workspace));
  if (parent.ok()) (void)parent->RemoveAll(pathx::Base(workspace));
}

// ---- installation ----

errs::Error copyRootTree(const rootfs::Root& src, const rootfs::Root& dst, const std::string& from,
                         const std::string& to, mode_t umask_bits) {
  auto info = src.Lstat(from);
  if (!info) return info.error();
  if (info->IsSymlink()) return errs::Errorf("refusing source symlink %q", from);
  if (info->IsDir()) {
    if (auto err = dst.Mkdir(to, 0755 & ~umask_bits)) return err;
    auto entries = src.ReadDir(from);
    if (!entries) return entries.error();
    std::vector<std::string> names;
    for (const auto& e : *entries) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
      if (auto err = copyRootTree(src, dst, from + "/" + n, to + "/" + n, umask_bits)) return err;
    }
    return {};
  }
  if (!info->IsRegular()) return errs::Errorf("refusing source special file %q", from);
  auto file = src.OpenRead(from);
  if (!file) return file.error();
  mode_t mode = info->Perm() & 0755;
  if (mode == 0) mode = 0644;
  rootfs::WriteCount wc = dst.CreateExclusiveFrom(to, &*file, mode & ~umask_bits);
  errs::Error closed = file->Close();
  return errs::Join({wc.err, closed});
}

errs::Error rollbackPack(const Seams& seams, const rootfs::Root& root, const std::vector<std::string>& installed,
                         const std::vector<std::string>& backed_up, const std::string& backup, errs::Error cause) {
  std::vector<errs::Error> failures;
  for (auto it = installed.rbegin(); it != installed.rend(); ++it) {
    if (auto err = root.RemoveAll(*it)) failures.push_back(errs::Errorf("remove partially installed %q: %w", *it, err));
  }
  for (auto it = backed_up.rbegin(); it != backed_up.rend(); ++it) {
    if (auto err = seams.Rename(root, backup + "/" + *it, *it)) {
      failures.push_back(errs::Errorf("restore previous skill %q: %w", *it, err));
    }
  }
  if (!failures.empty()) {
    return errs::Join({cause, errs::Errorf("rollback failed; previous skill data remains under %s: %w", backup,
                                           errs::Join(failures))});
  }
  if (auto err = root.RemoveAll(backup)) {
    return errs::Join({cause, errs::Errorf("remove restored skill backup %s: %w", backup, err)});
  }
  return cause;
}

errs::Error installPack(const Seams& seams, const std::string& checkout, const rootfs::Root& root,
                        const std::vector<SkillPin>& skills, bool force) {
  auto source = rootfs::Open(pathx::Join(checkout, "skills"));
  if (!source) return errs::Errorf("open verified skill source: %w", source.error());
  auto suffix = hashx::RandomHex(8);
  if (!suffix) return errs::Errorf("generate install transaction ID: %w", suffix.error());
  const std::string stage = kStagePrefix + *suffix;
  const std::string backup = kBackupPrefix + *suffix;
  const mode_t umask_bits = processUmask();
  if (auto err = root.Mkdir(stage, 0700 & ~umask_bits)) return errs::Errorf("create install stage: %w", err);
  // The stage goes on every way out; a backup is removed on success below, and kept by a
  // rollback that could not restore it.
  struct cleanupT {
    const rootfs::Root& root;
    const std::string& stage;
    ~cleanupT() { (void)root.RemoveAll(stage); }
  } cleanup{root, stage};

  for (const SkillPin& s : skills) {
    if (auto err = copyRootTree(*source, root, s.Name, stage + "/" + s.Name, umask_bits)) {
      return errs::Errorf("stage skill %q: %w", s.Name, err);
    }
  }
  std::vector<std::string> backed_up;
  if (force) {
    if (auto err = root.Mkdir(backup, 0700 & ~umask_bits)) return errs::Errorf("create skill backup: %w", err);
    for (const SkillPin& s : skills) {
      auto info = root.Lstat(s.Name);
      if (!info) {
        if (errs::Is(info.error(), errs::ErrNotExist)) continue;
        return rollbackPack(seams, root, {}, backed_up, backup,
                            errs::Errorf("inspect existing skill %q: %w", s.Name, info.error()));
      }
      if (auto err = seams.Rename(root, s.Name, backup + "/" + s.Name)) {
        return rollbackPack(seams, root, {}, backed_up, backup, errs::Errorf("back up skill %q: %w", s.Name, err));
      }
      backed_up.push_back(s.Name);
    }
  }
  std::vector<std::string> installed;
  for (const SkillPin& s : skills) {
    if (auto err = seams.Rename(root, stage + "/" + s.Name, s.Name)) {
      return rollbackPack(seams, root, installed, backed_up, backup, errs::Errorf("install skill %q: %w", s.Name, err));
    }
    installed.push_back(s.Name);
  }
  if (auto err = root.RemoveAll(stage)) return errs::Errorf("remove install stage: %w", err);
  if (force) {
    if (auto err = root.RemoveAll(backup)) return errs::Errorf("remove completed skill backup: %w", err);
  }
  return {};
}

}  // namespace

errs::Result<PackPin> ParsePackPin(std::string_view text) {
  auto v = jsonx::Parse(text);
  if (!v) return errs::Errorf("read skill pack pin: %w", v.error());
  PackPin pin;
  auto text_of = [&](const jsonx::Value& obj, std::string_view key) -> std::string {
    const jsonx::Value* m = obj.Find(key);
    return m && m->is_string() ? m->string_value() : "";
  };
  if (!v->is_object()) return errs::New("read skill pack pin: not an object");
  pin.Repository = text_of(*v, "repository");
  pin.Commit = text_of(*v, "commit");
  const jsonx::Value* skills = v->Find("skills");
  if (!skills || !skills->is_array()) return errs::New("read skill pack pin: no skills list");
  for (const jsonx::Value& s : skills->items()) {
    if (!s.is_object()) return errs::New("read skill pack pin: a skill is not an object");
    pin.Skills.push_back({text_of(s, "name"), text_of(s, "treeHash")});
  }
  return pin;
}

errs::Result<PackPin> CurrentPackPin() {
  if (buildmode::kTestBuild) {
    const char* path = std::getenv("VANTOR_TEST_SKILL_PACK_PIN");
    if (path && *path) {
      auto text = iox::ReadFile(path);
      if (!text) return errs::Errorf("read skill pack pin: %w", text.error());
      return ParsePackPin(*text);
    }
  }
  return ParsePackPin(std::string_view(vantor_skill_pack_pin_begin,
                                       static_cast<size_t>(vantor_skill_pack_pin_end - vantor_skill_pack_pin_begin)));
}

jsonx::Value ToJSON(const SkillInstallResult& r) {
  jsonx::Value v = jsonx::Value::EmptyObject();
  v.AppendMember("version", jsonx::Value::Int(r.Version));
  v.AppendMember("mode", r.Mode);
  v.AppendMember("sourceRepository", r.SourceRepository);
  v.AppendMember("sourceCommit", r.SourceCommit);
  v.AppendMember("destination", r.Destination);
  v.AppendMember("force", jsonx::Value::Bool(r.Force));
  v.AppendMember("installedCount", jsonx::Value::Int(r.InstalledCount));
  jsonx::Value items = jsonx::Value::EmptyArray();
  for (const SkillInstallItem& i : r.Skills) {
    jsonx::Value item = jsonx::Value::EmptyObject();
    item.AppendMember("name", i.Name);
    item.AppendMember("treeHash", i.TreeHash);
    item.AppendMember("action", i.Action);
    items.Append(std::move(item));
  }
  v.AppendMember("skills", std::move(items));
  return v;
}

std::string gitObjectHash(std::string_view kind, std::string_view content) {
  hashx::SHA1 h;
  std::string header = std::string(kind) + " " + std::to_string(content.size());
  header.push_back('\0');
  h.Update(header);
  h.Update(content);
  return h.HexSum();
}

errs::Result<std::string> gitTreeHash(const std::string& dir) {
  auto root = rootfs::Open(dir);
  if (!root) return root.error();
  return treeHashIn(*root, ".");
}

std::vector<std::string> isolatedGitEnvironment(const std::vector<std::string>& env, const std::string& git_home) {
  static const std::set<std::string> dropped = {
      "HOME", "GCM_INTERACTIVE", "XDG_CONFIG_HOME", "GIT_CONFIG_GLOBAL", "GIT_CONFIG_NOSYSTEM", "GIT_TERMINAL_PROMPT"};
  static const std::set<std::string> kept_git = {"GIT_SSL_CAINFO", "GIT_SSL_CAPATH"};
  std::vector<std::string> out;
  for (const std::string& entry : env) {
    const std::string name = entry.substr(0, entry.find('='));
    if (dropped.count(name)) continue;
    // Any other git variable could bring configuration, commands or a helper back in
    // (GIT_CONFIG_COUNT, GIT_SSH_COMMAND, GIT_ASKPASS, GIT_EXEC_PATH...); only a company
    // certificate bundle passes.
    if (textx::HasPrefix(name, "GIT_") && !kept_git.count(name)) continue;
    out.push_back(entry);
  }
  out.push_back("HOME=" + git_home);
  out.push_back("XDG_CONFIG_HOME=" + pathx::Join(git_home, ".config"));
  out.push_back("GIT_CONFIG_GLOBAL=" + pathx::Join(git_home, "gitconfig"));
  out.push_back("GIT_CONFIG_NOSYSTEM=1");
  out.push_back("GIT_TERMINAL_PROMPT=0");
  out.push_back("GCM_INTERACTIVE=never");
  return out;
}

errs::Result<std::string> defaultCheckoutPinnedSkills(const ctx::Context& c, const std::string& workspace,
                                                      const PackPin& pin) {
  auto found = localexec::LookPath("git");
  if (!found) return errs::Errorf("git is required to fetch reviewed skills commit %s: %w", pin.Commit, found.error());
  auto git = pathx::Abs(*found);
  if (!git) return errs::Errorf("resolve git executable: %w", git.error());
  const std::string home = pathx::Join(workspace, "git-home");
  const std::string hooks = pathx::Join(workspace, "git-hooks");
  const std::string source = pathx::Join(workspace, "source");
  if (auto err = rootfs::MkdirAll(pathx::Join(home, ".config"), 0700)) {
    return errs::Errorf("create isolated git home: %w", err);
  }
  if (::mkdir(hooks.c_str(), 0700) != 0) {
    return errs::Errorf("create isolated git hooks directory: %w", errs::NewPathError("mkdir", hooks, errno));
  }
  const std::vector<std::string> env = isolatedGitEnvironment(processEnvironment(), home);
  const std::vector<std::string> base = {"-c", "core.hooksPath=" + hooks,   "-c", "core.autocrlf=false",
                                         "-c", "protocol.file.allow=never", "-c", "protocol.ext.allow=never",
                                         "-c", "protocol.ssh.allow=never"};
  auto with = [&](std::vector<std::string> tail) {
    std::vector<std::string> args = base;
    args.insert(args.end(), tail.begin(), tail.end());
    return args;
  };
  const std::vector<std::vector<std::string>> runs = {
      with({"init", "--quiet", source}),
      with({"-C", source, "fetch", "--quiet", "--depth=1", "--no-tags", pin.Repository, pin.Commit}),
      with({"-C", source, "checkout", "--quiet", "--detach", "FETCH_HEAD"}),
      with({"-C", source, "rev-parse", "HEAD"}),
  };
  std::string last;
  for (const auto& args : runs) {
    auto out = runGit(c, *git, workspace, env, args);
    if (!out) return out.error();
    last = *out;
  }
  if (last != pin.Commit) return errs::Errorf("checked out commit %s, want %s", last, pin.Commit);
  return source;
}

errs::Error validatePinnedPack(const std::string& checkout, const std::vector<SkillPin>& skills) {
  const std::string dir = pathx::Join(checkout, "skills");
  std::map<std::string, std::string> pinned;
  for (const SkillPin& s : skills) pinned[s.Name] = s.TreeHash;
  auto root = rootfs::Open(dir);
  if (!root) return errs::Errorf("read pinned skill pack: %w", root.error());
  auto entries = root->ReadDir(".");
  if (!entries) return errs::Errorf("read pinned skill pack: %w", entries.error());
  std::vector<std::string> names;
  for (const auto& e : *entries) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  if (names.size() != pinned.size()) {
    return errs::Errorf("pinned checkout contains %d skills, want exactly %d", static_cast<int>(names.size()),
                        static_cast<int>(pinned.size()));
  }
  for (const std::string& name : names) {
    auto it = pinned.find(name);
    if (it == pinned.end()) return errs::Errorf("pinned checkout contains unexpected skill %q", name);
    auto info = root->Lstat(name);
    if (!info) return errs::Errorf("inspect pinned skill %q: %w", name, info.error());
    if (!info->IsDir() || info->IsSymlink()) return errs::Errorf("pinned skill %q is not a real directory", name);
    auto skill_md = root->Lstat(name + "/SKILL.md");
    if (!skill_md || !skill_md->IsRegular()) {
      return errs::Errorf("pinned skill %q does not contain a regular SKILL.md", name);
    }
    auto hash = treeHashIn(*root, name);
    if (!hash) return errs::Errorf("hash pinned skill %q: %w", name, hash.error());
    if (*hash != it->second) {
      return errs::Errorf("pinned skill %q tree hash %s does not match reviewed hash %s", name, *hash, it->second);
    }
  }
  return {};
}

errs::Result<SkillInstallResult> install(const ctx::Context& c, const PackPin& pin, const std::string& dest_value,
                                         bool preview, bool force) {
  const Seams seams = seamsFrom(c);
  auto dest = resolveDestination(seams, dest_value);
  if (!dest) return dest.error();
  std::vector<SkillPin> skills = pin.Skills;
  std::sort(skills.begin(), skills.end(), [](const SkillPin& a, const SkillPin& b) { return a.Name < b.Name; });
  auto conflicts = findConflicts(*dest, skills);
  if (!conflicts) return conflicts.error();
  SkillInstallResult result = installationResult(pin, *dest, skills, *conflicts, force);
  if (preview) return result;
  if (!conflicts->empty() && !force) {
    return errs::Errorf("skills already exist: %s; rerun with --force to replace them", textx::Join(*conflicts, ", "));
  }
  // A build without a reviewed pack must not fetch whatever an empty pin would name.
  if (pin.Repository.empty() || pin.Commit.empty()) return errs::New("no reviewed skill pack is pinned in this build");
  if (auto err = rootfs::MkdirAll(*dest, 0755 & ~processUmask()))
    return errs::Errorf("create skill destination: %w", err);
  auto root = rootfs::Open(*dest);
  if (!root) return errs::Errorf("open skill destination: %w", root.error());
  auto lock = acquireLock(*root, *dest);
  if (!lock) return lock.error();
  std::string workspace;
  struct finish {
    rootfs::Root& root;
    rootfs::FileLock& lock;
    std::string& workspace;
    ~finish() {
      if (!workspace.empty()) removeWorkspace(workspace);
      (void)root.Remove(kLockName);
      (void)lock.Unlock();
      (void)root.Close();
    }
  } cleanup{*root, *lock, workspace};

  auto ws = createWorkspace();
  if (!ws) return ws.error();
  workspace = *ws;
  auto checkout = seams.Checkout(c, workspace, pin);
  if (!checkout) return checkout.error();
  if (auto err = validatePinnedPack(*checkout, skills)) return err;
  if (auto err = installPack(seams, *checkout, *root, skills, force)) return err;
  result.Mode = "installed";
  result.InstalledCount = static_cast<int64_t>(skills.size());
  for (auto& item : result.Skills) item.Action = "installed";
  return result;
}

command::CommandPtr InstallSkillsCommand() {
  auto pin = CurrentPackPin();
  const std::string commit = pin.ok() ? pin->Commit : "";
  std::string reviewed = commit.empty() ? "No reviewed commit is pinned in this build."
                                        : "The immutable reviewed commit is " + commit + ".";
  auto c = shared::NewLeafCommand(
      "install-skills", "install-skills", "vantor install-skills [--preview] [--force] [--dest <path>]",
      "Install the pinned, verified vantor agent-skill pack.",
      "Install the pinned vantor agent-skill pack without executing package installers.\n\n" + reviewed +
          " Every Git tree hash is verified. Existing skills are preserved unless --force is explicit, and forced "
          "replacements roll back as a unit.\n\n"
          "--preview and global --dry-run perform no network request and no filesystem write.");
  std::string* dest = c->FlagSet->String("dest", "", "Skill destination (default: ~/.agents/skills)");
  bool* preview = c->FlagSet->Bool("preview", false, "Show the verified plan without downloading or writing");
  bool* force = c->FlagSet->Bool("force", false, "Replace existing vantor skills with rollback protection");
  shared::OutputFlags out = shared::BindOutputFlags(*c->FlagSet);
  c->Exec = [=](const ctx::Context& cx, const std::vector<std::string>& args) -> errs::Error {
    if (auto err = shared::ValidateOutputFlags(out.Format(), out.IsPretty(), {})) return err;
    if (auto err = shared::RejectArguments(args)) return err;
    if (*force && *preview) return errkind::UsageError("--force and --preview cannot be used together");
    auto current = CurrentPackPin();
    if (!current) return errs::Errorf("install skills: %w", current.error());
    auto result = install(cx, *current, *dest, *preview || runctx::IsDryRun(cx), *force);
    if (!result) return errs::Errorf("install skills: %w", result.error());
    return shared::PrintOutputContext(cx, *result, out.Format(), out.IsPretty());
  };
  return c;
}

}  // namespace vantor::cli::installskills
