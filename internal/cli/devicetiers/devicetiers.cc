#include "internal/cli/devicetiers/devicetiers.h"

#include <string>
#include <utility>

#include "internal/apijson/apijson.h"
#include "internal/cli/leaf/leaf.h"
#include "internal/cli/shared/group.h"

namespace vantor::cli::devicetiers {

namespace {

constexpr const char* kCreateLongHelp = R"(Create a device tier configuration for asset delivery.

JSON format for RAM-based tiers:
{
  "deviceGroups": [
    {
      "name": "low_ram",
      "deviceSelectors": [
        {
          "deviceRam": {
            "minBytes": "0",
            "maxBytes": "2147483648"
          }
        }
      ]
    },
    {
      "name": "high_ram",
      "deviceSelectors": [
        {
          "deviceRam": {
            "minBytes": "2147483648"
          }
        }
      ]
    }
  ],
  "deviceTierSet": {
    "deviceTiers": [
      {
        "deviceGroupNames": ["low_ram"],
        "level": 0
      },
      {
        "deviceGroupNames": ["high_ram"],
        "level": 1
      }
    ]
  }
})";

// The API's own failures go out unchanged: the runner classifies them by HTTP status.
errs::Error callAndPrint(const ctx::Context& c, const leaf::Play& play, const leaf::Leaf& l, googleapi::Call call) {
  return leaf::CallAndPrint(c, play, l.Output, call.Path("packageName", play.Package));
}

}  // namespace

command::CommandPtr ListCommand() {
  auto [cmd, l] = leaf::NewLeaf({.Path = "device-tiers list",
                                 .ShortUsage = "vantor device-tiers list --package <name>",
                                 .ShortHelp = "List device tier configurations."});
  return leaf::Handle(cmd, l, [l = l](const ctx::Context& c) -> errs::Error {
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    // Only the first page: its next page token, if any, is printed with it.
    return callAndPrint(c, *play, l, googleapi::Call("androidpublisher.applications.deviceTierConfigs.list"));
  });
}

command::CommandPtr GetCommand() {
  auto [cmd, l] = leaf::NewLeaf({.Path = "device-tiers get",
                                 .ShortUsage = "vantor device-tiers get --package <name> --config-id <id>",
                                 .ShortHelp = "Get a device tier configuration."});
  int64_t* config_id = l.Flags->Int64("config-id", 0, "Device tier config ID");
  return leaf::Handle(cmd, l, [l = l, config_id](const ctx::Context& c) -> errs::Error {
    if (*config_id == 0) return errs::New("--config-id is required");
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    return callAndPrint(c, *play, l,
                        googleapi::Call("androidpublisher.applications.deviceTierConfigs.get")
                            .Path("deviceTierConfigId", std::to_string(*config_id)));
  });
}

command::CommandPtr CreateCommand() {
  auto [cmd, l] = leaf::NewLeaf({.Path = "device-tiers create",
                                 .ShortUsage = "vantor device-tiers create --package <name> --json <json>",
                                 .ShortHelp = "Create a device tier configuration.",
                                 .LongHelp = kCreateLongHelp});
  std::string* json = l.Flags->String("json", "", "DeviceTierConfig JSON (or @file)");
  bool* allow_unknown = l.Flags->Bool("allow-unknown-devices", false, "Allow unknown devices in tiers");
  return leaf::Handle(cmd, l, [l = l, json, allow_unknown](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired({leaf::Text("json", json)})) return err;
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    const apijson::Type type{.Name = "DeviceTierConfig"};
    auto config = leaf::LoadAPIJSONArg(*json, type);
    if (!config.ok()) return errs::Errorf("invalid JSON: %w", config.error());
    auto call =
        googleapi::Call("androidpublisher.applications.deviceTierConfigs.create").Body(apijson::Encode(*config, type));
    // Without the switch the parameter is not sent at all.
    if (*allow_unknown) call.Query("allowUnknownDevices", "true");
    return callAndPrint(c, *play, l, std::move(call));
  });
}

command::CommandPtr DeviceTiersCommand() {
  return shared::NewGroup({.Name = "device-tiers",
                           .ShortUsage = "vantor device-tiers <subcommand> [flags]",
                           .LongHelp = "Manage device tier configurations for Play Asset Delivery.\n\nDevice tiers "
                                       "allow you to customize asset delivery based on\ndevice characteristics like "
                                       "RAM, texture compression support,\nor device model.",
                           .Subcommands = {ListCommand(), GetCommand(), CreateCommand()}});
}

}  // namespace vantor::cli::devicetiers
