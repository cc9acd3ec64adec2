#include "internal/output/output.h"

#include <gtest/gtest.h>

#include <unordered_map>

#include "internal/iox/writer.h"

namespace vantor::output {
namespace {

struct Release {
  std::string track;
  std::string note;
};
jsonx::Value ToJSON(const Release& r) { return jsonx::Value::EmptyObject().Set("track", r.track).Set("note", r.note); }

// Registered in the tests below; each test uses its own types, as the registry is shared.
struct ReleaseList {
  Rows rows;
};
jsonx::Value ToJSON(const ReleaseList& l) { return jsonx::Value(static_cast<int64_t>(l.rows.size())); }

struct Plan {
  std::string name;
};
jsonx::Value ToJSON(const Plan& p) { return jsonx::Value::EmptyObject().Set("name", p.name); }

struct Replaced {};
jsonx::Value ToJSON(const Replaced&) { return jsonx::Value(); }

struct Tabled {};
jsonx::Value ToJSON(const Tabled&) { return jsonx::Value(); }

struct Unencodable {};
errs::Result<jsonx::Value> ToJSON(const Unencodable&) { return errs::New("json: unsupported value: NaN"); }

class failingWriter : public iox::Writer {
 public:
  errs::Error Write(std::string_view) override { return errs::New("write /dev/stdout: broken pipe"); }
};

TEST(OutputRender, RegisteredTypeAsTableAndMarkdown) {
  RegisterType<ReleaseList>({"track_name", "version.code", "min_sdk_2.1"}, [](const ReleaseList& l) { return l.rows; });
  ReleaseList list{{
      {"prod\x1b[31m*\x1b[0m", "42", "a\tb"},
      {"日本|jp", "7"},                         // shorter than the titles
      {"line1\nline2", "1\x07", "x", "extra"},  // longer than the titles
  }};

  iox::StringWriter table;
  ASSERT_FALSE(PrintTableTo(table, list));
  EXPECT_EQ(table.str(),
            "┌────────────┬──────────────┬─────────────┬───────┐\n"
            "│ TRACK NAME │ VERSION CODE │ MIN SDK 2.1 │       │\n"
            "├────────────┼──────────────┼─────────────┼───────┤\n"
            "│ prod*      │ 42           │ a\tb          │       │\n"  // a tab takes no column
            "│ 日本|jp    │ 7            │             │       │\n"
            "│ line1      │ 1            │ x           │ extra │\n"
            "│ line2      │              │             │       │\n"
            "└────────────┴──────────────┴─────────────┴───────┘\n");

  iox::StringWriter md;
  ASSERT_FALSE(PrintMarkdownTo(md, list));
  EXPECT_EQ(md.str(),
            "| track_name | version.code | min_sdk_2.1 |\n"
            "| --- | --- | --- |\n"
            "| prod\x1b[31m*\x1b[0m | 42 | a\tb |\n"
            "| 日本\\|jp | 7 |  |\n"
            "| line1\nline2 | 1\x07 | x |\n");

  // JSON output ignores the registry.
  iox::StringWriter json;
  ASSERT_FALSE(PrintJSONTo(json, list));
  EXPECT_EQ(json.str(), "3\n");

  RenderOutcome other = RenderRegistered(json, list, "csv");
  EXPECT_FALSE(other.handled);
  EXPECT_EQ(other.err.Message(), "unsupported format for registry: csv");
  RenderOutcome unknown = RenderRegistered(json, Release{}, "csv");
  EXPECT_FALSE(unknown.handled);
  EXPECT_FALSE(unknown.err);
}

TEST(OutputRender, UnregisteredTypeFallsBackToJSON) {
  std::vector<Release> releases = {{"prod", "<redacted>"}};
  iox::StringWriter compact, table, md;
  ASSERT_FALSE(PrintJSONTo(compact, releases));
  EXPECT_EQ(compact.str(), "[{\"track\":\"prod\",\"note\":\"\\u003credacted\\u003e\"}]\n");
  const std::string pretty =
      "[\n"
      "  {\n"
      "    \"track\": \"prod\",\n"
      "    \"note\": \"\\u003credacted\\u003e\"\n"
      "  }\n"
      "]";
  ASSERT_FALSE(PrintTableTo(table, releases));
  EXPECT_EQ(table.str(), pretty + "\n");
  ASSERT_FALSE(PrintMarkdownTo(md, releases));
  EXPECT_EQ(md.str(), "```json\n" + pretty + "\n```\n");
}

TEST(OutputRender, KeysAndJSONForms) {
  // A record and a pointer to it are different keys; Plan* and const Plan* are one.
  RegisterType<const Plan*>({"name"}, [](const Plan* p) { return Rows{{p ? p->name : "-"}}; });
  Plan plan{"rollout"};
  Plan* ptr = &plan;
  iox::StringWriter by_pointer, by_value;
  ASSERT_FALSE(PrintMarkdownTo(by_pointer, ptr));
  EXPECT_EQ(by_pointer.str(), "| name |\n| --- |\n| rollout |\n");
  ASSERT_FALSE(PrintMarkdownTo(by_value, plan));
  EXPECT_EQ(by_value.str(), "```json\n{\n  \"name\": \"rollout\"\n}\n```\n");

  // A later registration replaces the earlier one.
  RegisterType<Replaced>({"old"}, [](const Replaced&) { return Rows{}; });
  RegisterType(Replaced{}, {"new"}, [](const Replaced&) { return Rows{{"1"}}; });
  iox::StringWriter replaced;
  ASSERT_FALSE(PrintMarkdownTo(replaced, Replaced{}));
  EXPECT_EQ(replaced.str(), "| new |\n| --- |\n| 1 |\n");

  iox::StringWriter json;
  ASSERT_FALSE(PrintJSONTo(json, static_cast<const Plan*>(nullptr)));
  ASSERT_FALSE(PrintJSONTo(json, std::unordered_map<std::string, int>{{"b", 1}, {"a", 2}}));
  ASSERT_FALSE(PrintJSONTo(json, std::optional<std::vector<std::string>>{}));
  ASSERT_FALSE(PrintJSONTo(json, std::vector<std::string>{}));
  EXPECT_EQ(json.str(), "null\n{\"a\":2,\"b\":1}\nnull\n[]\n");
}

TEST(OutputRender, FailuresAreReturned) {
  // An encoding failure is returned and nothing is written.
  iox::StringWriter w;
  EXPECT_EQ(PrintJSONTo(w, Unencodable{}).Message(), "json: unsupported value: NaN");
  EXPECT_EQ(PrintMarkdownTo(w, Unencodable{}).Message(), "json: unsupported value: NaN");
  EXPECT_EQ(w.str(), "");

  // A result that could not be written fails in every form.
  RegisterType<Tabled>({"a"}, [](const Tabled&) { return Rows{{"x"}}; });
  failingWriter broken;
  Tabled registered;
  Release unregistered{"prod", ""};
  EXPECT_TRUE(PrintJSONTo(broken, unregistered));
  EXPECT_TRUE(PrintPrettyJSONTo(broken, unregistered));
  EXPECT_TRUE(PrintTableTo(broken, unregistered));
  EXPECT_TRUE(PrintMarkdownTo(broken, unregistered));
  EXPECT_EQ(PrintTableTo(broken, registered).Message(), "write /dev/stdout: broken pipe");
  EXPECT_EQ(PrintMarkdownTo(broken, registered).Message(), "write /dev/stdout: broken pipe");
}

TEST(OutputRender, TableEdges) {
  iox::StringWriter w;
  ASSERT_FALSE(RenderTableTo(w, {}, {}));
  ASSERT_FALSE(RenderMarkdownTable(w, {}, {{"ignored"}}));
  EXPECT_EQ(w.str(), "");
  ASSERT_FALSE(RenderTableTo(w, {" id ", "v1.2", "a.b"}, {}));
  EXPECT_EQ(w.str(),
            "┌────┬──────┬─────┐\n"
            "│ ID │ V1.2 │ A B │\n"
            "├────┼──────┼─────┤\n"
            "└────┴──────┴─────┘\n");
}

TEST(OutputRender, SanitizeTerminal) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"\x1b[1;31mred\x1b[0m", "red"},
      {"\x1b[2J\x1b[1;2Hcleared", "cleared"},
      {"\x1b]0;title\x07text", "text"},
      {"\x1b]0;no bell", "]0;no bell"},  // not a complete command: only the escape goes
      {"\x1b[12", "[12"},
      {"\x1b[?25l", "[?25l"},
      {"ring\x07\x01\x7f", "ring"},
      // A carriage return would let the text overwrite what is already on the line.
      {"tab\tcr\rlf\n", "tab\tcrlf\n"},
      {"ok\r\nnext", "ok\nnext"},
      {"bad\xff", "bad\xEF\xBF\xBD"},
      // C1 controls go, U+009B (a one-character control sequence introducer) among them;
      // the characters right after the C1 range stay.
      {"c1\xC2\x85\xC2\x9B"
       "2Jx\xC2\x80\xC2\x9F",
       "c12Jx"},
      {"\xC2\xA0nbsp \xC3\xA9", "\xC2\xA0nbsp \xC3\xA9"},
      // Sequences go first, so bytes around one may join into a character.
      {"\xE6\x1b[0m\x97\xA5", "日"},
  };
  for (const auto& tc : cases) EXPECT_EQ(SanitizeTerminal(tc.in), tc.want) << tc.in;
}

}  // namespace
}  // namespace vantor::output
