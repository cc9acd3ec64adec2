#include "internal/workflow/secrets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vantor::workflow {
namespace {

using ::testing::ElementsAre;

TEST(SecretNames, WhatTheNameSays) {
  for (const char* name : {"GITHUB_TOKEN", "gh_token", "CLIENT_SECRET", "DB_PASSWORD", "SMTP_PASSWD", "GPG_PASSPHRASE",
                           "GOOGLE_APPLICATION_CREDENTIALS", "SSH_PRIVATE_KEY_B64", "AWS_ACCESS_KEY_ID",
                           "Stripe_Api_Key", "SIGNING_KEY", "gitlab_pat", "ANDROID_KEYSTORE_PASS", "store_pass",
                           "PLAY_SERVICE_ACCOUNT_JSON", "SLACK_WEBHOOK_URL", "KEYSTORE_BASE64", "RELEASE_KEYSTORE"}) {
    EXPECT_TRUE(IsSecretName(name)) << name;
  }
  for (const char* name : {"CI", "GITHUB_REF_NAME", "BUILD_NUMBER", "TRACK", "HOME", "KEY", "KEY_ID", "MONKEY",
                           "PATTERN", "COMPAT", "KEYSTORE_PATH", "PASS", "BYPASS", "CACHE_BYPASS", "PASSENGER",
                           "PASSED_TESTS", "COMPASS_URL", "KEYSTORE_DIR"}) {
    EXPECT_FALSE(IsSecretName(name)) << name;
  }
}

TEST(SecretNames, MaskedForms) {
  EXPECT_THAT(MaskedForms("abc"), ElementsAre());
  EXPECT_THAT(MaskedForms("abcd"), ElementsAre("abcd"));
  // What anyone could guess under a secret's name hides nothing; masking it would only replace
  // that text in every record.
  for (const char* guessable : {"", "1", "no", "  ab \n", "true", "FALSE", " True ", "null", "None"}) {
    EXPECT_THAT(MaskedForms(guessable), ElementsAre()) << guessable;
  }
  EXPECT_THAT(MaskedForms("truth"), ElementsAre("truth"));
  EXPECT_THAT(MaskedForms(" s3cr3t\t"), ElementsAre(" s3cr3t\t", "s3cr3t"));
  EXPECT_THAT(MaskedForms("-----BEGIN PRIVATE KEY-----\r\nMIIEvQIB\r\nab\r\n  QEFAASC  \n-----END PRIVATE KEY-----\n"),
              ElementsAre("-----BEGIN PRIVATE KEY-----\r\nMIIEvQIB\r\nab\r\n  QEFAASC  \n-----END PRIVATE KEY-----\n",
                          "MIIEvQIB", "QEFAASC"));
}

}  // namespace
}  // namespace vantor::workflow
