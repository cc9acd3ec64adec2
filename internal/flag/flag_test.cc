#include "internal/flag/flag.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace vantor::flag {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;
using Args = std::vector<std::string>;

// A set with one flag of each kind, writing to a string; Usage prints a marker so that the
// tests see where it was called.
struct Fixture {
  std::shared_ptr<iox::StringWriter> out = std::make_shared<iox::StringWriter>();
  FlagSet fs{"test"};
  std::string* s = fs.String("s", "", "a string");
  bool* b = fs.Bool("b", false, "a bool");
  int64_t* n = fs.Int("n", 0, "an int");
  uint64_t* u = fs.Uint("u", 0, "a uint");
  double* f = fs.Float64("f", 0, "a float");
  nanoseconds* d = fs.Duration("d", nanoseconds(0), "a duration");
  int i = 0;
  std::vector<std::string> calls;

  Fixture() {
    fs.SetOutput(out);
    fs.Usage = [this] { EXPECT_FALSE(out->Write("<usage>\n")); };
    fs.IntVar(&i, "i", 0, "a 32-bit int");
    fs.Func("fn", "a func", [this](std::string_view v) -> errs::Error {
      if (v == "bad") return errs::New("boom");
      calls.emplace_back(v);
      return {};
    });
  }
  std::vector<std::string> Visited() const {
    std::vector<std::string> names;
    fs.Visit([&](const Flag& fl) { names.push_back(fl.name); });
    return names;
  }
};

TEST(FlagParse, ParsingRules) {
  struct Case {
    Args args;
    Args rest;
    std::vector<std::string> set;  // the flags Visit reports
  };
  const Case cases[] = {
      {{"-s", "x", "rest"}, {"rest"}, {"s"}},
      {{"--s=x"}, {}, {"s"}},
      {{"-s="}, {}, {"s"}},
      {{"-s", "-b"}, {}, {"s"}},            // a value may look like a flag
      {{"-s", "--"}, {}, {"s"}},            // even "--"
      {{"-b", "false"}, {"false"}, {"b"}},  // a bool never takes the next argument
      {{"-b=false", "x"}, {"x"}, {"b"}},
      {{"--b", "-n", "7"}, {}, {"b", "n"}},
      {{"a", "-s", "x"}, {"a", "-s", "x"}, {}},  // stops at the first non-flag
      {{"-", "-s", "x"}, {"-", "-s", "x"}, {}},  // a lone dash is a non-flag
      {{"--", "-s", "x"}, {"-s", "x"}, {}},      // "--" ends the flags and is consumed
      {{"-b", "--", "--"}, {"--"}, {"b"}},
      {{"-fn", "one", "-fn=two"}, {}, {"fn"}},
      {{}, {}, {}},
  };
  for (const auto& c : cases) {
    Fixture fx;
    ASSERT_FALSE(fx.fs.Parse(c.args)) << textx::FormatList(c.args);
    EXPECT_TRUE(fx.fs.Parsed());
    EXPECT_EQ(fx.fs.Args(), c.rest) << textx::FormatList(c.args);
    EXPECT_EQ(fx.Visited(), c.set) << textx::FormatList(c.args);
    EXPECT_EQ(fx.out->str(), "");
  }

  Fixture fx;
  ASSERT_FALSE(fx.fs.Parse({"-s", "v", "-b", "-n=-0x10", "-u", "0b101", "-f", "1.5e3", "-d", "1m30s", "-i", "0o17",
                            "-fn", "a", "--fn", "b", "tail", "-n", "1"}));
  EXPECT_EQ(*fx.s, "v");
  EXPECT_TRUE(*fx.b);
  EXPECT_EQ(*fx.n, -16);
  EXPECT_EQ(*fx.u, 5u);
  EXPECT_EQ(*fx.f, 1500);
  EXPECT_EQ(*fx.d, seconds(90));
  EXPECT_EQ(fx.i, 15);
  EXPECT_EQ(fx.calls, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(fx.fs.Args(), (Args{"tail", "-n", "1"}));
  EXPECT_EQ(fx.fs.NArg(), 3u);
  EXPECT_EQ(fx.fs.Arg(2), "1");
  EXPECT_EQ(fx.fs.Arg(3), "");
  EXPECT_EQ(fx.fs.NFlag(), 8u);
}

TEST(FlagParse, FailuresPrintGoMessagesThenUsage) {
  struct Case {
    Args args;
    const char* message;
  };
  const Case cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--x=1"}, "flag provided but not defined: -x"},
      {{"-n"}, "flag needs an argument: -n"},
      {{"-n", "abc"}, R"(invalid value "abc" for flag -n: parse error)"},
      {{"-n", "99999999999999999999"}, R"(invalid value "99999999999999999999" for flag -n: value out of range)"},
      {{"-i", "3000000000"}, R"(invalid value "3000000000" for flag -i: value out of range)"},
      {{"-u", "-1"}, R"(invalid value "-1" for flag -u: parse error)"},
      {{"-f", "1e999"}, R"(invalid value "1e999" for flag -f: value out of range)"},
      {{"-f", "1,5"}, R"(invalid value "1,5" for flag -f: parse error)"},
      {{"-d", "5"}, R"(invalid value "5" for flag -d: parse error)"},
      {{"-d=1y"}, R"(invalid value "1y" for flag -d: parse error)"},
      {{"-fn", "bad"}, R"(invalid value "bad" for flag -fn: boom)"},
      {{"-s", "\t\"q\""}, nullptr},  // no failure: control characters are fine as values
      {{"-b=maybe"}, R"(invalid boolean value "maybe" for -b: parse error)"},
      {{"-b=\n"}, R"(invalid boolean value "\n" for -b: parse error)"},
      {{"---b"}, "bad flag syntax: ---b"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
  };
  for (const auto& c : cases) {
    Fixture fx;
    errs::Error err = fx.fs.Parse(c.args);
    if (!c.message) {
      EXPECT_FALSE(err);
      continue;
    }
    ASSERT_TRUE(err) << textx::FormatList(c.args);
    EXPECT_EQ(err.Message(), c.message);
    EXPECT_EQ(fx.out->str(), std::string(c.message) + "\n<usage>\n");
  }

  // A bool value that refuses "true" gets its own message.
  struct refusing : Value {
    std::string String() const override { return ""; }
    errs::Error Set(std::string_view) override { return errs::New("boom"); }
    bool IsBoolFlag() const override { return true; }
  };
  Fixture fx;
  fx.fs.Var(std::make_shared<refusing>(), "v", "refuses");
  EXPECT_EQ(fx.fs.Parse({"-v"}).Message(), "invalid boolean flag v: boom");
  // The arguments left after a failure start after the offending flag.
  Fixture fx2;
  EXPECT_TRUE(fx2.fs.Parse({"-b", "-x", "y"}));
  EXPECT_EQ(fx2.fs.Args(), (Args{"y"}));
}

TEST(FlagParse, HelpWords) {
  for (const Args& args : {Args{"-h"}, Args{"-help"}, Args{"--help"}, Args{"--h"}, Args{"-help=x"}}) {
    Fixture fx;
    errs::Error err = fx.fs.Parse(args);
    ASSERT_TRUE(err);
    EXPECT_TRUE(errs::Is(err, ErrHelp()));
    EXPECT_EQ(err.Message(), "flag: help requested");
    EXPECT_EQ(fx.out->str(), "<usage>\n");
  }
  // A defined flag of that name is an ordinary flag.
  Fixture fx;
  bool* h = fx.fs.Bool("h", false, "host");
  EXPECT_FALSE(fx.fs.Parse({"-h"}));
  EXPECT_TRUE(*h);
  EXPECT_TRUE(errs::Is(fx.fs.Parse({"-help"}), ErrHelp()));
}

TEST(FlagParse, BaseZeroIntegers) {
  struct Case {
    const char* in;
    int64_t want;
    const char* err;  // nullptr when valid
  };
  const Case cases[] = {
      {"0", 0, nullptr},
      {"-0", 0, nullptr},
      {"+12", 12, nullptr},
      {"012", 10, nullptr},
      {"0o12", 10, nullptr},
      {"0O12", 10, nullptr},
      {"0x1F", 31, nullptr},
      {"0X1f", 31, nullptr},
      {"0b101", 5, nullptr},
      {"-0x10", -16, nullptr},
      {"1_000", 1000, nullptr},
      {"0x_1_2", 0x12, nullptr},
      {"0_7", 7, nullptr},
      {"9223372036854775807", std::numeric_limits<int64_t>::max(), nullptr},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min(), nullptr},
      {"9223372036854775808", 0, "value out of range"},
      {"-9223372036854775809", 0, "value out of range"},
      {"0x8000000000000000", 0, "value out of range"},
      {"", 0, "parse error"},
      {"-", 0, "parse error"},
      {"08", 0, "parse error"},
      {"0x", 0, "parse error"},
      {"0b", 0, "parse error"},
      {"0b2", 0, "parse error"},
      {"_1", 0, "parse error"},
      {"1_", 0, "parse error"},
      {"1__0", 0, "parse error"},
      {"0x1_", 0, "parse error"},
      {"--1", 0, "parse error"},
      {" 1", 0, "parse error"},
      {"1.0", 0, "parse error"},
  };
  for (const auto& c : cases) {
    auto got = ParseInt(c.in);
    if (c.err) {
      ASSERT_FALSE(got.ok()) << c.in;
      EXPECT_EQ(got.error().Message(), c.err) << c.in;
      EXPECT_TRUE(errs::Is(got.error(), c.err[0] == 'p' ? ErrParse() : ErrRange()));
    } else {
      ASSERT_TRUE(got.ok()) << c.in;
      EXPECT_EQ(*got, c.want) << c.in;
    }
  }
  EXPECT_EQ(*ParseUint("18446744073709551615"), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(ParseUint("18446744073709551616").error().Message(), "value out of range");
  EXPECT_EQ(ParseUint("+1").error().Message(), "parse error");
  for (const char* t : {"1", "t", "T", "true", "TRUE", "True"}) EXPECT_TRUE(*ParseBool(t)) << t;
  for (const char* f : {"0", "f", "F", "false", "FALSE", "False"}) EXPECT_FALSE(*ParseBool(f)) << f;
  for (const char* bad : {"", "yes", "tRUE", "2"}) EXPECT_FALSE(ParseBool(bad).ok()) << bad;
}

TEST(FlagParse, Floats) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* in;
    double want;
    const char* err;
  };
  const Case cases[] = {
      {"1.5", 1.5, nullptr},
      {"-2.5e-3", -0.0025, nullptr},
      {"+1E2", 100, nullptr},
      {".5", 0.5, nullptr},
      {"5.", 5, nullptr},
      {"1_000.5", 1000.5, nullptr},
      {"0x1p-2", 0.25, nullptr},
      {"0x1.8P1", 3, nullptr},
      {"-0x_1p4", -16, nullptr},
      {"inf", inf, nullptr},
      {"+Inf", inf, nullptr},
      {"-Infinity", -inf, nullptr},
      {"1e-400", 0, nullptr},  // underflow reads as zero
      {"4.9e-324", 4.9e-324, nullptr},
      {"1e309", inf, "value out of range"},
      {"-0x1p2000", -inf, "value out of range"},
      {"", 0, "parse error"},
      {"+nan", 0, "parse error"},
      {"infin", 0, "parse error"},
      {"infx", 0, "parse error"},
      {"1e", 0, "parse error"},
      {"0x1", 0, "parse error"},  // a hex mantissa needs its exponent
      {"0x", 0, "parse error"},
      {"1_.5", 0, "parse error"},
      {"_1", 0, "parse error"},
      {"1..2", 0, "parse error"},
      {"1 ", 0, "parse error"},
      {"0x1.8e1", 0, "parse error"},
  };
  for (const auto& c : cases) {
    auto got = ParseFloat(c.in);
    if (c.err) {
      ASSERT_FALSE(got.ok()) << c.in;
      EXPECT_EQ(got.error().Message(), c.err) << c.in;
    } else {
      ASSERT_TRUE(got.ok()) << c.in << ": " << got.error().Message();
      EXPECT_EQ(*got, c.want) << c.in;
    }
  }
  EXPECT_TRUE(std::isnan(*ParseFloat("NaN")));
  EXPECT_TRUE(std::isnan(*ParseFloat("nan")));
  // A failed Set leaves the parsed value: ±Inf after an overflow.
  Fixture fx;
  EXPECT_TRUE(fx.fs.Parse({"-f", "-1e999"}));
  EXPECT_EQ(*fx.f, -inf);
}

TEST(FlagSetTest, SetLookupAndVisitOrder) {
  Fixture fx;
  std::vector<std::string> all;
  fx.fs.VisitAll([&](const Flag& fl) { all.push_back(fl.name); });
  EXPECT_EQ(all, (std::vector<std::string>{"b", "d", "f", "fn", "i", "n", "s", "u"}));

  EXPECT_FALSE(fx.fs.Set("s", "hello"));
  EXPECT_FALSE(fx.fs.Parse({"-n", "3", "-b"}));
  EXPECT_EQ(fx.Visited(), (std::vector<std::string>{"b", "n", "s"}));
  EXPECT_EQ(*fx.s, "hello");
  EXPECT_TRUE(fx.fs.IsSet("s"));
  EXPECT_FALSE(fx.fs.IsSet("u"));
  EXPECT_EQ(fx.fs.Set("zz", "1").Message(), "no such flag -zz");
  EXPECT_EQ(fx.fs.Set("n", "x").Message(), "parse error");
  EXPECT_EQ(fx.fs.NFlag(), 3u);

  const Flag* fl = fx.fs.Lookup("d");
  ASSERT_NE(fl, nullptr);
  EXPECT_EQ(fl->def_value, "0s");
  EXPECT_EQ(fl->usage, "a duration");
  EXPECT_EQ(fx.fs.Lookup("nope"), nullptr);
  EXPECT_EQ(fx.out->str(), "");
}

// A list value: prints as "[a b]", and "[]" when zero.
struct listValue : Value {
  std::vector<std::string> items;
  std::string String() const override { return textx::FormatList(items); }
  errs::Error Set(std::string_view v) override {
    items.emplace_back(v);
    return {};
  }
  std::string ZeroString() const override { return "[]"; }
};

TEST(FlagSetTest, PrintDefaultsAsGo) {
  auto out = std::make_shared<iox::StringWriter>();
  FlagSet fs("print defaults test");
  fs.SetOutput(out);
  fs.Bool("A", false, "for bootstrapping, allow 'any' type");
  fs.Bool("Alongflagname", false, "disable bounds checking");
  fs.Bool("C", true, "a boolean defaulting to true");
  fs.String("D", "", "set relative `path` for local imports");
  fs.String("E", "0", "issue 23543");
  fs.Float64("F", 2.7, "a non-zero `number`");
  fs.Float64("G", 0, "a float that defaults to zero");
  fs.String("M", "", "a multiline\nhelp\nstring");
  fs.Int("N", 27, "a non-zero int");
  fs.Bool("O", true, "a flag\nmultiline help string");
  auto list = std::make_shared<listValue>();
  list->items = {"a", "b"};
  fs.Var(list, "V", "a `list` of strings");
  fs.Int("Z", 0, "an int that defaults to zero");
  fs.Duration("maxT", nanoseconds(0), "set `timeout` for dial");
  fs.Duration("wait", seconds(90), "how long to wait");
  fs.Uint("u", 7, "a uint");
  fs.Func("each", "called per use", [](std::string_view) { return errs::Error(); });
  fs.String("q", "say \"hi\"", "quoted default");
  EXPECT_FALSE(fs.PrintDefaults());
  const char* want =
      "  -A\tfor bootstrapping, allow 'any' type\n"
      "  -Alongflagname\n"
      "    \tdisable bounds checking\n"
      "  -C\ta boolean defaulting to true (default true)\n"
      "  -D path\n"
      "    \tset relative path for local imports\n"
      "  -E string\n"
      "    \tissue 23543 (default \"0\")\n"
      "  -F number\n"
      "    \ta non-zero number (default 2.7)\n"
      "  -G float\n"
      "    \ta float that defaults to zero\n"
      "  -M string\n"
      "    \ta multiline\n"
      "    \thelp\n"
      "    \tstring\n"
      "  -N int\n"
      "    \ta non-zero int (default 27)\n"
      "  -O\ta flag\n"
      "    \tmultiline help string (default true)\n"
      "  -V list\n"
      "    \ta list of strings (default [a b])\n"
      "  -Z int\n"
      "    \tan int that defaults to zero\n"
      "  -each value\n"
      "    \tcalled per use\n"
      "  -maxT timeout\n"
      "    \tset timeout for dial\n"
      "  -q string\n"
      "    \tquoted default (default \"say \\\"hi\\\"\")\n"
      "  -u uint\n"
      "    \ta uint (default 7)\n"
      "  -wait duration\n"
      "    \thow long to wait (default 1m30s)\n";
  EXPECT_EQ(out->str(), want);

  out->clear();
  FlagSet unnamed("");
  unnamed.SetOutput(out);
  unnamed.Int("x", 1, "an `n` ");
  EXPECT_FALSE(unnamed.DefaultUsage());
  EXPECT_EQ(out->str(), "Usage:\n  -x n\n    \tan n  (default 1)\n");

  // Without a Usage function a failure prints the default usage.
  out->clear();
  FlagSet named("tool");
  named.SetOutput(out);
  named.Bool("v", false, "verbose");
  EXPECT_TRUE(named.Parse({"-x"}));
  EXPECT_EQ(out->str(), "flag provided but not defined: -x\nUsage of tool:\n  -v\tverbose\n");
}

TEST(FlagSetDeathTest, RedefinitionAndErrorHandling) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        FlagSet fs("myset");
        fs.Bool("x", false, "");
        fs.Int("x", 0, "");
      },
      "myset flag redefined: x");
  EXPECT_DEATH(
      {
        FlagSet fs("");
        fs.String("x", "", "");
        fs.String("x", "", "");
      },
      "flag redefined: x");
  EXPECT_DEATH({ FlagSet("s").Bool("-x", false, ""); }, "flag \"-x\" begins with -");
  EXPECT_DEATH({ FlagSet("s").Bool("a=b", false, ""); }, "flag \"a=b\" contains =");
  EXPECT_EXIT(
      {
        FlagSet fs("s", ErrorHandling::kExitOnError);
        fs.SetOutput(iox::Discard());
        (void)fs.Parse({"-h"});  // exits the process
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        FlagSet fs("s", ErrorHandling::kExitOnError);
        (void)fs.Parse({"-nope"});  // exits the process
      },
      testing::ExitedWithCode(2), "flag provided but not defined: -nope\nUsage of s:\n");
  EXPECT_DEATH(
      {
        FlagSet fs("s", ErrorHandling::kPanicOnError);
        (void)fs.Parse({"-nope"});  // aborts the process
      },
      "flag provided but not defined: -nope");
}

}  // namespace
}  // namespace vantor::flag
