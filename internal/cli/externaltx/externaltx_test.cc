#include "internal/cli/externaltx/externaltx.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/cli/leaf/play_fixture_test.h"
#include "internal/jsonx/parse.h"
#include "internal/textx/format.h"
#include "testsupport/fake_play.h"

namespace vantor::cli::externaltx {
namespace {

using leaf::kApps;
using testsupport::FakeGoogle;
using testsupport::RunResult;

const std::string kTransactions = kApps + "p/externalTransactions";

// Names another package and another id than the command line.
constexpr const char* kTransaction = R"({
  "packageName": "q", "externalTransactionId": "other",
  "originalPreTaxAmount": {"priceMicros": "9990000", "currency": "EUR"},
  "originalTaxAmount": {"priceMicros": "1900000", "currency": "EUR"},
  "transactionTime": "2025-01-15T10:00:00Z",
  "oneTimeTransaction": {"externalTransactionToken": "tok"},
  "userTaxAddress": {"regionCode": "DE"}
})";

std::vector<std::string> with(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

class ExternalTxTest : public leaf::PlayCommandTest {
 protected:
  ExternalTxTest() { env.WriteFile("tx.json", kTransaction); }

  RunResult Create(const std::string& id) {
    return Run({"external-transactions", "create", "--package", " p ", "--external-transaction-id", id, "--json",
                "@" + env.Path("tx.json")});
  }

  testsupport::FakePlay play{fake};
};

TEST_F(ExternalTxTest, CreateSendsThePackageAndIdOfTheCommandLine) {
  RunResult r = Create("tx1");
  ASSERT_EQ(r.code, 0) << r.err;
  auto reqs = APIRequests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Method, "POST");
  EXPECT_EQ(reqs[0].Path, kTransactions);
  EXPECT_EQ(reqs[0].RawQuery, "alt=json&externalTransactionId=tx1&prettyPrint=false");
  auto body = jsonx::Parse(reqs[0].Body);
  ASSERT_TRUE(body.ok()) << reqs[0].Body;
  EXPECT_EQ(body->Get("packageName").string_value(), "p");
  EXPECT_EQ(body->Get("externalTransactionId").string_value(), "tx1");
  EXPECT_EQ(body->Get("userTaxAddress").Get("regionCode").string_value(), "DE");
  // The transaction the API answered.
  auto printed = jsonx::Parse(r.out);
  ASSERT_TRUE(printed.ok()) << r.out;
  EXPECT_EQ(printed->Get("transactionState").string_value(), "TRANSACTION_REPORTED");
  EXPECT_EQ(printed->Get("externalTransactionId").string_value(), "tx1");
}

TEST_F(ExternalTxTest, GetAndRefundAddressTheTransactionBySegments) {
  ASSERT_EQ(Create("a/b").code, 0);
  fake.ClearRequests();
  RunResult got = Run({"external-transactions", "get", "--package", "p", "--external-transaction-id", "a/b"});
  ASSERT_EQ(got.code, 0) << got.err;
  ASSERT_EQ(APIRequests().size(), 1u);
  EXPECT_EQ(APIRequests()[0].Path, kTransactions + "/a%2Fb");

  fake.ClearRequests();
  RunResult refund = Run({"external-transactions", "refund", "--package", "p", "--external-transaction-id", "a/b",
                          "--confirm", "--json", R"({"refundTime":"2025-01-20T10:00:00Z","fullRefund":{}})"});
  ASSERT_EQ(refund.code, 0) << refund.err;
  auto reqs = APIRequests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Path, kTransactions + "/a%2Fb:refund");
  EXPECT_EQ(textx::TrimSpace(reqs[0].Body), R"({"fullRefund":{},"refundTime":"2025-01-20T10:00:00Z"})");
  auto printed = jsonx::Parse(refund.out);
  ASSERT_TRUE(printed.ok()) << refund.out;
  EXPECT_EQ(printed->Get("transactionState").string_value(), "TRANSACTION_CANCELED");

  // An unknown id: the API's 404, unwrapped.
  RunResult missing = Run({"external-transactions", "get", "--package", "p", "--external-transaction-id", "x?y"});
  EXPECT_EQ(missing.code, 4);
  EXPECT_TRUE(textx::HasPrefix(missing.err, "Error: googleapi: Error 404: External transaction not found: x?y."))
      << missing.err;
  EXPECT_EQ(APIRequests().back().Path, kTransactions + "/x%3Fy");
}

TEST_F(ExternalTxTest, RefusalsInTheirOrder) {
  env.WriteConfig("{not json");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"get", "--external-transaction-id", "  "}, "Error: --external-transaction-id is required\n"},
      {{"create", "--external-transaction-id", "t"}, "Error: --json is required\n"},
      {{"refund", "--external-transaction-id", "t", "--json", "{bad"}, "Error: --confirm is required\n"},
      {{"refund", "--external-transaction-id", "t", "--confirm"}, "Error: --json is required\n"},
  };
  for (const Case& tc : cases) {
    RunResult r = Run(with({"external-transactions"}, tc.args));
    EXPECT_EQ(r.code, 1) << tc.err;
    EXPECT_EQ(r.err, tc.err);
  }

  // The body is read after the configuration and the package.
  env.WriteConfig("{}");
  RunResult no_package =
      Run({"external-transactions", "create", "--external-transaction-id", "t", "--json", "{bad", "--package", " "});
  EXPECT_EQ(no_package.err, "Error: --package is required\n");
  RunResult undeclared = Run({"external-transactions", "create", "--package", "p", "--external-transaction-id", "t",
                              "--json", R"({"foo":1})"});
  EXPECT_EQ(undeclared.code, 1);
  EXPECT_EQ(undeclared.err, "Error: invalid JSON: json: unknown field \"foo\"\n");
  EXPECT_TRUE(fake.Requests().empty());
}

TEST_F(ExternalTxTest, DryRunAnswersWritesLocally) {
  RunResult r = Run({"--dry-run", "external-transactions", "create", "--package", "p", "--external-transaction-id",
                     "tx1", "--json", "@" + env.Path("tx.json")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{}\n");
  EXPECT_TRUE(textx::HasPrefix(r.err, "[DRY RUN] POST " + fake.URL(kTransactions))) << r.err;
  EXPECT_TRUE(APIRequests().empty());
}

}  // namespace
}  // namespace vantor::cli::externaltx
