#include "internal/cli/validate/legacy.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <string_view>

#include "internal/cli/shared/args.h"
#include "internal/cli/shared/leaf_command.h"
#include "internal/cli/shared/output.h"
#include "internal/cli/shared/output_validation.h"
#include "internal/cli/sync/layout.h"
#include "internal/errs/errors.h"
#include "internal/jsonx/parse.h"
#include "internal/pathx/path.h"
#include "internal/preflight/metadata.h"
#include "internal/rootfs/files.h"
#include "internal/textx/format.h"
#include "internal/textx/utf8.h"
#include "internal/validation/listing_graphics.h"
#include "internal/validation/listing_text.h"
#include "internal/zipx/zip.h"

namespace vantor::cli::validate {

namespace {

constexpr int64_t kTitleMax = 30, kShortMax = 80, kFullMax = 4000;
constexpr int64_t kMinScreenshots = 2;

jsonx::Value texts(const std::vector<std::string>& list) {
  jsonx::Value out = jsonx::Value::EmptyArray();
  for (const std::string& s : list) out.Append(jsonx::Value::String(s));
  return out;
}

jsonx::Value object(const std::map<std::string, jsonx::Value>& map) {
  jsonx::Value out = jsonx::Value::EmptyObject();
  for (const auto& [k, v] : map) out.AppendMember(k, v);
  return out;
}

jsonx::Value ToJSON(const FieldValidation& f) {
  return jsonx::Value::EmptyObject()
      .AppendMember("present", jsonx::Value::Bool(f.Present))
      .AppendMember("length", jsonx::Value::Int(f.Length))
      .AppendMember("maxLength", jsonx::Value::Int(f.MaxLength))
      .AppendMember("valid", jsonx::Value::Bool(f.Valid));
}

// The entries of a directory sorted by name. A directory that cannot be opened is reported
// with the system's own text ("open <dir>: <reason>"), as these verdicts quote it.
errs::Result<std::vector<rootfs::DirEntry>> readDir(const std::string& dir) {
  auto root = rootfs::Open(dir);
  if (!root.ok()) return root.error().Unwrap() ? root.error().Unwrap() : root.error();
  auto entries = root->ReadDir(".");
  if (!entries.ok()) return entries.error();
  std::vector<rootfs::DirEntry> out = std::move(entries).value();
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return out;
}

// The locale given, else every subdirectory of dir in name order.
errs::Result<std::vector<std::string>> localesOf(const std::string& dir, const std::string& locale) {
  if (!locale.empty()) return std::vector<std::string>{locale};
  auto entries = readDir(dir);
  if (!entries.ok()) return entries.error();
  std::vector<std::string> out;
  for (const rootfs::DirEntry& e : *entries) {
    if (e.IsDir()) out.push_back(e.name);
  }
  return out;
}

// Stores the record of one field and judges its length; the title and the short description
// must also be present.
void validateField(LocaleValidationResult& r, std::optional<FieldValidation>& slot, std::string_view label,
                   std::string_view value, int64_t max, bool required) {
  FieldValidation f{
      .Present = !value.empty(), .Length = static_cast<int64_t>(textx::RuneCount(value)), .MaxLength = max};
  f.Valid = f.Length <= max && (f.Present || !required);
  if (f.Length > max) {
    r.Valid = false;
    r.Errors.push_back(textx::Sprintf("%s too long: %d/%d characters", label, f.Length, max));
  } else if (required && !f.Present) {
    r.Valid = false;
    r.Errors.push_back(std::string(label) + " is empty");
  }
  slot = f;
}

struct TextField {
  std::string_view file;
  std::string_view json_key;
  std::string_view label;
  int64_t max;
  bool required;
  std::optional<FieldValidation> LocaleValidationResult::*slot;
};
constexpr std::array<TextField, 3> kFields = {{
    {"title.txt", "title", "Title", kTitleMax, true, &LocaleValidationResult::Title},
    {"short_description.txt", "shortDescription", "Short description", kShortMax, true,
     &LocaleValidationResult::ShortDescription},
    {"full_description.txt", "fullDescription", "Full description", kFullMax, false,
     &LocaleValidationResult::FullDescription},
}};

// The icon of the locale directory's images/, judged by its bytes as the uploaders judge it
// (validation::IconProblem): a JPEG named icon.png, or PNG bytes named icon.jpg, is an error.
void validateIcon(LocaleValidationResult& r, const std::string& dir) {
  auto root = rootfs::Open(pathx::Join(dir, "images"));
  if (!root.ok()) return;
  auto entries = root->ReadDir(".");
  if (!entries.ok()) return;
  for (const rootfs::DirEntry& e : *entries) {
    if (e.IsDir() || validation::ListingGraphicType(e.name) != "icon") continue;
    auto file = root->OpenRead(e.name);
    if (!file.ok()) {
      r.Warnings.push_back("Cannot read images/" + e.name);
      continue;
    }
    std::string head(validation::kImageSignatureBytes, '\0');
    size_t got = 0;
    while (got < head.size()) {
      auto n = file->Read(head.data() + got, head.size() - got);
      if (!n.ok() || *n == 0) break;
      got += *n;
    }
    head.resize(got);
    const std::string problem = validation::IconProblem(e.name, validation::ImageContentTypeOf(head));
    if (problem.empty()) continue;
    r.Valid = false;
    r.Errors.push_back(problem);
  }
}

}  // namespace

jsonx::Value ToJSON(const ValidationResult& r) {
  jsonx::Value out = jsonx::Value::EmptyObject().AppendMember("valid", jsonx::Value::Bool(r.Valid));
  if (!r.Errors.empty()) out.AppendMember("errors", texts(r.Errors));
  if (!r.Warnings.empty()) out.AppendMember("warnings", texts(r.Warnings));
  if (!r.Details.empty()) out.AppendMember("details", object(r.Details));
  return out;
}

jsonx::Value ToJSON(const LocaleValidationResult& r) {
  jsonx::Value out = jsonx::Value::EmptyObject().AppendMember("valid", jsonx::Value::Bool(r.Valid));
  if (!r.Errors.empty()) out.AppendMember("errors", texts(r.Errors));
  if (!r.Warnings.empty()) out.AppendMember("warnings", texts(r.Warnings));
  if (r.Title) out.AppendMember("title", ToJSON(*r.Title));
  if (r.ShortDescription) out.AppendMember("shortDescription", ToJSON(*r.ShortDescription));
  if (r.FullDescription) out.AppendMember("fullDescription", ToJSON(*r.FullDescription));
  return out;
}

std::string formatBytes(int64_t bytes) {
  constexpr int64_t kUnit = 1024;
  if (bytes < kUnit) return textx::Sprintf("%d B", bytes);
  int64_t div = kUnit;
  int exp = 0;
  for (int64_t n = bytes / kUnit; n >= kUnit; n /= kUnit) {
    div *= kUnit;
    ++exp;
  }
  return textx::Sprintf("%.1f %sB", static_cast<double>(bytes) / static_cast<double>(div),
                        std::string(1, "KMGTPE"[exp]));
}

ValidationResult validateBundle(const std::string& path) {
  ValidationResult r;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    r.addError("File not found: " + path);
    return r;
  }
  r.Details["fileName"] = jsonx::Value::String(pathx::Base(path));
  r.Details["fileSize"] = jsonx::Value::Int(st.st_size);
  r.Details["fileSizeHuman"] = jsonx::Value::String(formatBytes(st.st_size));
  if (!textx::HasSuffix(textx::ToLower(path), ".aab")) r.Warnings.push_back("File does not have .aab extension");
  auto archive = zipx::Archive::Open(path);
  if (!archive.ok()) {
    r.addError(textx::Sprintf("Not a valid ZIP archive: %v", archive.error().Message()));
    return r;
  }
  for (std::string_view component : {"BundleConfig.pb", "base/"}) {
    const bool found = std::any_of(archive->entries().begin(), archive->entries().end(),
                                   [&](const auto& e) { return e.name.starts_with(component); });
    if (!found) r.addError("Missing required component: " + std::string(component));
  }
  r.Details["fileCount"] = jsonx::Value::Int(static_cast<int64_t>(archive->entries().size()));
  return r;
}

LocaleValidationResult validateLocaleListing(const std::string& dir, const std::string& format) {
  LocaleValidationResult r;
  if (format == "json") {
    const std::string path = pathx::Join(dir, "listing.json");
    auto data = rootfs::ReadFile(path);
    if (!data.ok()) {
      if (errs::Is(data.error(), errs::ErrNotExist)) return r;
      r.Valid = false;
      r.Errors.push_back(textx::Sprintf("Cannot read listing.json: %v", data.error().Message()));
      return r;
    }
    data = shared::UserJSONText(std::move(data).value(), path);
    if (!data.ok()) {
      r.Valid = false;
      r.Errors.push_back(data.error().Message());
      return r;
    }
    auto doc = jsonx::Parse(*data);
    if (doc.ok() && !doc->is_object()) {
      doc = errs::New("json: cannot unmarshal " + std::string(doc->is_array() ? "array" : "value") + " (want object)");
    }
    if (!doc.ok()) {
      r.Valid = false;
      r.Errors.push_back(textx::Sprintf("Invalid JSON: %v", doc.error().Message()));
      return r;
    }
    for (const TextField& f : kFields) {
      const jsonx::Value* v = doc->Find(f.json_key);
      if (v && v->is_string()) validateField(r, r.*f.slot, f.label, v->string_value(), f.max, f.required);
    }
    validateIcon(r, dir);
    return r;
  }
  for (const TextField& f : kFields) {
    auto data = rootfs::ReadFile(pathx::Join(dir, f.file));
    if (!data.ok()) {
      if (!errs::Is(data.error(), errs::ErrNotExist)) r.Warnings.push_back("Cannot read " + std::string(f.file));
      continue;
    }
    const auto decoded = validation::DecodeListingText(*data);
    const std::string text(textx::TrimSpace(decoded.ok() ? *decoded : validation::DropByteOrderMark(*data)));
    if (!decoded.ok()) {
      r.Valid = false;
      r.Errors.push_back(std::string(f.label) + " contains invalid UTF-8");
    }
    validateField(r, r.*f.slot, f.label, text, f.max, f.required);
  }
  validateIcon(r, dir);
  return r;
}

namespace {

// Checks each locale (the given one, else every subdirectory of dir in name order) and records
// each answer under the detail "locales". A directory that cannot be listed ends the verdict
// with one error and no locale (nullopt); otherwise the number of locales checked. Each locale
// is checked only while c goes on: once it has ended, c's failure ends the loop.
errs::Result<std::optional<size_t>> eachLocale(const ctx::Context& c, ValidationResult& r, const std::string& dir,
                                               const std::string& locale,
                                               const std::function<jsonx::Value(const std::string&)>& check) {
  auto locales = localesOf(dir, locale);
  if (!locales.ok()) {
    r.addError(textx::Sprintf("Cannot read directory: %v", locales.error().Message()));
    return std::optional<size_t>();
  }
  std::map<std::string, jsonx::Value> per_locale;
  for (const std::string& l : *locales) {
    if (auto err = rootfs::CheckPiece(c)) return err;
    per_locale[l] = check(l);
  }
  r.Details["locales"] = object(per_locale);
  return std::optional<size_t>(locales->size());
}

}  // namespace

errs::Result<ValidationResult> validateListings(const ctx::Context& c, const std::string& dir,
                                                const std::string& locale, const std::string& format) {
  ValidationResult r;
  const auto count = eachLocale(c, r, dir, locale, [&](const std::string& l) {
    LocaleValidationResult lr = validateLocaleListing(pathx::Join(dir, l), format);
    if (!lr.Valid) {
      r.Valid = false;
      for (const std::string& e : lr.Errors) r.Errors.push_back("[" + l + "] " + e);
    }
    for (const std::string& w : lr.Warnings) r.Warnings.push_back("[" + l + "] " + w);
    return ToJSON(lr);
  });
  if (!count.ok()) return count.error();
  if (*count) r.Details["localeCount"] = jsonx::Value::Int(static_cast<int64_t>(**count));
  return r;
}

errs::Result<ValidationResult> validateScreenshots(const ctx::Context& c, const std::string& dir,
                                                   const std::string& locale) {
  ValidationResult r;
  auto checked = eachLocale(c, r, dir, locale, [&](const std::string& l) {
    std::map<std::string, jsonx::Value> per_type;
    for (std::string_view type : sync::kScreenshotTypes) {
      auto entries = readDir(pathx::Join(pathx::Join(pathx::Join(dir, l), "images"), type));
      if (!entries.ok()) {
        if (!errs::Is(entries.error(), errs::ErrNotExist)) {
          r.Warnings.push_back(textx::Sprintf("[%s] Cannot read %s: %v", l, type, entries.error().Message()));
        }
        continue;
      }
      int64_t count = 0;
      for (const rootfs::DirEntry& e : *entries) {
        if (!e.IsDir() && preflight::isImageFile(e.name)) ++count;
      }
      per_type[std::string(type)] =
          jsonx::Value::EmptyObject()
              .AppendMember("count", jsonx::Value::Int(count))
              .AppendMember("maxCount", jsonx::Value::Int(preflight::kMaxScreenshotsPerKind))
              .AppendMember("valid", jsonx::Value::Bool(count <= preflight::kMaxScreenshotsPerKind));
      if (count == 1) {
        r.Warnings.push_back(
            textx::Sprintf("[%s] %s has %d screenshots (minimum recommended: %d)", l, type, count, kMinScreenshots));
      } else if (count > preflight::kMaxScreenshotsPerKind) {
        r.addError(textx::Sprintf("[%s] %s has %d screenshots (maximum: %d)", l, type, count,
                                  preflight::kMaxScreenshotsPerKind));
      }
    }
    return object(per_type);
  });
  if (!checked.ok()) return checked.error();
  return r;
}

namespace {

// The handler of a legacy validator command: output flags checked, then the verdict printed;
// the command succeeds whatever the verdict says.
command::CommandPtr withVerdict(command::CommandPtr cmd, shared::OutputFlags out,
                                std::function<errs::Result<ValidationResult>(const ctx::Context&)> run) {
  cmd->Exec = [out, run = std::move(run)](const ctx::Context& c, const std::vector<std::string>&) -> errs::Error {
    if (auto err = shared::ValidateOutputFlags(*out.Output, *out.Pretty, {})) return err;
    auto verdict = run(c);
    if (!verdict.ok()) return verdict.error();
    return shared::PrintOutputContext(c, ToJSON(*verdict), *out.Output, *out.Pretty);
  };
  return cmd;
}

constexpr const char* kOutputHelp = "Output format: json (default), table, markdown";

}  // namespace

command::CommandPtr BundleCommand() {
  auto cmd = shared::NewLeafCommand("bundle", "validate bundle", "vantor validate bundle --file <path>",
                                    "Validate an app bundle before upload.",
                                    "Validate an Android App Bundle file before upload.\n\n"
                                    "Checks:\n"
                                    "  - the file exists (its size is reported)\n"
                                    "  - the file name ends in .aab\n"
                                    "  - the file is a valid ZIP archive\n"
                                    "  - the required components BundleConfig.pb and base/ are present");
  std::string* file = cmd->FlagSet->String("file", "", "Path to .aab bundle file");
  auto out = shared::BindOutputFlags(*cmd->FlagSet, "json", kOutputHelp);
  return withVerdict(cmd, out, [file](const ctx::Context&) -> errs::Result<ValidationResult> {
    if (textx::TrimSpace(*file).empty()) return errs::New("--file is required");
    return validateBundle(*file);
  });
}

command::CommandPtr ListingCommand() {
  auto cmd =
      shared::NewLeafCommand("listing", "validate listing", "vantor validate listing --dir <path> [--locale <lang>]",
                             "Validate store listing metadata.",
                             "Validate store listing metadata of every locale directory.\n\n"
                             "Checks:\n"
                             "  - title present and at most 30 characters\n"
                             "  - short description present and at most 80 characters\n"
                             "  - full description at most 4000 characters\n"
                             "  - texts are valid UTF-8\n"
                             "  - the icon (images/icon.png) holds a PNG image\n\n"
                             "With --format json each locale's listing.json is read instead of the text files.");
  std::string* dir = cmd->FlagSet->String("dir", "./metadata", "Directory containing listing metadata");
  std::string* locale = cmd->FlagSet->String("locale", "", "Specific locale to validate (optional)");
  std::string* format = cmd->FlagSet->String("format", "fastlane", "Metadata format: fastlane (default), json");
  auto out = shared::BindOutputFlags(*cmd->FlagSet, "json", kOutputHelp);
  return withVerdict(cmd, out, [=](const ctx::Context& c) -> errs::Result<ValidationResult> {
    return validateListings(c, *dir, *locale, *format);
  });
}

command::CommandPtr ScreenshotsCommand() {
  auto cmd = shared::NewLeafCommand(
      "screenshots", "validate screenshots", "vantor validate screenshots --dir <path> [--locale <lang>]",
      "Validate screenshot images.",
      "Validate the screenshot folders <dir>/<locale>/images/<type>/ of every locale.\n\n"
      "Checks, for phoneScreenshots, sevenInchScreenshots, tenInchScreenshots, tvScreenshots and\n"
      "wearScreenshots:\n"
      "  - at most 8 images (.png, .jpg, .jpeg) per type\n"
      "  - a warning for a type with a single image (at least 2 are recommended)");
  std::string* dir = cmd->FlagSet->String("dir", "./metadata", "Directory containing screenshots");
  std::string* locale = cmd->FlagSet->String("locale", "", "Specific locale to validate (optional)");
  auto out = shared::BindOutputFlags(*cmd->FlagSet, "json", kOutputHelp);
  return withVerdict(cmd, out, [=](const ctx::Context& c) -> errs::Result<ValidationResult> {
    return validateScreenshots(c, *dir, *locale);
  });
}

}  // namespace vantor::cli::validate
