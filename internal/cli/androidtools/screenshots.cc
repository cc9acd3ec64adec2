#include "internal/cli/androidtools/screenshots.h"

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/cli/androidtools/androidtools.h"
#include "internal/cli/androidtools/tools.h"
#include "internal/cli/shared/output.h"
#include "internal/cli/shared/output_validation.h"
#include "internal/config/resolve.h"
#include "internal/errkind/errors.h"
#include "internal/hashx/sha256.h"
#include "internal/localexec/localexec.h"
#include "internal/pathx/path.h"
#include "internal/preflight/image_config.h"
#include "internal/rootfs/files.h"
#include "internal/runctx/context.h"
#include "internal/textx/format.h"
#include "internal/validation/screenshot.h"

namespace vantor::cli::androidtools {

namespace {

constexpr const char* kCaptureLongHelp =
    "Capture the currently visible device screen directly over adb; no temporary\n"
    "file is created on the device. The locale is an output label only—the command\n"
    "does not mutate device locale or app state.\n"
    "\n"
    "The default metadata layout writes <dir>/<locale>/images/<type>/<name>.png for\n"
    "vantor sync. --layout release writes <dir>/<locale>/<type>/<name>.png for\n"
    "--screenshots-dir release workflows.";

// What is kept of adb's error stream; its diagnostic text shows far less.
constexpr size_t kStderrLimit = 1 << 20;

struct screenshotType {
  std::string_view type;
  std::string_view device;  // for the dimension rule
};
constexpr std::array<screenshotType, 6> kScreenshotTypes{{
    {"phoneScreenshots", "phone"},
    {"sevenInchScreenshots", "tablet7"},
    {"tenInchScreenshots", "tablet10"},
    {"tvScreenshots", "tv"},
    {"wearScreenshots", "wear"},
    {"chromebookScreenshots", "chromebook"},
}};

// A language of two or three letters, then any number of "-" and two to eight letters or
// digits (en-US, es-419, zh-Hant-TW).
bool validLocale(std::string_view locale) {
  size_t start = 0;
  for (bool first = true;; first = false) {
    const size_t dash = locale.find('-', start);
    const std::string_view part = locale.substr(start, dash == std::string_view::npos ? dash : dash - start);
    if (part.size() < 2 || part.size() > (first ? 3u : 8u)) return false;
    for (char ch : part) {
      if (first ? !isASCIILetter(ch) : !isASCIIAlnum(ch)) return false;
    }
    if (dash == std::string_view::npos) return true;
    start = dash + 1;
  }
}

// A letter or digit, then letters, digits, ".", "_" and "-".
bool validName(std::string_view name) {
  if (name.empty() || !isASCIIAlnum(name[0])) return false;
  for (char ch : name) {
    if (!isASCIIAlnum(ch) && ch != '.' && ch != '_' && ch != '-') return false;
  }
  return true;
}

struct captureFlags {
  std::string* serial = nullptr;
  std::string* locale = nullptr;
  std::string* type = nullptr;
  std::string* name = nullptr;
  std::string* output_dir = nullptr;
  std::string* layout = nullptr;
  shared::OutputFlags out;
};

errs::Error runCaptureCommand(const ctx::Context& c, const captureFlags& f, const std::vector<std::string>& args) {
  if (!args.empty() || textx::TrimSpace(*f.serial).empty()) {
    return errkind::UsageError("--serial is required and positional arguments are not accepted");
  }
  if (auto err = shared::ValidateOutputFlags(*f.out.Output, *f.out.Pretty, {})) return err;
  auto result = captureScreenshot(c, {.Serial = *f.serial,
                                      .Locale = *f.locale,
                                      .Type = *f.type,
                                      .Name = *f.name,
                                      .OutputDir = *f.output_dir,
                                      .Layout = *f.layout});
  if (!result.ok()) return result.error();
  return shared::PrintOutputContext(c, *result, *f.out.Output, *f.out.Pretty);
}

}  // namespace

errs::Error limitedWriter::Write(std::string_view data) {
  if (static_cast<int64_t>(data.size()) > remaining_) return errs::Errorf("screenshot exceeds %d bytes", limit_);
  buf_.append(data);
  remaining_ -= static_cast<int64_t>(data.size());
  return {};
}

jsonx::Value ToJSON(const screenshotResult& r) {
  jsonx::Value v = jsonx::Value::EmptyObject()
                       .AppendMember("mode", r.Mode)
                       .AppendMember("serial", r.Serial)
                       .AppendMember("locale", r.Locale)
                       .AppendMember("imageType", r.ImageType)
                       .AppendMember("path", r.Path);
  if (r.Width != 0) v.AppendMember("width", r.Width);
  if (r.Height != 0) v.AppendMember("height", r.Height);
  if (r.SizeBytes != 0) v.AppendMember("sizeBytes", r.SizeBytes);
  if (!r.SHA256.empty()) v.AppendMember("sha256", r.SHA256);
  v.AppendMember("executable", r.Executable);
  return v;
}

errs::Result<screenshotResult> captureScreenshot(const ctx::Context& c, const screenshotOptions& o) {
  const std::string serial = textx::TrimSpace(o.Serial);
  const std::string locale = textx::TrimSpace(o.Locale);
  const std::string type = textx::TrimSpace(o.Type);
  std::string name = textx::TrimSpace(o.Name);
  if (name.size() > 3 && textx::HasSuffix(name, ".png")) name.resize(name.size() - 4);
  // No device serial begins with "-": such a value is refused rather than handed to adb among
  // its options.
  if (textx::HasPrefix(serial, "-")) return errkind::UsageErrorf("--serial must not begin with \"-\": %q", serial);

  std::string_view device;
  for (const screenshotType& t : kScreenshotTypes) {
    if (t.type == type) device = t.device;
  }
  if (device.empty()) return errs::New("--type is not a supported Play screenshot type");
  if (!validLocale(locale)) return errs::New("--locale must be a BCP-47-style language tag");
  if (!validName(name)) return errs::New("--name contains unsupported characters");

  const std::string layout = textx::ToLower(textx::TrimSpace(o.Layout));
  std::string rel;
  if (layout == "metadata") {
    rel = locale + "/images/" + type + "/" + name + ".png";
  } else if (layout == "release") {
    rel = locale + "/" + type + "/" + name + ".png";
  } else {
    return errs::New("--layout must be metadata or release");
  }
  auto output_dir = pathx::Abs(textx::TrimSpace(o.OutputDir));
  if (!output_dir.ok()) return errs::Errorf("resolve --output-dir: %w", output_dir.error());
  auto adb = resolvedExecutable("adb");
  if (!adb.ok()) return adb.error();

  screenshotResult result{.Mode = "planned",
                          .Serial = serial,
                          .Locale = locale,
                          .ImageType = type,
                          .Path = pathx::Join(*output_dir, rel),
                          .Executable = *adb};
  if (runctx::IsDryRun(c)) {
    if (auto err = runctx::NoteDryRunWrite(c, result.Path)) return err;
    return result;
  }

  auto png = std::make_shared<limitedWriter>();
  auto err_out = std::make_shared<localexec::CaptureWriter>(kStderrLimit);
  auto [run_ctx, cancel] = config::ContextWithTimeout(c, nullptr);
  errs::Error run_err = localexec::RunnerFrom(run_ctx)->Run(
      run_ctx,
      {.Executable = *adb, .Args = {"-s", serial, "exec-out", "screencap", "-p"}, .Stdout = png, .Stderr = err_out});
  cancel();
  if (run_err) return errs::Errorf("adb screenshot failed: %w: %s", run_err, diagnostic(err_out->str()));

  const std::string& bytes = png->bytes();
  preflight::StringReadSeeker reader(bytes);
  auto image = preflight::DecodeImageConfig(reader);
  if (!image.ok()) return errs::Errorf("adb did not return a valid PNG: %w", image.error());
  // The header reader knows JPEG as well; a capture must be a PNG.
  if (image->format != "png") return errs::Errorf("adb did not return a valid PNG: %w", preflight::ErrImageFormat);
  if (auto finding = validation::ValidateScreenshotDimensions(device, image->width, image->height)) {
    return errs::Errorf("captured screenshot is not Play-ready: %s", finding->Message);
  }

  auto root = rootfs::OpenOrCreate(*output_dir, 0755);
  if (!root.ok()) return errs::Errorf("open screenshot output root: %w", root.error());
  if (auto err = root->AtomicWrite(rel, bytes, 0644)) return errs::Errorf("write screenshot: %w", err);
  if (auto err = root->Close()) return errs::Errorf("write screenshot: %w", err);

  result.Mode = "captured";
  result.Width = image->width;
  result.Height = image->height;
  result.SizeBytes = static_cast<int64_t>(bytes.size());
  result.SHA256 = hashx::Sum256Hex(bytes);
  return result;
}

command::CommandPtr CaptureScreenshotCommand() {
  auto c = leafCommand("capture",
                       "vantor android screenshots capture --serial <id> --locale <tag> --type <type> --name <name>",
                       "Capture the current screen through adb exec-out and validate the PNG.", kCaptureLongHelp);
  flag::FlagSet* fs = c->FlagSet.get();
  captureFlags f;
  f.serial = fs->String("serial", "", "adb device/emulator serial");
  f.locale = fs->String("locale", "en-US", "Locale label used in the output path");
  f.type = fs->String("type", "phoneScreenshots", "Play screenshot type");
  f.name = fs->String("name", "screenshot", "Screenshot filename without .png");
  f.output_dir = fs->String("output-dir", "./metadata", "Root output directory");
  f.layout = fs->String("layout", "metadata", "Directory layout: metadata or release");
  f.out = shared::BindOutputFlags(*fs);
  c->Exec = [f](const ctx::Context& cx, const std::vector<std::string>& args) {
    return runCaptureCommand(cx, f, args);
  };
  return c;
}

}  // namespace vantor::cli::androidtools
