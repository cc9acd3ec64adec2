#include "internal/cli/shared/output.h"

#include <gtest/gtest.h>

#include "internal/cli/shared/group.h"
#include "internal/cli/shared/output_validation.h"
#include "internal/iox/writer.h"
#include "internal/runctx/context.h"
#include "testsupport/scoped.h"

namespace vantor::cli::shared {
namespace {

struct trackNames {
  std::vector<std::string> names;
};
jsonx::Value ToJSON(const trackNames& t) { return jsonx::ArrayOf(t.names); }

class failingWriter : public iox::Writer {
 public:
  errs::Error Write(std::string_view) override { return errs::New("write /dev/stdout: no space left on device"); }
};

TEST(PrintOutputContext, Formats) {
  jsonx::Value value = jsonx::Value::EmptyObject().Set("name", "a<b");
  const std::string pretty = "{\n  \"name\": \"a\\u003cb\"\n}";
  struct Case {
    std::string format;
    bool pretty;
    std::string want_out, want_err;
  } cases[] = {
      {"", false, "{\"name\":\"a\\u003cb\"}\n", ""},
      {" JSON ", true, pretty + "\n", ""},
      {"TABLE", false, pretty + "\n", ""},
      {"md", false, "```json\n" + pretty + "\n```\n", ""},
      {"table", true, "", "--pretty is only valid with JSON output"},
      {"Markdown", true, "", "--pretty is only valid with JSON output"},
      {" YAML ", false, "", "unsupported format: yaml"},
      {"text", false, "", "unsupported format: text"},
  };
  for (const auto& tc : cases) {
    auto out = std::make_shared<iox::StringWriter>();
    ctx::Context c = runctx::ContextWithIO(ctx::Context(), out, nullptr);
    EXPECT_EQ(PrintOutputContext(c, value, tc.format, tc.pretty).Message(), tc.want_err) << tc.format;
    EXPECT_EQ(out->str(), tc.want_out) << tc.format;
  }

  // A result that could not be written fails the command.
  ctx::Context broken = runctx::ContextWithIO(ctx::Context(), std::make_shared<failingWriter>(), nullptr);
  for (const char* format : {"json", "table", "markdown"})
    EXPECT_EQ(PrintOutputContext(broken, value, format, false).Message(), "write /dev/stdout: no space left on device")
        << format;
}

TEST(OutputFlags, BindReadsDefaultOutputOnce) {
  OutputFlags none;
  EXPECT_EQ(none.Format(), "json");
  EXPECT_FALSE(none.IsPretty());

  flag::FlagSet plain("plain");
  {
    testsupport::ScopedEnv env;
    env.Set("VANTOR_DEFAULT_OUTPUT", "");
    OutputFlags f = BindOutputFlags(plain);
    EXPECT_EQ(f.Format(), "json");
    EXPECT_FALSE(f.IsPretty());
  }
  const flag::Flag* output = plain.Lookup("output");
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(output->usage, "Output format: json, table, markdown");
  EXPECT_EQ(plain.Lookup("pretty")->usage, "Pretty-print JSON output");

  flag::FlagSet bound("bound");
  OutputFlags f;
  {
    testsupport::ScopedEnv env;
    env.Set("VANTOR_DEFAULT_OUTPUT", " Table");
    f = BindOutputFlags(bound);
  }
  EXPECT_EQ(f.Format(), " Table");  // untrimmed; the output check normalises it
  EXPECT_EQ(bound.Lookup("output")->def_value, "json");
  EXPECT_FALSE(bound.IsSet("output"));
}

// The flags, the output check and the print routine together, as a command uses them.
TEST(OutputFlags, CommandPrintsInChosenFormat) {
  output::RegisterType<trackNames>({"name"}, [](const trackNames& t) {
    output::Rows rows;
    for (const auto& n : t.names) rows.push_back({n});
    return rows;
  });
  auto out = std::make_shared<iox::StringWriter>();
  ctx::Context c = runctx::ContextWithIO(ctx::Context(), out, nullptr);
  bool ran = false;
  auto build = [&] {
    auto leaf = std::make_shared<command::Command>();
    leaf->Name = "list";
    leaf->FlagSet = std::make_shared<flag::FlagSet>("list");
    OutputFlags flags = BindOutputFlags(*leaf->FlagSet);
    leaf->Exec = [&ran, flags](const ctx::Context& cx, const std::vector<std::string>&) {
      ran = true;
      return PrintOutputContext(cx, trackNames{{"beta"}}, flags.Format(), flags.IsPretty());
    };
    auto root = NewGroup({.Name = "tracks", .Subcommands = {leaf}});
    WrapCommandOutputValidation(root);
    return root;
  };
  const std::string table = "┌──────┐\n│ NAME │\n├──────┤\n│ beta │\n└──────┘\n";

  {
    // Read when the flags are bound: the command prints a table unless --output is given.
    testsupport::ScopedEnv env;
    env.Set("VANTOR_DEFAULT_OUTPUT", "table");
    auto root = build();
    env.Unset("VANTOR_DEFAULT_OUTPUT");
    ASSERT_FALSE(root->ParseAndRun(c, {"list"}));
    EXPECT_EQ(out->str(), table);
    out->clear();
    ASSERT_FALSE(build()->ParseAndRun(c, {"list", "--output", "json", "--pretty"}));
    EXPECT_EQ(out->str(), "[\n  \"beta\"\n]\n");
  }
  {
    testsupport::ScopedEnv env;
    env.Set("VANTOR_DEFAULT_OUTPUT", "markdown");
    out->clear();
    ran = false;
    EXPECT_EQ(build()->ParseAndRun(c, {"list", "--output", "md", "--pretty"}).Message(),
              "--pretty is only valid with JSON output");
    EXPECT_FALSE(ran);
    EXPECT_EQ(build()->ParseAndRun(c, {"list", "--output", "yaml"}).Message(), "unsupported output format: yaml");
    EXPECT_FALSE(ran);
    ASSERT_FALSE(build()->ParseAndRun(c, {"list", "--output", "TABLE"}));
    EXPECT_EQ(out->str(), table);

    // A command whose own default is text keeps it.
    auto text = std::make_shared<command::Command>();
    text->Name = "report";
    text->FlagSet = std::make_shared<flag::FlagSet>("report");
    std::string* format = text->FlagSet->String("output", "text", "Output format: text, json");
    std::string seen;
    text->Exec = [&](const ctx::Context&, const std::vector<std::string>&) {
      seen = *format;
      return errs::Error();
    };
    auto root = NewGroup({.Name = "g", .Subcommands = {text}});
    WrapCommandOutputValidation(root);
    ASSERT_FALSE(root->ParseAndRun(c, {"report"}));
    EXPECT_EQ(seen, "text");

    // A command that checks its own output gets the value as given, whatever it is.
    auto own = std::make_shared<command::Command>();
    own->Name = "accounts";
    own->FlagSet = std::make_shared<flag::FlagSet>("accounts");
    std::string* own_format = own->FlagSet->String("output", "table", "Output format: table or json");
    own->Exec = [&](const ctx::Context&, const std::vector<std::string>&) {
      seen = *own_format;
      return errs::Error();
    };
    own->ChecksOwnOutput = true;
    root = NewGroup({.Name = "g", .Subcommands = {own}});
    WrapCommandOutputValidation(root);
    ASSERT_FALSE(root->ParseAndRun(c, {"accounts", "--output", " YAML "}));
    EXPECT_EQ(seen, " YAML ");
  }
}

}  // namespace
}  // namespace vantor::cli::shared
