// Applying a sealed plan at most once. Before the irreversible request leaves, a receipt is
// created exclusively at the receipt path (the reservation, durable before any client exists);
// afterwards it is rewritten with the outcome. Every stored status is final for its path: a
// "complete" receipt makes a repeated apply an idempotent success, any other blocks it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/appsigningclient/service.h"
#include "internal/cli/appsigning/plan.h"
#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/jsonx/value.h"
#include "internal/runctx/context.h"

namespace vantor::cli::appsigning {

inline constexpr std::string_view kStatusPlanned = "planned";
inline constexpr std::string_view kStatusInProgress = "in-progress";
inline constexpr std::string_view kStatusComplete = "complete";
inline constexpr std::string_view kStatusRejected = "rejected";
inline constexpr std::string_view kStatusAmbiguous = "ambiguous";

// The receipt record and the content of a receipt file. Response is the API's answer as JSON
// text (empty: absent); ErrorMessage is the failure's full text.
struct signingReceipt {
  int Version = 0;
  std::string Provider;
  std::string PlanHash;
  std::string Operation;
  std::string Package;
  std::string Status;
  std::string StartedAt;
  std::string CompletedAt;
  std::string Response;
  std::string ErrorMessage;
  std::string ReceiptHash;
};

// The record as JSON, members in file order, empty optional members left out; fails when
// Response is not JSON.
errs::Result<jsonx::Value> ToJSON(const signingReceipt& receipt);

// Verifies the plan, checks the confirmation, and either returns the outcome an existing
// receipt records or reserves, sends the one request and records its outcome. Under the
// dry-run mark it stops after the checks with a sealed "planned" receipt.
errs::Result<signingReceipt> applySigningPlan(const ctx::Context& c, const std::string& plan_path,
                                              const std::string& receipt_path, std::string_view confirmation);

// Sends the plan's request through the service's client under the request time limit; the
// answer is the typed response as JSON.
errs::Result<jsonx::Value> executeSigningPlan(const ctx::Context& c, const appsigningclient::Service& svc,
                                              const signingPlan& plan);

// True when the failure carries an answer status that proves the request was refused.
bool isDefinitiveAppSigningRejection(const errs::Error& err);

// A receipt of the plan with the status, started now.
signingReceipt newSigningReceipt(const ctx::Context& c, const signingPlan& plan, std::string_view status);

// The receipt at path, verified to belong to the plan and to be intact; nullopt when the file
// (or a directory above it) does not exist.
errs::Result<std::optional<signingReceipt>> readSigningReceipt(runctx::Filesystem& fs, const std::string& path,
                                                               const signingPlan& plan);

// Seals the receipt and replaces the file with it.
errs::Error writeSigningReceipt(runctx::Filesystem& fs, const std::string& path, signingReceipt* receipt);

// Seals the receipt and creates the file with it only when no file is there (the
// reservation); losing to another process gives the "already reserved" failure.
errs::Error createSigningReceiptExclusive(runctx::Filesystem& fs, const std::string& path, signingReceipt* receipt);

// The digest of the receipt with an empty receiptHash; sealSigningReceipt stores it.
errs::Result<std::string> signingReceiptHash(const signingReceipt& receipt);
errs::Error sealSigningReceipt(signingReceipt* receipt);

}  // namespace vantor::cli::appsigning
