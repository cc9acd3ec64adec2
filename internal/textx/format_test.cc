#include "internal/textx/format.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vantor::textx {
namespace {

struct Case {
  std::string format;
  std::vector<Arg> args;
  std::string want;
};

void expectAll(const std::vector<Case>& cases) {
  for (const auto& tc : cases) EXPECT_EQ(SprintfArgs(tc.format, tc.args), tc.want) << tc.format;
}

TEST(SprintfTest, Verbs) {
  const double inf = std::numeric_limits<double>::infinity();
  expectAll({
      {"%s|%d|%v|%t", {"abc", -7, 42, true}, "abc|-7|42|true"},
      {"%v %v", {false, uint64_t{18446744073709551615u}}, "false 18446744073709551615"},
      {"%x %X %x", {255, 255, -255}, "ff FF -ff"},
      {"%x %X", {"hi", "\xab"}, "6869 AB"},
      {"%08x", {0xbeef}, "0000beef"},
      {"%c%c%c", {'A', 0xe9, 0x1F600}, "A\xc3\xa9\xf0\x9f\x98\x80"},
      {"%5d|%-5d|%05d|%+d|%+d", {42, 42, -42, 5, -5}, "   42|42   |-0042|+5|-5"},
      {"%-5s|%5s|%-5s|", {"ab", "ab", "\xc3\xa9"}, "ab   |   ab|\xc3\xa9    |"},  // width counts runes
      {"%-12s|%.2s", {"name", "\xc3\xa9t\xc3\xa9"}, "name        |\xc3\xa9t"},
      {"%*d", {5, 42}, "   42"},
      {"100%%", {}, "100%"},
      {"%f %f", {3.14159, 2.0}, "3.141590 2.000000"},
      // Exact binary values, rounded to nearest, ties to even.
      {"%.2f %.2f %.2f %.3f", {2.675, 1.005, -0.125, 0.0005}, "2.67 1.00 -0.12 0.001"},
      {"%.0f %.0f %.0f %.0f", {0.5, 1.5, 2.5, 99.5}, "0 2 2 100"},
      {"%.1f %5.1f %06.2f", {0.05, 3.14159, -1.5}, "0.1   3.1 -01.50"},
      {"%e %e %E", {123456.789, 0.0, 1e-10}, "1.234568e+05 0.000000e+00 1.000000E-10"},
      {"%g %g %g %g", {0.000012345, 100000.0, 1e21, 1234567.0}, "1.2345e-05 100000 1e+21 1.234567e+06"},
      {"%.3g %.3g", {1234.0, 100.0}, "1.23e+03 100"},
      {"%v %f %v %.1f", {inf, inf, -inf, std::nan("")}, "+Inf +Inf -Inf NaN"},
      {"%5v|%05f|%+v", {inf, inf, 1.5}, " +Inf| +Inf|+1.5"},
  });
}

TEST(SprintfTest, FloatValuesPrintAsGoPrintsThem) {
  struct F {
    double v;
    const char* want;
  };
  for (const auto& f : std::vector<F>{{1e6, "1e+06"},
                                      {0.1, "0.1"},
                                      {100000, "100000"},
                                      {1e-05, "1e-05"},
                                      {0.0001, "0.0001"},
                                      {1234567, "1.234567e+06"},  // seven digits still switch to %e
                                      {123456.7, "123456.7"},
                                      {12345678.9, "1.23456789e+07"},
                                      {1e20, "1e+20"},
                                      {3, "3"},
                                      {-2.5, "-2.5"},
                                      {0, "0"},
                                      {-0.0, "-0"},
                                      {0.1 + 0.2, "0.30000000000000004"},
                                      {5e-324, "5e-324"},
                                      {1.7976931348623157e308, "1.7976931348623157e+308"}}) {
    EXPECT_EQ(SprintfArgs("%v", {f.v}), f.want) << f.want;
    EXPECT_EQ(FormatFloatShortest(f.v), f.want);
  }
  EXPECT_EQ(SprintfArgs("%v|%.3f", {0.1f, 0.1f}), "0.1|0.100");  // a float's own shortest text
  EXPECT_EQ(SprintfArgs("%v", {static_cast<double>(0.1f)}), "0.10000000149011612");
  EXPECT_EQ(FormatFloatShortest(0.1f, 'g', 32), "0.1");
  EXPECT_EQ(FormatFloatShortest(1234567, 'f'), "1234567");
  EXPECT_EQ(FormatFloatShortest(0.5, 'e'), "5e-01");
}

TEST(SprintfTest, Quoting) {
  expectAll({
      {"%q", {"a\"b\\c\n\t"}, "\"a\\\"b\\\\c\\n\\t\""},
      {"%q", {std::string("\x00\x07\x1b\x7f", 4)}, "\"\\x00\\a\\x1b\\x7f\""},
      {"%q", {"\xff"}, "\"\\xff\""},                             // invalid UTF-8 byte
      {"%q", {"a\xe2\x82"}, "\"a\\xe2\\x82\""},                  // truncated sequence, byte by byte
      {"%q", {"\xc2\xad|\xe2\x80\x8b"}, "\"\\u00ad|\\u200b\""},  // soft hyphen, zero-width space
      {"%q", {"\xef\xbf\xbd"}, "\"\xef\xbf\xbd\""},              // a real U+FFFD is printable
      {"%q", {"caf\xc3\xa9 \xf0\x9f\x98\x80"}, "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
      {"%+q", {"caf\xc3\xa9 \xf0\x9f\x98\x80"}, "\"caf\\u00e9 \\U0001f600\""},
      {"%q", {"\xee\x80\x80"}, "\"\\ue000\""},  // private use
      {"%q %q %q", {'x', '\'', '\n'}, "'x' '\\'' '\\n'"},
      {"%10q|", {"a"}, "       \"a\"|"},
  });
}

TEST(SprintfTest, ListsAndBadArguments) {
  std::vector<std::string> abc{"a", "b", "c"};
  expectAll({
      {"%v|%s|%q", {abc, abc, abc}, "[a b c]|[a b c]|[\"a\" \"b\" \"c\"]"},
      {"%v", {std::vector<std::string>{}}, "[]"},
      {"%d %s", {1}, "1 %!s(MISSING)"},
      {"%d", {1, "x", 2.5}, "1%!(EXTRA string=x, float64=2.5)"},
      {"%d|%s|%t", {"x", 5, 1}, "%!d(string=x)|%!s(int=5)|%!t(int=1)"},
      {"%z", {1}, "%!z(int=1)"},
      {"%v|%s", {Arg(), Arg()}, "<nil>|%!s(<nil>)"},
      {"end%", {}, "end%!(NOVERB)"},
  });
}

TEST(CaseTest, ASCIIOnlyAndGoLowerForMatching) {
  // Non-ASCII bytes pass through every helper untouched, invalid UTF-8 included.
  EXPECT_EQ(ToLower("MiXeD-1 \xC3\x89\xFF"), "mixed-1 \xC3\x89\xFF");
  EXPECT_EQ(ToUpper("MiXeD-1 \xC3\xA9\xFF"), "MIXED-1 \xC3\xA9\xFF");
  EXPECT_TRUE(EqualFold("Content-Type", "content-TYPE"));
  EXPECT_FALSE(EqualFold("\xC3\x89", "\xC3\xA9"));
  EXPECT_FALSE(EqualFold("abc", "abcd"));
  // U+0130 and the Kelvin sign lower to ASCII; other characters, and broken sequences in
  // front of them, stay as they are.
  EXPECT_EQ(LowerForASCIIMatch("\xC4\xB0NFO \xE2\x84\xAA"
                               "EY \xC3\x89T\xE2\xC4\xB0"),
            "info key \xC3\x89t\xE2i");
}

TEST(ReplaceAllTest, LeftToRightWithoutOverlap) {
  struct Case {
    std::string_view s, from, to, want;
  } cases[] = {
      {"tok abc tok", "tok", "***", "*** abc ***"}, {"aaaa", "aa", "a", "aa"}, {"aaa", "aa", "b", "ba"},
      {"none here", "x", "y", "none here"},         {"abc", "", "z", "abc"},   {"", "a", "b", ""},
      {"a'b'", "'", "'\\''", "a'\\''b'\\''"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReplaceAll(c.s, c.from, c.to), c.want) << c.s;
}

}  // namespace
}  // namespace vantor::textx
