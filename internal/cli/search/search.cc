#include "internal/cli/search/search.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "internal/capability/capability.h"
#include "internal/cli/shared/leaf_command.h"
#include "internal/cli/shared/output.h"
#include "internal/cli/shared/output_validation.h"
#include "internal/errkind/errors.h"
#include "internal/output/output.h"
#include "internal/textx/format.h"
#include "internal/textx/unicode.h"
#include "internal/textx/utf8.h"

namespace vantor::cli::search {
namespace {

// The tokens of one field of one command: a sorted set, so that both the exact test and the
// prefix test are a binary search.
class tokenSet {
 public:
  // Adds the tokens of a text.
  void merge(std::string_view text) { mergeTokens(tokens(text)); }
  void mergeTokens(std::vector<std::string> more) {
    items_.insert(items_.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    std::sort(items_.begin(), items_.end());
    items_.erase(std::unique(items_.begin(), items_.end()), items_.end());
  }
  bool has(std::string_view token) const { return std::binary_search(items_.begin(), items_.end(), token); }
  // Some member begins with the token (a member equal to it included). The members that
  // begin with it follow it directly in byte order.
  bool hasPrefix(std::string_view token) const {
    auto it = std::lower_bound(items_.begin(), items_.end(), token);
    return it != items_.end() && textx::HasPrefix(*it, token);
  }

 private:
  std::vector<std::string> items_;
};

struct document {
  std::string command;
  std::string summary;
  std::string usage;
  std::vector<std::string> examples;
  int64_t depth = 0;
  tokenSet path, summaryT, help, flags, canonical;
  std::vector<std::string> phrases;
};

// The lower case of every character (full Unicode case mapping): invalid UTF-8 bytes become
// U+FFFD.
std::string lowerText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const textx::DecodedRune d = textx::DecodeRune(text.substr(i));
    i += d.size;
    if (d.rune < 0x80) {
      out.push_back(static_cast<char>(d.rune >= 'A' && d.rune <= 'Z' ? d.rune + ('a' - 'A') : d.rune));
    } else {
      textx::AppendRune(out, textx::ToLowerRune(d.rune));
    }
  }
  return out;
}

// The words of the text split at runs of Unicode white space, joined by single blanks.
std::string collapseSpace(std::string_view text) {
  std::string out;
  bool pending_blank = false;
  for (size_t i = 0; i < text.size();) {
    const textx::DecodedRune d = textx::DecodeRune(text.substr(i));
    if (!d.invalid && textx::IsSpaceRune(d.rune)) {
      pending_blank = !out.empty();
    } else {
      if (pending_blank) out.push_back(' ');
      pending_blank = false;
      out.append(text.substr(i, d.size));
    }
    i += d.size;
  }
  return out;
}

void collectDocument(std::vector<document>& docs, const command::CommandPtr& c,
                     const std::vector<std::string>& parents) {
  if (!c || command::IsHidden(*c)) return;
  std::vector<std::string> words = parents;
  words.push_back(c->Name);
  const std::string below = textx::Join(words, " ");
  document d;
  d.command = "vantor " + below;
  d.depth = static_cast<int64_t>(words.size());
  d.summary = textx::TrimSpace(c->ShortHelp);
  d.usage = textx::TrimSpace(c->ShortUsage);
  if (d.usage.empty()) d.usage = d.command;
  const std::string long_help = textx::TrimSpace(c->LongHelp);
  d.examples = examples(long_help);
  d.path.merge(below);
  d.summaryT.merge(c->ShortHelp + " " + d.usage);
  d.help.merge(long_help);
  if (c->FlagSet) {
    std::vector<std::string> entries;
    c->FlagSet->VisitAll([&](const flag::Flag& f) { entries.push_back(f.name + " " + f.usage); });
    d.flags.merge(textx::Join(entries, " "));
  }
  docs.push_back(std::move(d));
  for (const auto& sub : c->Subcommands) collectDocument(docs, sub, words);
}

void collectDocuments(std::vector<document>& docs, const std::vector<command::CommandPtr>& commands) {
  for (const auto& c : commands) collectDocument(docs, c, {});
}

// Merges the capability table into the documents whose command path is a capability's
// command: the capability's words become capability tokens and its intent a phrase of the
// intent bonus. Without the table the documents stay as they are.
void enrichWithCapabilities(std::vector<document>& docs) {
  auto caps = capability::List("", "", "");
  if (!caps.ok()) return;
  std::unordered_map<std::string, std::vector<document*>> by_command;
  for (auto& d : docs) by_command[lowerText(d.command)].push_back(&d);
  for (const auto& cap : *caps) {
    const std::string command = lowerText(textx::TrimSpace(cap.Command));
    if (command.empty()) continue;
    auto it = by_command.find(command);
    if (it == by_command.end()) continue;
    const std::vector<std::string> words =
        tokens(textx::Join({cap.ID, cap.Intent, cap.Provider, cap.APIResource, cap.Notes, cap.NextAction}, " "));
    for (document* d : it->second) {
      d->canonical.mergeTokens(words);
      d->phrases.push_back(lowerText(cap.Intent));
    }
  }
}

struct scored {
  Result result;
  int64_t depth = 0;
};

// The score of a document and the labels of what matched; 0 when some query token matches
// nothing in it.
int64_t score(const document& d, const std::vector<std::string>& query_tokens, const std::string& normalized,
              std::vector<std::string>* matched) {
  if (query_tokens.empty()) return 0;
  struct field {
    const tokenSet& set;
    int64_t weight;
    const char* label;
  };
  const field fields[] = {{d.path, 120, "command"},
                          {d.canonical, 100, "capability"},
                          {d.summaryT, 70, "summary"},
                          {d.flags, 50, "flag"},
                          {d.help, 30, "help/example"}};
  int64_t total = 0;
  std::vector<std::string> labels;
  for (const std::string& token : query_tokens) {
    int64_t best = 0;
    std::string label;
    for (const field& f : fields) {
      if (f.set.has(token)) {
        if (f.weight > best) {
          best = f.weight;
          label = f.label;
        }
      } else if (token.size() >= 3 && f.weight / 2 > best && f.set.hasPrefix(token)) {
        best = f.weight / 2;
        label = std::string(f.label) + "-prefix";
      }
    }
    if (best == 0) return 0;
    total += best;
    labels.push_back(std::move(label));
  }
  if (!normalized.empty() && std::any_of(d.phrases.begin(), d.phrases.end(), [&](const std::string& p) {
        return p.find(normalized) != std::string::npos;
      })) {
    labels.push_back("canonical-intent");
    total += 250;
  }
  std::sort(labels.begin(), labels.end());
  labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
  *matched = std::move(labels);
  return total;
}

void registerTable() {
  static std::once_flag once;
  std::call_once(once, [] {
    output::RegisterType<Response>({"SCORE", "COMMAND", "SUMMARY", "MATCHED"}, [](const Response& r) {
      output::Rows rows;
      rows.reserve(r.Results.size());
      for (const Result& x : r.Results)
        rows.push_back({std::to_string(x.Score), x.Command, x.Summary, textx::Join(x.Matched, ", ")});
      return rows;
    });
  });
}

}  // namespace

std::vector<std::string> tokens(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  for (size_t i = 0; i < text.size();) {
    const textx::DecodedRune d = textx::DecodeRune(text.substr(i));
    i += d.size;
    const uint32_t r = d.invalid ? 0xFFFD : textx::ToLowerRune(d.rune);
    if (textx::IsLetterRune(r) || textx::IsDigitRune(r)) {
      textx::AppendRune(current, r);
    } else if (!current.empty()) {
      out.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

std::vector<std::string> examples(std::string_view long_help) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= long_help.size()) {
    size_t end = long_help.find('\n', start);
    if (end == std::string_view::npos) end = long_help.size();
    std::string line = textx::TrimSpace(long_help.substr(start, end - start));
    if (textx::HasPrefix(line, "vantor ")) out.push_back(std::move(line));
    start = end + 1;
  }
  return out;
}

Response Commands(const std::vector<command::CommandPtr>& commands, std::string_view query, int64_t limit) {
  Response resp;
  resp.Query = collapseSpace(lowerText(query));
  std::vector<document> docs;
  collectDocuments(docs, commands);
  enrichWithCapabilities(docs);
  const std::vector<std::string> query_tokens = tokens(resp.Query);

  std::vector<scored> hits;
  for (const document& d : docs) {
    std::vector<std::string> matched;
    const int64_t s = score(d, query_tokens, resp.Query, &matched);
    if (s <= 0) continue;
    hits.push_back({Result{d.command, d.summary, d.usage, s, std::move(matched), d.examples}, d.depth});
  }
  std::sort(hits.begin(), hits.end(), [](const scored& a, const scored& b) {
    if (a.result.Score != b.result.Score) return a.result.Score > b.result.Score;
    if (a.depth != b.depth) return a.depth > b.depth;
    return a.result.Command < b.result.Command;
  });
  if (limit < 1) limit = 10;
  if (hits.size() > static_cast<size_t>(limit)) hits.resize(static_cast<size_t>(limit));
  resp.Results.reserve(hits.size());
  for (auto& h : hits) resp.Results.push_back(std::move(h.result));
  resp.Count = static_cast<int64_t>(resp.Results.size());
  return resp;
}

jsonx::Value ToJSON(const Result& r) {
  jsonx::Value v = jsonx::Value::EmptyObject();
  v.AppendMember("command", r.Command).AppendMember("summary", r.Summary);
  if (!r.Usage.empty()) v.AppendMember("usage", r.Usage);
  v.AppendMember("score", r.Score).AppendMember("matched", jsonx::ArrayOf(r.Matched));
  if (!r.Examples.empty()) v.AppendMember("examples", jsonx::ArrayOf(r.Examples));
  return v;
}

jsonx::Value ToJSON(const Response& r) {
  return jsonx::Value::EmptyObject()
      .AppendMember("query", r.Query)
      .AppendMember("count", r.Count)
      .AppendMember("results", jsonx::ArrayOf(r.Results, [](const Result& x) { return ToJSON(x); }));
}

command::CommandPtr SearchCommand(AllFunc all) {
  registerTable();
  auto c = shared::NewLeafCommand("search", "search", "vantor search [flags] <query>",
                                  "",  // short help: the catalog entry's summary
                                  "Search the complete vantor command surface locally and deterministically.\n"
                                  "\n"
                                  "The index contains command paths, summaries, usages, examples, flags, official\n"
                                  "API resources, and policy-aware capability intents. Search never authenticates,\n"
                                  "contacts Google, reads credentials, or changes an account.\n"
                                  "\n"
                                  "Examples:\n"
                                  "  vantor search \"initial app record\"\n"
                                  "  vantor search \"staged rollout fraction\"\n"
                                  "  vantor search --limit 5 \"reply to reviews\"\n"
                                  "  vantor search --output table \"upload bundle\"");
  int64_t* limit = c->FlagSet->Int("limit", 10, "Maximum number of results");
  shared::OutputFlags out = shared::BindOutputFlags(*c->FlagSet);
  c->Exec = [=](const ctx::Context& cx, const std::vector<std::string>& args) -> errs::Error {
    const std::string query = textx::Join(args, " ");
    if (textx::TrimSpace(query).empty()) return errkind::UsageError("search query is required");
    if (*limit <= 0) return errkind::UsageError("--limit must be greater than 0");
    if (!all) return errs::New("search command catalog is unavailable");
    if (auto err = shared::ValidateOutputFlags(out.Format(), out.IsPretty(), {})) return err;
    const Response resp = Commands(all(), query, *limit);
    return shared::PrintOutputContext(cx, resp, out.Format(), out.IsPretty());
  };
  return c;
}

}  // namespace vantor::cli::search
