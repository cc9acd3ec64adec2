#include "internal/cli/appsigning/receipt.h"

#include "internal/config/resolve.h"
#include "internal/jsonx/decode.h"
#include "internal/jsonx/encode.h"

namespace vantor::cli::appsigning {

namespace {

// Answer statuses that prove the request was refused and had no effect.
bool definitiveStatus(int code) {
  switch (code) {
    case 400:
    case 401:
    case 403:
    case 404:
    case 405:
    case 412:
    case 413:
    case 414:
    case 415:
    case 422: return true;
    default: return false;
  }
}

template <class Response>
errs::Result<jsonx::Value> answerJSON(errs::Result<Response> answer) {
  if (!answer.ok()) return answer.error();
  return appsigningclient::ToJSON(*answer);
}

// The receipt's new outcome written over the reservation; a failed write joins the failure.
errs::Error recordFailure(runctx::Filesystem& fs, const std::string& path, signingReceipt* receipt,
                          std::string_view status, std::string message, const errs::Error& cause, errs::Error result) {
  receipt->Status = status;
  receipt->ErrorMessage = std::move(message);
  if (auto werr = writeSigningReceipt(fs, path, receipt)) return errs::Join({cause, werr});
  return result;
}

}  // namespace

errs::Result<jsonx::Value> ToJSON(const signingReceipt& receipt) {
  jsonx::Value v = jsonx::Value::EmptyObject();
  v.AppendMember("version", receipt.Version);
  v.AppendMember("provider", receipt.Provider);
  v.AppendMember("planHash", receipt.PlanHash);
  v.AppendMember("operation", receipt.Operation);
  v.AppendMember("package", receipt.Package);
  v.AppendMember("status", receipt.Status);
  if (!receipt.StartedAt.empty()) v.AppendMember("startedAt", receipt.StartedAt);
  if (!receipt.CompletedAt.empty()) v.AppendMember("completedAt", receipt.CompletedAt);
  if (!receipt.Response.empty()) {
    auto raw = signingRawMember(receipt.Response);
    if (!raw.ok()) return raw.error();
    v.AppendMember("response", std::move(raw).value());
  }
  if (!receipt.ErrorMessage.empty()) v.AppendMember("error", receipt.ErrorMessage);
  v.AppendMember("receiptHash", receipt.ReceiptHash);
  return v;
}

errs::Result<signingReceipt> applySigningPlan(const ctx::Context& c, const std::string& plan_path,
                                              const std::string& receipt_path, std::string_view confirmation) {
  auto fs = runctx::FilesystemFrom(c);
  auto plan = readSigningPlan(*fs, plan_path);
  if (!plan.ok()) return plan.error();
  if (confirmation != plan->PlanHash) {
    return errs::Errorf("--confirm-plan must exactly match plan ID %s", plan->PlanHash);
  }

  auto existing = readSigningReceipt(*fs, receipt_path, *plan);
  if (!existing.ok()) return existing.error();
  if (existing->has_value()) {
    const signingReceipt& stored = **existing;
    if (stored.Status == kStatusComplete) return stored;
    if (stored.Status == kStatusRejected) {
      return errs::New("app-signing receipt is rejected; inspect it and create a new plan before retrying");
    }
    if (stored.Status == kStatusAmbiguous || stored.Status == kStatusInProgress) {
      return errs::Errorf(
          "app-signing receipt is %s and must not be replayed automatically; reconcile the operation manually",
          stored.Status);
    }
    return errs::Errorf("app-signing receipt has unsupported status %q", stored.Status);
  }

  auto expires = timex::ParseRFC3339(plan->ExpiresAt);
  if (!expires.ok()) return errs::Errorf("app-signing plan has invalid expiry: %w", expires.error());
  if (!runctx::Now(c).Before(*expires)) return errs::Errorf("app-signing plan expired at %s", plan->ExpiresAt);

  if (runctx::IsDryRun(c)) {
    signingReceipt planned = newSigningReceipt(c, *plan, kStatusPlanned);
    if (auto err = sealSigningReceipt(&planned)) return err;
    return planned;
  }

  signingReceipt receipt = newSigningReceipt(c, *plan, kStatusInProgress);
  if (auto err = createSigningReceiptExclusive(*fs, receipt_path, &receipt)) return err;

  // From here on the reservation exists: every outcome is recorded in it.
  auto svc = appsigningclient::NewService(c);
  if (!svc.ok()) {
    return recordFailure(*fs, receipt_path, &receipt, kStatusRejected,
                         "pre-submit service setup failed: " + svc.error().Message(), svc.error(),
                         errs::Errorf("create app-signing service before submission: %w", svc.error()));
  }
  auto answer = executeSigningPlan(c, **svc, *plan);
  if (!answer.ok()) {
    const std::string_view status =
        isDefinitiveAppSigningRejection(answer.error()) ? kStatusRejected : kStatusAmbiguous;
    return recordFailure(
        *fs, receipt_path, &receipt, status, answer.error().Message(), answer.error(),
        errs::Errorf("app-signing apply is %s and must not be replayed automatically: %w", status, answer.error()));
  }
  receipt.Status = kStatusComplete;
  receipt.CompletedAt = runctx::Now(c).UTC().FormatRFC3339();
  receipt.Response = jsonx::Marshal(*answer);
  if (auto err = writeSigningReceipt(*fs, receipt_path, &receipt)) return err;
  return receipt;
}

errs::Result<jsonx::Value> executeSigningPlan(const ctx::Context& c, const appsigningclient::Service& svc,
                                              const signingPlan& plan) {
  auto [call_ctx, cancel] = config::ContextWithTimeout(c, svc.Cfg.get());
  errs::Result<jsonx::Value> answer = jsonx::Value();
  if (plan.Operation == kOperationRotateKey) {
    appsigningclient::RotateAppSigningKeyRequest req;
    if (auto err = decodePlanRequest(plan, &req)) {
      answer = err;
    } else {
      answer = answerJSON(svc.API.RotateAppSigningKey(call_ctx, plan.Package, req));
    }
  } else {
    appsigningclient::EnrollAppRequest req;
    if (auto err = decodePlanRequest(plan, &req)) {
      answer = err;
    } else {
      answer = answerJSON(svc.API.EnrollApp(call_ctx, plan.Package, req));
    }
  }
  cancel();
  return answer;
}

bool isDefinitiveAppSigningRejection(const errs::Error& err) {
  const auto* status = errs::As<appsigningclient::HTTPStatusError>(err);
  return status != nullptr && definitiveStatus(status->StatusCode);
}

signingReceipt newSigningReceipt(const ctx::Context& c, const signingPlan& plan, std::string_view status) {
  signingReceipt receipt;
  receipt.Version = kSigningContractVersion;
  receipt.Provider = plan.Provider;
  receipt.PlanHash = plan.PlanHash;
  receipt.Operation = plan.Operation;
  receipt.Package = plan.Package;
  receipt.Status = status;
  receipt.StartedAt = runctx::Now(c).UTC().FormatRFC3339();
  return receipt;
}

errs::Result<std::optional<signingReceipt>> readSigningReceipt(runctx::Filesystem& fs, const std::string& path,
                                                               const signingPlan& plan) {
  auto data = fs.ReadFile(path);
  if (!data.ok()) {
    if (errs::Is(data.error(), errs::ErrNotExist)) return std::optional<signingReceipt>();
    return errs::Errorf("read app-signing receipt: %w", data.error());
  }
  signingReceipt receipt;
  jsonx::Value response;
  auto err = jsonx::UnmarshalRecord(*data, jsonx::DecodePolicy::kLenient, "appsigning.signingReceipt",
                                    [&](jsonx::ObjectReader& r) {
                                      r.Read("version", &receipt.Version)
                                          .Read("provider", &receipt.Provider)
                                          .Read("planHash", &receipt.PlanHash)
                                          .Read("operation", &receipt.Operation)
                                          .Read("package", &receipt.Package)
                                          .Read("status", &receipt.Status)
                                          .Read("startedAt", &receipt.StartedAt)
                                          .Read("completedAt", &receipt.CompletedAt)
                                          .ReadRaw("response", &response)
                                          .Read("error", &receipt.ErrorMessage)
                                          .Read("receiptHash", &receipt.ReceiptHash);
                                    });
  if (err) return errs::Errorf("decode app-signing receipt: %w", err);
  receipt.Response = response.raw_text();
  if (receipt.Version != kSigningContractVersion || receipt.Provider != plan.Provider ||
      receipt.PlanHash != plan.PlanHash || receipt.Operation != plan.Operation || receipt.Package != plan.Package) {
    return errs::Errorf("app-signing receipt does not belong to plan %s", plan.PlanHash);
  }
  auto hash = signingReceiptHash(receipt);
  if (!hash.ok()) return hash.error();
  if (*hash != receipt.ReceiptHash) return errs::New("app-signing receipt hash mismatch");
  return std::optional<signingReceipt>(std::move(receipt));
}

errs::Error writeSigningReceipt(runctx::Filesystem& fs, const std::string& path, signingReceipt* receipt) {
  if (auto err = sealSigningReceipt(receipt)) return err;
  auto data = signingFileEncoding(ToJSON(*receipt));
  if (!data.ok()) return errs::Errorf("encode app-signing receipt: %w", data.error());
  if (auto err = fs.AtomicWriteFile(path, *data, kSigningFileMode, kSigningDirMode)) {
    return errs::Errorf("write app-signing receipt: %w", err);
  }
  return {};
}

errs::Error createSigningReceiptExclusive(runctx::Filesystem& fs, const std::string& path, signingReceipt* receipt) {
  if (auto err = sealSigningReceipt(receipt)) return err;
  auto data = signingFileEncoding(ToJSON(*receipt));
  if (!data.ok()) return errs::Errorf("encode app-signing reservation receipt: %w", data.error());
  if (auto err = fs.CreateExclusiveFile(path, *data, kSigningFileMode, kSigningDirMode)) {
    if (errs::Is(err, errs::ErrExist)) {
      return errs::Errorf("app-signing operation is already reserved by another process; inspect receipt %s", path);
    }
    return errs::Errorf("reserve app-signing operation: %w", err);
  }
  return {};
}

errs::Result<std::string> signingReceiptHash(const signingReceipt& receipt) {
  signingReceipt unsealed = receipt;
  unsealed.ReceiptHash.clear();
  return hashSigningValue(ToJSON(unsealed));
}

errs::Error sealSigningReceipt(signingReceipt* receipt) {
  auto hash = signingReceiptHash(*receipt);
  if (!hash.ok()) return hash.error();
  receipt->ReceiptHash = std::move(hash).value();
  return {};
}

}  // namespace vantor::cli::appsigning
