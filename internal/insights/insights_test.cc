#include "internal/insights/insights.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "internal/insights/csv.h"
#include "internal/insights/fixtures_test.h"
#include "internal/jsonx/encode.h"
#include "testsupport/scoped.h"

namespace vantor::insights {
namespace {

using ::testing::HasSubstr;

// Every record of text, or the failure, as "a|b;c|d" / "error: ...".
std::string readAll(std::string_view text) {
  rootfs::StringReader source(text);
  CSVReader csv(&source);
  std::vector<std::string_view> fields;
  std::string out;
  for (;;) {
    auto got = csv.Read(&fields);
    if (!got) return "error: " + got.error().Message();
    if (!*got) return out;
    if (!out.empty()) out += ";";
    for (size_t i = 0; i < fields.size(); ++i) out += (i ? "|" : "") + std::string(fields[i]);
  }
}

TEST(InsightsCSV, ReadsRecordsByTheQuotingRules) {
  struct Case {
    std::string_view in;
    std::string want;
  };
  const Case cases[] = {
      {"a,b\r\nc,d\n", "a|b;c|d"},
      {"\n\r\na,b\n\n\nc\n", "a|b;c"},  // empty lines skipped; rows of any length
      {"a,\n,\n", "a|;|"},
      {" a , b \n", " a | b "},  // spaces kept
      {"\"a\"\"b\",\"c,d\"\n", "a\"b|c,d"},
      {"\"multi\r\nline\",x\r\n", "multi\nline|x"},
      {"a,b\r", "a|b"},  // a carriage return at the very end is dropped
      {"a\rb,c\n", "a\rb|c"},
      {"\"\"\n", ""},
      {"", ""},
      {"x,y\na, \"b\"\n", "error: parse error on line 2, column 4: bare \" in non-quoted-field"},
      {"x\n\n\"a\"b,c\n", "error: parse error on line 3, column 3: extraneous or missing \" in quoted-field"},
      {"x\n\"abc\ndef",
       "error: record on line 2; parse error on line 3, column 4: extraneous or missing \" in quoted-field"},
  };
  for (const Case& c : cases) EXPECT_EQ(readAll(c.in), c.want) << c.in;
}

TEST(InsightsCSV, RecordsOverTheBoundFailBeforeTheyAreRead) {
  // A reader that hands out its bytes in small pieces and counts how many were asked for.
  class countingReader : public rootfs::Reader {
   public:
    explicit countingReader(std::string data) : data_(std::move(data)) {}
    errs::Result<size_t> Read(char* buf, size_t n) override {
      const size_t k = std::min({n, data_.size() - pos_, size_t{4096}});
      std::memcpy(buf, data_.data() + pos_, k);
      pos_ += k;
      return k;
    }
    size_t consumed() const { return pos_; }

   private:
    std::string data_;
    size_t pos_ = 0;
  };
  const size_t bound = 1000;
  struct Case {
    std::string in;
    std::string want;  // "" when every record is read
  };
  const std::string tail(8 * bound, 'x');
  const Case cases[] = {
      {"a,b\n" + std::string(bound, 'y') + "\r\nc\n", ""},  // exactly at the bound, CRLF ending
      {"a,b\n" + std::string(bound + 1, 'y') + "\n", "record on line 2 is longer than 1000 bytes"},
      {"a\n" + tail, "record on line 2 is longer than 1000 bytes"},  // no line end at all
      // A quoted field over several lines counts as one record.
      {"a\n\"" + std::string(600, 'q') + "\n" + std::string(600, 'q') + "\"\n",
       "record on line 2 is longer than 1000 bytes"},
  };
  for (const Case& c : cases) {
    countingReader source(c.in + tail);
    CSVReader csv(&source, bound);
    std::vector<std::string_view> fields;
    std::string err;
    for (int i = 0; i < 4 && err.empty(); ++i) {
      auto got = csv.Read(&fields);
      if (!got) err = got.error().Message();
    }
    if (c.want.empty()) {
      EXPECT_EQ(err, "record on line 4 is longer than 1000 bytes");
    } else {
      EXPECT_EQ(err, c.want);
      // Refused once the bound is passed, not after the whole input was taken in.
      EXPECT_LT(source.consumed(), c.in.size() + 4 * bound);
    }
  }

  testsupport::TempDir dir("vantor-insights");
  const std::string big =
      dir.Write("big.csv", "Date,Package Name\n\"" + std::string(CSVReader::kMaxRecordBytes + 10, 'z'));
  auto r = Weekly(ctx::Context(), "com.example.app", "2026-08-17", big, "", "");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "read installs report row 2: record on line 2 is longer than 1 MiB");
}

// Reads the whole text of an opened export.
std::string decodeFile(const std::string& path) {
  auto r = openCSV(path);
  EXPECT_TRUE(r.ok()) << r.error().Message();
  if (!r.ok()) return "";
  std::string out;
  char buf[1000];  // small reads, so pairs and buffers are split at many places
  for (;;) {
    auto n = (*r)->Read(buf, sizeof buf);
    EXPECT_TRUE(n.ok()) << n.error().Message();
    if (!n.ok() || *n == 0) return out;
    out.append(buf, *n);
  }
}

TEST(InsightsCSV, OpensByTheByteOrderMark) {
  testsupport::TempDir dir("vantor-insights");
  // Over the decoder's 64 KiB chunks, with characters of every UTF-8 length and a pair.
  std::string text;
  for (int i = 0; i < 9000; ++i) text += "Déjà,中文,\xF0\x9F\x98\x80\n";
  EXPECT_EQ(decodeFile(dir.Write("le.csv", fixtures::withMark(text, "UTF-16LE"))), text);
  EXPECT_EQ(decodeFile(dir.Write("be.csv", fixtures::withMark(text, "UTF-16BE"))), text);
  EXPECT_EQ(decodeFile(dir.Write("bom.csv", "\xEF\xBB\xBF" + text)), text);
  EXPECT_EQ(decodeFile(dir.Write("plain.csv", text)), text);
  EXPECT_EQ(decodeFile(dir.Write("short.csv", "\xEF\xBB")), "\xEF\xBB");
  EXPECT_EQ(decodeFile(dir.Write("empty.csv", "")), "");
  // A UTF-16 file without its mark is taken as it is.
  EXPECT_EQ(decodeFile(dir.Write("nomark.csv", std::string("a\0b\0", 4))), std::string("a\0b\0", 4));
  // An unpaired surrogate (high then 'x', a lone low) and an odd last byte become U+FFFD.
  EXPECT_EQ(decodeFile(dir.Write("bad.csv", std::string("\xFF\xFE\x3D\xD8x\0\x00\xDC"
                                                        "a\0z",
                                                        11))),
            "\xEF\xBF\xBDx\xEF\xBF\xBD"
            "a\xEF\xBF\xBD");
  EXPECT_EQ(decodeFile(dir.Write("tail.csv", std::string("\xFE\xFF\0a\xD8\x3D", 6))), "a\xEF\xBF\xBD");

  auto missing = openCSV(dir.Join("nope.csv"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(), "open " + dir.Join("nope.csv") + ": no such file or directory");
}

TEST(InsightsParse, HeadersAndNumbers) {
  EXPECT_EQ(normalizeHeader(" Package Name "), "packagename");
  EXPECT_EQ(normalizeHeader("PACKAGE-NAME"), "packagename");
  EXPECT_EQ(normalizeHeader("Package_Name"), "packagename");
  EXPECT_EQ(normalizeHeader("Daily ANRs"), "dailyanrs");
  EXPECT_EQ(normalizeHeader("Pays / Région ٣"), "paysrégion٣");
  EXPECT_EQ(normalizeHeader("\xEF\xBB\xBF"
                            "DATE"),
            "date");

  struct Case {
    std::string_view in;
    double want;
  };
  const Case ok[] = {{"1,234", 1234},        {" 7 ", 7}, {"-2.5", -2.5}, {"+3", 3},     {"1e3", 1000}, {".5", 0.5},
                     {"1,234.5e-1", 123.45}, {"0", 0},   {"1e-400", 0},  {"12,,3", 123}};
  for (const Case& c : ok) {
    auto v = parseNumber(c.in);
    ASSERT_TRUE(v.ok()) << c.in << ": " << v.error().Message();
    EXPECT_DOUBLE_EQ(*v, c.want) << c.in;
  }
  EXPECT_EQ(parseNumber("  ").error().Message(), "numeric value is empty");
  EXPECT_EQ(parseNumber(",").error().Message(), "numeric value is empty");
  for (std::string_view bad :
       {"abc", "0x1p3", "inf", "-Infinity", "NaN", "1e400", "+-1", "1.2.3", "1e", "1_000", "--1"}) {
    auto v = parseNumber(bad);
    ASSERT_FALSE(v.ok()) << bad;
    EXPECT_THAT(v.error().Message(), HasSubstr("invalid numeric value \"")) << bad;
  }
  EXPECT_EQ(parseNumber("1,2x").error().Message(), "invalid numeric value \"12x\"");
}

class InsightsReport : public ::testing::Test {
 protected:
  std::string file(std::string_view name, std::string_view content) { return dir.Write(name, content); }
  testsupport::TempDir dir{"vantor-insights"};
};

TEST_F(InsightsReport, WeeklyComparesEveryKind) {
  auto r = Weekly(ctx::Context(), " com.example.app ", "2026-08-17", file("i.csv", fixtures::kInstallsCSV),
                  file("c.csv", fixtures::kCrashesCSV), file("s.csv", fixtures::kStoreCSV));
  ASSERT_TRUE(r.ok()) << r.error().Message();
  const std::string d = dir.Path();
  EXPECT_EQ(
      jsonx::Marshal(ToJSON(*r)),
      R"({"package":"com.example.app","source":"official-google-play-csv",)"
      R"("week":{"start":"2026-08-17","end":"2026-08-23"},"previous_week":{"start":"2026-08-10","end":"2026-08-16"},)"
      R"("sources":[{"type":"installs","path":")" +
          d +
          R"(/i.csv","current_rows":2,"previous_rows":2,"status":"available"},)"
          R"({"type":"crashes","path":")" +
          d +
          R"(/c.csv","current_rows":1,"previous_rows":1,"status":"available"},)"
          R"({"type":"store_performance","path":")" +
          d +
          R"(/s.csv","current_rows":1,"previous_rows":1,"status":"available"}],)"
          R"("metrics":[{"name":"daily_user_installs","unit":"count","current":150,"previous":200,"delta":-50,"delta_percent":-25,"status":"available"},)"
          R"({"name":"daily_user_uninstalls","unit":"count","current":1,"previous":5,"delta":-4,"delta_percent":-80,"status":"available"},)"
          R"({"name":"daily_device_installs","unit":"count","current":1241,"previous":0,"delta":1241,"status":"available"},)"
          R"({"name":"daily_device_uninstalls","unit":"count","current":2,"previous":5,"delta":-3,"delta_percent":-60,"status":"available"},)"
          R"({"name":"daily_crashes","unit":"count","current":4,"previous":10,"delta":-6,"delta_percent":-60,"status":"available"},)"
          R"({"name":"daily_anrs","unit":"count","current":2,"previous":2,"delta":0,"delta_percent":0,"status":"available"},)"
          R"({"name":"store_listing_acquisitions","unit":"count","current":30,"previous":10,"delta":20,"delta_percent":200,"status":"available"},)"
          R"({"name":"store_listing_visitors","unit":"count","current":120,"previous":100,"delta":20,"delta_percent":20,"status":"available"},)"
          R"({"name":"store_listing_conversion_rate","unit":"ratio","current":0.25,"previous":0.1,"delta":0.15,"delta_percent":149.99999999999997,"status":"available"}]})");
}

TEST_F(InsightsReport, EncodingsGiveTheSameReport) {
  const std::string utf8 = jsonx::Marshal(
      ToJSON(*Weekly(ctx::Context(), "com.example.app", "2026-08-17", file("a.csv", fixtures::kInstallsCSV), "", "")));
  for (const std::string& bytes :
       {"\xEF\xBB\xBF" + std::string(fixtures::kInstallsCSV), fixtures::withMark(fixtures::kInstallsCSV, "UTF-16LE"),
        fixtures::withMark(fixtures::kInstallsCSV, "UTF-16BE")}) {
    auto r = Weekly(ctx::Context(), "com.example.app", "2026-08-17", file("a.csv", bytes), "", "");
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ(jsonx::Marshal(ToJSON(*r)), utf8);
  }
}

TEST_F(InsightsReport, MissingSourcesColumnsAndRowsAreUnavailable) {
  // Only crashes given; the crashes export lacks "Daily ANRs" and has headers in other spellings.
  auto r = Weekly(ctx::Context(), "com.example.app", "2026-08-17", "",
                  file("c.csv",
                       " DATE ,Package_Name,DAILY CRASHES\n"
                       "2026-08-12,com.example.app,3\n"
                       "2026-08-17,com.example.app,0\n"
                       "2026-08-17,COM.EXAMPLE.APP,50\n"),
                  " ");
  ASSERT_TRUE(r.ok()) << r.error().Message();
  ASSERT_EQ(r->Sources.size(), 3u);
  EXPECT_EQ(
      jsonx::Marshal(ToJSON(r->Sources[0])),
      R"({"type":"installs","current_rows":0,"previous_rows":0,"status":"unavailable","reason":"installs report not provided"})");
  EXPECT_EQ(r->Sources[2].Reason, "store_performance report not provided");
  ASSERT_EQ(r->Metrics.size(), 9u);
  for (int i : {0, 1, 2, 3}) EXPECT_EQ(r->Metrics[i].Reason, "installs report not provided");
  for (int i : {6, 7, 8}) EXPECT_EQ(r->Metrics[i].Reason, "store_performance report not provided");
  EXPECT_EQ(
      jsonx::Marshal(ToJSON(r->Metrics[4])),
      R"({"name":"daily_crashes","unit":"count","current":0,"previous":3,"delta":-3,"delta_percent":-100,"status":"available"})");
  EXPECT_EQ(
      jsonx::Marshal(ToJSON(r->Metrics[5])),
      R"({"name":"daily_anrs","unit":"count","status":"unavailable","reason":"report is missing \"Daily ANRs\" column"})");

  // Rows in the current window only; store performance with no previous visitors.
  auto d = Daily(ctx::Context(), "com.example.app", "2026-08-09", file("i.csv", fixtures::kInstallsCSV), "",
                 file("s.csv",
                      "Date,Package Name,Store listing acquisitions,Store listing visitors\n"
                      "2026-08-08,com.example.app,0,0\n2026-08-09,com.example.app,3,9\n"));
  ASSERT_TRUE(d.ok()) << d.error().Message();
  EXPECT_EQ(d->Date, "2026-08-09");
  EXPECT_EQ(d->PreviousDate, "2026-08-08");
  const std::string no_rows = "report has no matching package rows in one or both comparison windows";
  EXPECT_EQ(jsonx::Marshal(ToJSON(d->Sources[0])),
            R"({"type":"installs","path":")" + dir.Join("i.csv") +
                R"(","current_rows":1,"previous_rows":0,"status":"unavailable","reason":")" + no_rows + R"("})");
  for (int i : {0, 1, 2, 3}) EXPECT_EQ(d->Metrics[i].Reason, no_rows);
  EXPECT_EQ(d->Metrics[6].Status, "available");
  EXPECT_EQ(d->Metrics[7].Previous, 0.0);
  EXPECT_FALSE(d->Metrics[7].DeltaPercent.has_value());
  EXPECT_EQ(d->Metrics[8].Reason, "conversion rate is unavailable when either visitor total is zero");

  auto only_visitors = Daily(ctx::Context(), "com.example.app", "2026-08-24", "", "",
                             file("v.csv",
                                  "Date,Package Name,Store listing visitors\n2026-08-23,com.example.app,1\n"
                                  "2026-08-24,com.example.app,2\n"));
  ASSERT_TRUE(only_visitors.ok()) << only_visitors.error().Message();
  EXPECT_EQ(only_visitors->Metrics[8].Reason,
            "conversion requires Store listing acquisitions and Store listing visitors columns");
}

TEST_F(InsightsReport, Failures) {
  const std::string header = "Date,Package Name,Daily Crashes,Daily ANRs\n";
  struct Case {
    std::string week;
    std::string crashes;  // content of the crashes export; "-" for a path that does not exist
    std::string want;
  };
  const std::string missing = dir.Join("missing.csv");
  const Case cases[] = {
      {"2026-08-18", header, "week must be a Monday"},
      {"2026-8-17", header,
       R"(week must use YYYY-MM-DD: parsing time "2026-8-17" as "2006-01-02": cannot parse "8-17" as "01")"},
      {"2026-08-17", "-", "open crashes report: open " + missing + ": no such file or directory"},
      {"2026-08-17", "", "read crashes report header: EOF"},
      {"2026-08-17", "\n\n", "read crashes report header: EOF"},
      {"2026-08-17", "Day,Package Name\n", "crashes report is missing Date column"},
      {"2026-08-17", "Date,Package\n", "crashes report is missing Package Name column"},
      {"2026-08-17", header + "2026-08-17,com.example.app,1,1\n2026-08-17,com.exa\"mple.app,1,1\n",
       "read crashes report row 3: parse error on line 3, column 19: bare \" in non-quoted-field"},
      {"2026-08-17", header + "2026-08-17,com.example.app,1,1\n2026-08-17,\"com.example.app\"x,1,1\n",
       "read crashes report row 3: parse error on line 3, column 28: extraneous or missing \" in quoted-field"},
      {"2026-08-17", header + "2026-08-17,com.example.app,1,1\n2026-08-17,com.example.app,1,\"2\n",
       "read crashes report row 3: parse error on line 3, column 33: extraneous or missing \" in quoted-field"},
      // A record of the package with a bad date fails even outside both windows.
      {"2026-08-17", header + "2026-08-17,com.other.app,1,1\n\n2025-13-01,com.example.app,1,1\n",
       R"(crashes report row 3 has invalid Date: parsing time "2025-13-01": month out of range)"},
      {"2026-08-17", header + "2026-08-17,com.example.app,1,\n",
       R"(crashes report row 2 column "Daily ANRs": numeric value is empty)"},
      {"2026-08-17", header + "2026-08-17,com.example.app,1,n/a\n",
       R"(crashes report row 2 column "Daily ANRs": invalid numeric value "n/a")"},
      // Long cells are quoted by their first 200 bytes only.
      {"2026-08-17",
       header + "2026-08-17,com.example.app,1," + std::string(199, '9') + "é" + std::string(5000, 'x') + "\n",
       R"(crashes report row 2 column "Daily ANRs": invalid numeric value ")" + std::string(199, '9') + R"(...")"},
      {"2026-08-17", header + std::string(5000, '7') + ",com.example.app,1,1\n",
       "crashes report row 2 has invalid Date: parsing time \"" + std::string(200, '7') +
           "...\": 5000 bytes is no date"},
  };
  for (const Case& c : cases) {
    const std::string path = c.crashes == "-" ? missing : file("c.csv", c.crashes);
    auto r = Weekly(ctx::Context(), "com.example.app", c.week, "", path, "");
    ASSERT_FALSE(r.ok()) << c.want;
    EXPECT_EQ(r.error().Message(), c.want);
  }

  // Skipped without a look at their cells: other packages (a bad date included) and rows of
  // the package outside both windows (an empty number included).
  auto skipped = Weekly(ctx::Context(), "com.example.app", "2026-08-17", "",
                        file("c.csv", header + "bad,com.other.app,1,1\n2026-08-01,com.example.app,,x\n"), "");
  ASSERT_TRUE(skipped.ok()) << skipped.error().Message();

  EXPECT_EQ(Weekly(ctx::Context(), " ", "2026-08-17", "", "", "").error().Message(), "package is required");
  EXPECT_EQ(Daily(ctx::Context(), "p", "2026-02-30", "", "", "").error().Message(),
            R"(date must use YYYY-MM-DD: parsing time "2026-02-30": day out of range)");
  // The first failing file ends the comparison; later ones are not opened.
  EXPECT_EQ(Daily(ctx::Context(), "p", "2026-02-03", missing, file("c.csv", ""), "").error().Message(),
            "open installs report: open " + missing + ": no such file or directory");
}

}  // namespace
}  // namespace vantor::insights
