// The leaf kit: the one shape of a leaf command of the Play families, in small pieces that a
// handler calls in order:
//
//   1. output flags checked                          (Handle does it before the handler)
//   2. required flags that need no service           CheckRequired({Text("edit", f.edit), ...})
//   3. the Play service and 4. the package name      OpenPlay(c, *f.package)
//   5. the time bound, 6. one call, 7. the print      CallAndPrint(c, play, f.out, call)
//
// A typical leaf:
//
//   command::CommandPtr GetCommand() {
//     auto [cmd, l] = leaf::NewLeaf({.Path = "edits get", .ShortUsage = "...", .ShortHelp = "Get an edit."});
//     std::string* edit = l.Flags->String("edit", "", "Edit ID");
//     return leaf::Handle(cmd, l, [l, edit](const ctx::Context& c) -> errs::Error {
//       if (auto err = leaf::CheckRequired({leaf::Text("edit", edit)})) return err;
//       auto play = leaf::OpenPlay(c, *l.Package);
//       if (!play.ok()) return play.error();
//       return leaf::CallAndPrint(c, *play, l.Output, leaf::EditCall("androidpublisher.edits.get", *play, *edit));
//     });
//   }
//
// Leaves whose steps differ (another check order, several calls, a wrapped failure) call the
// same pieces in their own order; WithBound keeps "released on every path" in one place.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/apijson/apijson.h"
#include "internal/cli/command/command.h"
#include "internal/cli/shared/output.h"
#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/googleapi/call.h"
#include "internal/jsonx/value.h"

namespace vantor::config {
struct Config;
}
namespace vantor::playclient {
class Service;
}

namespace vantor::cli::leaf {

// The texts of a leaf command.
struct LeafTexts {
  // The group words and the leaf word ("edits get"): the flag set's name; the last word is the
  // command's name.
  std::string Path{};
  std::string ShortUsage{};
  std::string ShortHelp{};
  std::string LongHelp{};
  // The help text of --output.
  std::string OutputUsage = "Output format: json (default), table, markdown";
  // Whether the leaf has --package; a leaf of the developer account (users) has none.
  bool PackageFlag = true;
};

// The flags every leaf has: --package ("Package name (applicationId)"), --output (help
// LeafTexts::OutputUsage) and --pretty. The pointers belong to the command's
// flag set, so a handler captures a Leaf by value without keeping its command alive.
struct Leaf {
  flag::FlagSet* Flags = nullptr;
  std::string* Package = nullptr;  // null without LeafTexts::PackageFlag
  shared::OutputFlags Output;

  // Whether the flag was given on the command line (a flag left at its default was not).
  bool Given(std::string_view name) const;
};

// A new leaf command (the shared usage function, no handler yet) and its flags.
struct NewLeafResult {
  command::CommandPtr Command;
  leaf::Leaf Leaf;
};
NewLeafResult NewLeaf(LeafTexts def);

// Sets the command's handler, preceded by the output check of the leaf's flags, and returns
// the command. Arguments left after the flags are ignored.
command::CommandPtr Handle(command::CommandPtr cmd, const Leaf& l,
                           std::function<errs::Error(const ctx::Context&)> handler);

// ValidateOutputFlags of the --output and --pretty values, with no extra formats.
errs::Error CheckOutput(const shared::OutputFlags& out);

// A required flag: its name without dashes and whether it is missing.
struct Required {
  std::string_view Name;
  bool Missing = false;
};
// A text flag: missing when blank after trimming (the value itself is sent as typed).
Required Text(std::string_view name, const std::string* value);
// A switch: missing when off.
Required Switch(std::string_view name, const bool* value);
// The first missing flag, in the order given, as the plain failure "--<name> is required".
errs::Error CheckRequired(std::initializer_list<Required> flags);

// The Play Developer API service of the run and the package it works on.
struct Play {
  std::shared_ptr<playclient::Service> Service;
  // Resolved and trimmed; never empty after OpenPlay, empty after OpenPlayService.
  std::string Package;

  const googleapi::Client& API() const;
  // The loaded configuration; null without a configuration file.
  const config::Config* Cfg() const;
};

// playclient::NewService (its failure unchanged), then the package name resolved from the
// --package value, the environment and the configuration; none fails with
// "--package is required".
errs::Result<Play> OpenPlay(const ctx::Context& c, std::string_view package_flag);
// playclient::NewService alone (its failure unchanged), for the leaves of the developer
// account, which work on no package.
errs::Result<Play> OpenPlayService(const ctx::Context& c);

// Which configured time limit bounds a call.
enum class Bound {
  kRequest,  // ContextWithTimeout
  kUpload,   // ContextWithUploadTimeout: uploads and downloads
};

// Runs fn under a context bounded by the limit (none configured: c itself) and releases the
// bound when fn returns, whatever it returns.
errs::Error WithBound(const ctx::Context& c, const config::Config* cfg, Bound bound,
                      const std::function<errs::Error(const ctx::Context&)>& fn);

// One call under a fresh request bound of its own, released before returning; the answer as
// the API sent it, a failure unchanged.
errs::Result<jsonx::Value> Do(const ctx::Context& c, const Play& play, const googleapi::Call& call);

// Prints an API resource as the generated clients write it (members sorted, empty ones left
// out) through PrintOutputContext with the --output and --pretty values. null prints null.
errs::Error PrintResource(const ctx::Context& c, const jsonx::Value& resource, const shared::OutputFlags& out);
// The same of a resource no longer needed, moved into the printed form rather than copied.
errs::Error PrintResource(const ctx::Context& c, jsonx::Value&& resource, const shared::OutputFlags& out);

struct CallOptions {
  Bound Limit = Bound::kRequest;
  // When not empty, a failed call is wrapped by WrapGoogleAPIError with this operation text.
  std::string WrapAs{};
  // Runs under the bound after a successful print (the repository prompt of a commit).
  std::function<void(const ctx::Context&)> AfterPrint{};
};

// The middle of a leaf: the time bound, the call and the print of its answer, the
// bound released on every path. The call's failure is returned unwrapped unless WrapAs says.
errs::Error CallAndPrint(const ctx::Context& c, const Play& play, const shared::OutputFlags& out,
                         const googleapi::Call& call, const CallOptions& options = {});

// A call of an edits method with the package and the edit id (as typed) as path parameters.
googleapi::Call EditCall(std::string_view method_id, const Play& play, const std::string& edit_id);

// The version codes of a release resource as decimal texts, each as the API wrote it (a number
// or a string).
std::vector<std::string> VersionCodeTexts(const jsonx::Value& release);

// A JSON flag value (the value itself or "@" and a file name) read strictly as the API type:
// exactly one JSON value, undeclared members refused, member names matched without regard to
// case. The failure is returned as it is; callers put their own "invalid ... JSON: " before it.
errs::Result<jsonx::Value> LoadAPIJSONArg(std::string_view value, const apijson::Type& type);

// The version code of an uploaded bundle or APK (noun: "bundle", "APK") from the upload's
// answer. An answer without one (absent, or not a whole number above 0) fails with
// "<noun> upload answered without a version code", so that no track is configured with a
// version code the server never gave; in a dry run, whose writes are answered with an empty
// object, the code is 0 instead.
errs::Result<int64_t> UploadedVersionCode(const ctx::Context& c, const jsonx::Value& answer, std::string_view noun);

// The steps of an upload leaf after its local checks: the file at path opened as an upload
// file named label (its failures unchanged), the Play service and package (OpenPlay), then
// the file sent as media of call(play) (content type "application/octet-stream") under the
// upload bound and the answer printed. A failed upload is wrapped by WrapGoogleAPIError with
// the operation wrap_as. With an artifact noun ("bundle", "APK"), an answer without a
// version code fails (UploadedVersionCode) instead of being printed. The file is closed on
// every path once opened.
errs::Error UploadAndPrint(const ctx::Context& c, const Leaf& l, const std::string& path, std::string_view label,
                           const std::function<googleapi::Call(const Play&)>& call, std::string_view wrap_as,
                           std::string_view artifact_noun = "");

}  // namespace vantor::cli::leaf
