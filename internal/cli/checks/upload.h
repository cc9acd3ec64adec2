// The pieces of `checks upload` (and `checks analyze`) that have rules of their own: the
// flag checks, the media type, the wait for the analysis and the severity gate.
#pragma once

#include <string>
#include <string_view>

#include "internal/checksclient/service.h"
#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/jsonx/value.h"
#include "internal/timex/time.h"

namespace vantor::cli::checks {

// "--binary-type must be one of ANDROID_APK, ANDROID_AAB, IOS_IPA" unless the trimmed value
// is one of those, the API's APP_BINARY_FILE_TYPE_UNSPECIFIED or empty (letter case counts).
errs::Error validateAppBinaryFileType(std::string_view value);

// "--severity-threshold must be one of PRIORITY, POTENTIAL, OPPORTUNITY" unless the value,
// trimmed and upper-cased, is empty or a severity.
errs::Error validateSeverityThreshold(std::string_view value);

// The content type of the binary by the extension of its last path element, in any letter
// case: ".apk" is "application/vnd.android.package-archive", anything else
// "application/octet-stream".
std::string mediaTypeForPath(std::string_view path);

// Waits for the analysis operation that the upload returned and gives its report. While the
// operation is not done: "Analyzing... (operation: <name>)" on the error stream, a wait of
// 5, 10, 20, then 30 s (never past the deadline of now + wait_timeout, on the context's
// clock; the context's end stops it with its failure), then a fresh get of the operation
// under the request time limit ("poll Checks analysis operation"). A done operation is
// judged before the deadline: "operation failed: <message>" when it carries an error,
// "operation completed without a report response" when it has no response. At the deadline:
// "timed out waiting for Checks analysis after <wait_timeout>".
errs::Result<jsonx::Value> pollOperation(const ctx::Context& c, const checksclient::Service& svc,
                                         const jsonx::Value& operation, timex::Duration wait_timeout);

// No failure for a done operation without an error; otherwise "operation response was empty"
// (no operation), "operation failed: %s" (it carries an error, whatever its done flag) or
// "operation is still running".
errs::Error requireOperationDone(const jsonx::Value& operation);

// The Report in the operation's response, decoded leniently (members a Report does not
// declare, such as "@type", dropped); null when there is no response. A response that is no
// Report fails with "decode operation response as report: %w".
errs::Result<jsonx::Value> reportFromOperation(const jsonx::Value& operation);

// Whether the report holds a check whose state is exactly "FAILED" and whose severity,
// upper-cased, ranks at least as high as the threshold (trimmed, upper-cased). An empty or
// unknown threshold never trips.
bool reportExceedsThreshold(const jsonx::Value& report, std::string_view threshold);

}  // namespace vantor::cli::checks
