#include "internal/cli/integrity/integrity.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "internal/apijson/apijson.h"
#include "internal/cli/leaf/leaf.h"
#include "internal/cli/shared/args.h"
#include "internal/cli/shared/group.h"
#include "internal/cli/shared/leaf_command.h"
#include "internal/cli/shared/output.h"
#include "internal/config/resolve.h"
#include "internal/googleapi/actionable.h"
#include "internal/integrityclient/service.h"
#include "internal/iox/file.h"
#include "internal/rootfs/files.h"
#include "internal/runctx/context.h"
#include "internal/textx/format.h"

namespace vantor::cli::integrity {

namespace {

constexpr const char* kOutputUsage = "Output format: json (default), table, markdown";

// A file descriptor read as it comes (a file, a pipe or a device alike).
class fdReader : public rootfs::Reader {
 public:
  fdReader(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  errs::Result<size_t> Read(char* buf, size_t n) override {
    for (;;) {
      const ssize_t got = ::read(fd_.get(), buf, n);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) return errs::NewPathError("read", path_, errno);
    }
  }

 private:
  iox::UniqueFd fd_;
  std::string path_;
};

// Up to kMaxTokenBytes + 1 bytes of in: one byte more than allowed tells a token that is too
// long.
errs::Result<std::string> readTokenBytes(rootfs::Reader& in) {
  auto data = rootfs::ReadAtMost(in, kMaxTokenBytes + 1);
  if (!data.ok()) return errs::Errorf("read token: %w", data.error());
  return data;
}

// The service of the run, the package it works on, and fn under the request time limit.
errs::Error withPackage(
    const ctx::Context& c, const std::string& package_flag,
    const std::function<errs::Error(const ctx::Context&, const integrityclient::Service&, const std::string&)>& fn) {
  auto svc = integrityclient::NewService(c);
  if (!svc.ok()) return svc.error();
  auto resolved = shared::ResolvePackageName(package_flag, (*svc)->Cfg.get());
  if (!resolved.ok()) return resolved.error();
  const std::string package = std::move(resolved).value();
  if (package.empty()) return errs::New("--package is required");
  return leaf::WithBound(c, (*svc)->Cfg.get(), leaf::Bound::kRequest,
                         [&](const ctx::Context& cc) { return fn(cc, **svc, package); });
}

// One call; a failure goes through WrapGoogleAPIError, an answer is printed whole.
errs::Error callAndPrint(const ctx::Context& c, const integrityclient::Service& svc, const googleapi::Call& call,
                         const std::string& op, const shared::OutputFlags& out) {
  auto answer = svc.API.Do(c, call);
  if (!answer.ok()) return googleapi::WrapGoogleAPIError(op, answer.error());
  return leaf::PrintResource(c, *answer, out);
}

command::CommandPtr decodeCommand(const std::string& kind) {
  auto cmd = shared::NewLeafCommand(kind, "integrity " + kind,
                                    "vantor integrity " + kind + " --package <pkg> --token-file <path|->",
                                    "Decode an official Play Integrity token without placing it in process arguments.");
  flag::FlagSet& fs = *cmd->FlagSet;
  std::string* package = fs.String("package", "", "Package name (applicationId)");
  std::string* token_file = fs.String("token-file", "", "File containing the encoded integrity token; use - for stdin");
  const shared::OutputFlags out = shared::BindOutputFlags(fs, "json", kOutputUsage);
  const bool pc = kind == "decode-pc";
  cmd->Exec = [=](const ctx::Context& c, const std::vector<std::string>&) -> errs::Error {
    if (auto err = leaf::CheckOutput(out)) return err;
    if (textx::TrimSpace(*token_file).empty()) {
      return errs::New(
          "--token-file is required (use - for stdin); raw --token arguments are intentionally unsupported");
    }
    // Read before anything else, so standard input is consumed even when a later step fails.
    auto token = readToken(c, *token_file);
    if (!token.ok()) return token.error();
    return withPackage(
        c, *package, [&](const ctx::Context& cc, const integrityclient::Service& svc, const std::string& pkg) {
          auto call =
              googleapi::Call(pc ? "playintegrity.decodePcIntegrityToken" : "playintegrity.decodeIntegrityToken")
                  .PathSegments("packageName", {pkg})
                  .Body(jsonx::Value::EmptyObject().AppendMember("integrityToken", *token));
          return callAndPrint(cc, svc, call, pc ? "decode PC integrity token" : "decode integrity token", out);
        });
  };
  return cmd;
}

}  // namespace

errs::Result<std::string> readToken(const ctx::Context& c, const std::string& path) {
  errs::Result<std::string> data = std::string();
  if (path == "-") {
    // Standard input stays open for the rest of the run.
    data = readTokenBytes(*runctx::Stdin(c));
  } else {
    int fd;
    do {
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errs::Errorf("open token file: %w", errs::NewPathError("open", path, errno));
    fdReader file(fd, path);
    data = readTokenBytes(file);
  }
  if (!data.ok()) return data.error();
  if (data->size() > kMaxTokenBytes) return errs::Errorf("token file exceeds %d bytes", kMaxTokenBytes);
  std::string token = textx::TrimSpace(*data);
  if (token.empty()) return errs::New("token file is empty");
  return token;
}

command::CommandPtr DecodeAndroidCommand() { return decodeCommand("decode"); }

command::CommandPtr DecodePCCommand() { return decodeCommand("decode-pc"); }

command::CommandPtr DeviceRecallWriteCommand() {
  auto cmd = shared::NewLeafCommand(
      "device-recall-write", "integrity device-recall-write",
      "vantor integrity device-recall-write --package <pkg> --json @request.json --security-fraud-abuse-use --confirm",
      "Write restricted Device Recall bits for anti-abuse use.",
      "Write restricted Device Recall bits. Google permits this only for security, fraud, and abuse prevention.\n\n"
      "The token-bearing request must be read from a file. JSON example: "
      "{\"integrityToken\":\"TOKEN\",\"newValues\":{\"bitFirst\":true}}");
  flag::FlagSet& fs = *cmd->FlagSet;
  std::string* package = fs.String("package", "", "Package name (applicationId)");
  std::string* json = fs.String("json", "", "@file containing WriteDeviceRecallRequest JSON");
  bool* acknowledged = fs.Bool("security-fraud-abuse-use", false,
                               "Acknowledge Device Recall is used only for security, fraud, or abuse prevention");
  bool* confirm = fs.Bool("confirm", false, "Confirm mutation of per-device recall state");
  const shared::OutputFlags out = shared::BindOutputFlags(fs, "json", kOutputUsage);
  cmd->Exec = [=](const ctx::Context& c, const std::vector<std::string>&) -> errs::Error {
    if (auto err = leaf::CheckOutput(out)) return err;
    if (auto err = leaf::CheckRequired(
            {leaf::Switch("security-fraud-abuse-use", acknowledged), leaf::Switch("confirm", confirm)})) {
      return err;
    }
    // Inline JSON is refused even when valid: the token must not appear in process arguments.
    if (!textx::TrimSpace(*json).starts_with("@")) {
      return errs::New("--json must use @file so the integrity token is not exposed in process arguments");
    }
    const apijson::Type type{.API = "playintegrity", .Name = "WriteDeviceRecallRequest"};
    auto request = leaf::LoadAPIJSONArg(*json, type);
    if (!request.ok()) return errs::Errorf("invalid --json: %w", request.error());
    const jsonx::Value* token = request->Find("integrityToken");
    const jsonx::Value* values = request->Find("newValues");
    if (token == nullptr || !token->is_string() || textx::TrimSpace(token->string_value()).empty() ||
        values == nullptr || values->is_null()) {
      return errs::New("integrityToken and newValues are required");
    }
    return withPackage(c, *package,
                       [&](const ctx::Context& cc, const integrityclient::Service& svc, const std::string& pkg) {
                         auto call = googleapi::Call("playintegrity.deviceRecall.write")
                                         .PathSegments("packageName", {pkg})
                                         .Body(apijson::Encode(*request, type));
                         return callAndPrint(cc, svc, call, "write Device Recall state", out);
                       });
  };
  return cmd;
}

command::CommandPtr IntegrityCommand() {
  return shared::NewGroup({.Name = "integrity",
                           .ShortUsage = "vantor integrity <subcommand> [flags]",
                           .Subcommands = {DecodeAndroidCommand(), DecodePCCommand(), DeviceRecallWriteCommand()}});
}

}  // namespace vantor::cli::integrity
