#include "cmd/root_usage.h"

#include <set>
#include <unordered_map>

#include "internal/corvane/mode.h"
#include "internal/textx/format.h"
#include "internal/textx/tabwriter.h"

namespace vantor::cmd {

const std::vector<commandGroup>& rootCommandGroups() {
  static const std::vector<commandGroup> groups = {
      {"GETTING STARTED", {"auth", "init", "docs"}},
      {"APP MANAGEMENT", {"apps", "listings", "images", "details", "data-safety", "availability", "device-tiers"}},
      {"RELEASES & TRACKS",
       {"edits", "bundles", "apks", "tracks", "release", "promote", "rollout", "sync", "validate", "deobfuscation",
        "expansion", "generated-apks", "system-apks"}},
      {"TESTING", {"testers", "internal-sharing"}},
      {"VITALS & REVIEWS", {"status", "vitals", "reviews"}},
      {"MONETIZATION",
       {"iap", "subscriptions", "baseplans", "offers", "onetimeproducts", "purchase-options", "otp-offers", "pricing",
        "orders", "purchases", "external-transactions"}},
      {"ACCOUNT & ACCESS", {"users", "grants"}},
      {"AUTOMATION", {"notify", "migrate", "release-notes", "reports", "recovery"}},
      {"UTILITIES", {"version", "update", "completion", "docs"}},
  };
  return groups;
}

std::vector<commandGroup> corvaneRootCommandGroups() {
  std::vector<commandGroup> groups = rootCommandGroups();
  for (auto& g : groups) {
    if (g.title == "GETTING STARTED") g.commands.insert(g.commands.begin(), {"accounts", "app"});
  }
  return groups;
}

std::string RootUsageFunc(const cli::command::Command& c) {
  std::string out = "USAGE\n  " + c.ShortUsage + "\n\n";
  if (!c.ShortHelp.empty()) out += c.ShortHelp + "\n\n";
  std::unordered_map<std::string, const cli::command::Command*> by_name;
  for (const auto& s : c.Subcommands) by_name.emplace(s->Name, s.get());
  std::vector<commandGroup> relay_groups;
  const std::vector<commandGroup>* groups = &rootCommandGroups();
  if (corvane::Enabled()) {
    relay_groups = corvaneRootCommandGroups();
    groups = &relay_groups;
  }
  std::set<std::string> shown;
  for (const auto& g : *groups) {
    textx::TabWriter tw(2, 0, 2, ' ');
    bool any = false;
    for (const auto& word : g.commands) {
      auto it = by_name.find(word);
      if (it == by_name.end() || cli::command::IsHidden(*it->second)) continue;
      shown.insert(word);
      tw.Write("  " + word + "\t" + it->second->ShortHelp + "\n");
      any = true;
    }
    if (!any) continue;
    out += g.title + "\n" + tw.Flush() + "\n";
  }
  textx::TabWriter extra(2, 0, 2, ' ');
  bool any_extra = false;
  for (const auto& s : c.Subcommands) {
    if (shown.count(s->Name) || cli::command::IsHidden(*s)) continue;
    extra.Write("  " + s->Name + "\t" + s->ShortHelp + "\n");
    any_extra = true;
  }
  if (any_extra) out += "ADDITIONAL COMMANDS\n" + extra.Flush() + "\n";
  if (c.FlagSet) {
    out += "GLOBAL FLAGS (before the command)\n";
    textx::TabWriter tw(2, 0, 2, ' ');
    c.FlagSet->VisitAll([&](const flag::Flag& f) { tw.Write("  --" + f.name + "\t" + f.usage + "\n"); });
    out += tw.Flush() + "\n";
  }
  return out;
}

}  // namespace vantor::cmd
