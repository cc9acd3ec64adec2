#include "internal/cli/shared/output.h"

#include <gtest/gtest.h>

#include "internal/cli/shared/group.h"
#include "internal/cli/shared/output_validation.h"
#include "internal/googleapi/print.h"
#include "internal/iox/writer.h"
#include "internal/runctx/context.h"
#include "testsupport/parts_writer.h"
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

// The list printers write byte for byte what PrintOutputContext writes for the whole value, in
// every format, but encode each item as it comes: a long list goes out in parts (RecordPrinter
// as it is added), never as one text.
TEST(ListPrinters, WriteWhatPrintOutputContextWritesInParts) {
  jsonx::Value::Array items;
  for (int i = 0; i < 3000; ++i) {
    items.push_back(jsonx::Value::EmptyObject()
                        .Set("zeta", jsonx::Value::Int(i))
                        .Set("name", "item <" + std::to_string(i) + "> & more")
                        .Set("empty", "")
                        .Set("nested", jsonx::Value::EmptyObject()
                                           .Set("b", jsonx::Value::Int(1))
                                           .Set("a", jsonx::ArrayOf(std::vector<std::string>{"x", "y"}))));
  }
  struct Case {
    std::string format;
    bool pretty;
    std::string err;
  } cases[] = {
      {"", false, ""},
      {" JSON ", true, ""},
      {"Table", false, ""},
      {"md", false, ""},
      {"markdown", false, ""},
      {"table", true, "--pretty is only valid with JSON output"},
      {"yaml", false, "unsupported format: yaml"},
  };
  for (const auto& tc : cases) {
    for (size_t n : {size_t{0}, size_t{1}, items.size()}) {
      const std::string label = tc.format + (tc.pretty ? " pretty " : " ") + std::to_string(n);
      jsonx::Value::Array normalised, raw;
      for (size_t i = 0; i < n; ++i) {
        normalised.push_back(googleapi::NormalizeResource(items[i]));
        raw.push_back(items[i]);
      }
      const jsonx::Value head = jsonx::Value::EmptyObject().Set("count", jsonx::Value::Int(static_cast<int64_t>(n)));
      jsonx::Value record = head;
      record.AppendMember("entries", n ? jsonx::Value(raw) : jsonx::Value());

      auto want = std::make_shared<iox::StringWriter>();
      ctx::Context wc = runctx::ContextWithIO(ctx::Context(), want, nullptr);
      auto list = std::make_shared<testsupport::PartsWriter>();
      ctx::Context lc = runctx::ContextWithIO(ctx::Context(), list, nullptr);
      ListPrinter lp(tc.format, tc.pretty);
      for (size_t i = 0; i < n; ++i) lp.Add(items[i]);
      EXPECT_EQ(lp.Print(lc).Message(), tc.err) << label;
      EXPECT_EQ(PrintOutputContext(wc, n ? jsonx::Value(normalised) : jsonx::Value(), tc.format, tc.pretty).Message(),
                tc.err);
      EXPECT_EQ(list->text, want->str()) << label;

      want = std::make_shared<iox::StringWriter>();
      wc = runctx::ContextWithIO(ctx::Context(), want, nullptr);
      EXPECT_EQ(PrintOutputContext(wc, record, tc.format, tc.pretty).Message(), tc.err);
      auto rec = std::make_shared<testsupport::PartsWriter>();
      RecordPrinter rp(runctx::ContextWithIO(ctx::Context(), rec, nullptr), tc.format, tc.pretty, head, "entries");
      errs::Error err;
      for (size_t i = 0; i < n && !err; ++i) err = rp.Add(items[i]);
      // Written as it goes: before the end, all but about a part is out.
      if (!err) {
        EXPECT_GE(rec->text.size() + (100 << 10), want->str().size()) << label;
        err = rp.Finish();
      }
      EXPECT_EQ(err.Message(), tc.err) << label;
      EXPECT_EQ(rec->text, want->str()) << label;
      if (n == items.size() && tc.err.empty()) {
        EXPECT_GT(want->str().size(), size_t{250} << 10) << label;
        EXPECT_LT(list->largest, size_t{100} << 10) << label;
        EXPECT_LT(rec->largest, size_t{100} << 10) << label;
      }
    }
  }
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

    // A wrapped command that notes the --output value it runs with.
    std::string seen;
    auto noting = [&seen](const std::string& name, const std::string& default_format, bool checks_own_output) {
      auto leaf = std::make_shared<command::Command>();
      leaf->Name = name;
      leaf->FlagSet = std::make_shared<flag::FlagSet>(name);
      std::string* format = leaf->FlagSet->String("output", default_format, "Output format: " + default_format);
      leaf->Exec = [&seen, format](const ctx::Context&, const std::vector<std::string>&) {
        seen = *format;
        return errs::Error();
      };
      leaf->ChecksOwnOutput = checks_own_output;
      auto root = NewGroup({.Name = "g", .Subcommands = {leaf}});
      WrapCommandOutputValidation(root);
      return root;
    };

    // A command whose own default is text keeps it.
    ASSERT_FALSE(noting("report", "text", false)->ParseAndRun(c, {"report"}));
    EXPECT_EQ(seen, "text");

    // A command that checks its own output gets the value as given, whatever it is.
    ASSERT_FALSE(noting("accounts", "table", true)->ParseAndRun(c, {"accounts", "--output", " YAML "}));
    EXPECT_EQ(seen, " YAML ");
  }
}

}  // namespace
}  // namespace vantor::cli::shared
