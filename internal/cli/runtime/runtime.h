// The Runtime carries, for one run, what the frame hands to commands from outside the
// arguments: the root flags, the audit sink, and optional replacements of the clock, the
// writers, standard input, the filesystem and the API client services.
#pragma once

#include <memory>
#include <optional>

#include "internal/audit/audit.h"
#include "internal/cli/shared/root_flags.h"
#include "internal/ctx/context.h"
#include "internal/flag/flag.h"
#include "internal/iox/writer.h"
#include "internal/runctx/context.h"
#include "internal/runctx/service_factory.h"
#include "internal/timex/time.h"

namespace vantor::cli::runtime {

class AuditSink {
 public:
  virtual ~AuditSink() = default;
  virtual bool Enabled() const = 0;
  virtual errs::Error Write(const vantor::audit::Entry& entry) = 0;
};

// Records runs in the audit log.
std::shared_ptr<AuditSink> ProductionAuditSink();

class Runtime {
 public:
  std::optional<shared::RootFlags> RootFlags;
  // Replacements of API client services, keyed by service type (see
  // internal/runctx/service_factory.h).
  runctx::ServiceFactories serviceFactories;
  std::shared_ptr<timex::Clock> clock;
  iox::WriterPtr stdout_writer;
  iox::WriterPtr stderr_writer;
  // Standard input of commands; unset: the process's own.
  std::shared_ptr<rootfs::Reader> stdin_reader;
  std::shared_ptr<runtime::AuditSink> auditSink;
  std::shared_ptr<runctx::Filesystem> filesystem;

  std::shared_ptr<runtime::AuditSink> GetAuditSink() const { return auditSink; }

  // Places the runtime's values into a context derived from c and applies the root flags
  // (environment exports, report-flag check, dry-run mark).
  errs::Result<ctx::Context> ApplyRootContext(const ctx::Context& c) const;
};

using RuntimePtr = std::shared_ptr<Runtime>;

// A runtime with the production audit sink; with a flag set, the root flags bound on it.
RuntimePtr NewRoot(flag::FlagSet* fs);
// A runtime with the production audit sink and nothing else.
RuntimePtr NewDetached();
// The given runtime, or a detached one.
RuntimePtr Ensure(RuntimePtr rt);

}  // namespace vantor::cli::runtime
