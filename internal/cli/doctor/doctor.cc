#include "internal/cli/doctor/doctor.h"

#include "internal/cli/shared/group.h"

namespace vantor::doctor {

command::CommandPtr DoctorCommand() {
  return shared::NewGroup("doctor", "vantor doctor <subcommand> [flags]", "Diagnose CLI setup, network, credentials, and configuration.", "", {});
}

}  // namespace vantor::doctor
