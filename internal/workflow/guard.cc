#include "internal/workflow/guard.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include "internal/textx/format.h"
#include "internal/workflow/secrets.h"
#include "internal/workflow/shellquote.h"
#include "internal/workflow/shellwords.h"
#include "internal/workflow/steering.h"

namespace vantor::workflow {

namespace {

// Whether a variable of this name steers the shell or the programs it starts. The shell's own
// variables and the steering families count whether the runner sets them or not. The shell and
// programs read those names as written, in capitals (the proxies of network tools in small
// letters too), so a name in other letters counts only when it is set.
bool steers(const std::string& name, bool set) {
  const std::string upper = textx::ToUpper(name);
  if (SteeredBy(name) == nullptr && !textx::HasSuffix(upper, "_SSH_COMMAND")) return false;
  if (set || name == upper || textx::HasPrefix(name, "BASH_FUNC_")) return true;
  static constexpr std::string_view kLowerProxies[] = {"http_proxy", "https_proxy", "all_proxy", "no_proxy",
                                                       "ftp_proxy"};
  return std::find(std::begin(kLowerProxies), std::end(kLowerProxies), name) != std::end(kLowerProxies);
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// The first name of a value, after blanks and the signs that may stand before an operand ("-",
// "+", "!", "~", "("), when what follows it lets a step reach the variable of that name through
// the value: nothing but blanks (indirection, a reference, read, printf -v, unquoted words), a
// subscript, or an operator of arithmetic, assignments included (declare, export, arithmetic).
// `followed` says which; nothing when the value does not begin so.
std::optional<std::string_view> reachingName(std::string_view value, std::string& followed) {
  size_t i = 0;
  while (i < value.size() &&
         (isBlank(value[i]) || std::string_view("-+!~(").find(value[i]) != std::string_view::npos)) {
    ++i;
  }
  if (i == value.size() || !isNameStart(value[i])) return std::nullopt;
  size_t end = i;
  while (end < value.size() && isNameByte(value[end])) ++end;
  const std::string_view name = value.substr(i, end - i);
  if (end < value.size() && value[end] == '[') {
    followed = "a subscript follows it";
    return name;
  }
  size_t k = end;
  while (k < value.size() && isBlank(value[k])) ++k;
  if (k == value.size()) {
    followed = "nothing but blanks follows it";
    return name;
  }
  const char c = value[k];
  const char next = k + 1 < value.size() ? value[k + 1] : '\0';
  // ":" only completes "?", and "!" and "~" stand before an operand, not after one: "PATH:
  // handle spaces" names nothing a step could reach.
  if (c == '=' && next != '=') {
    followed = "an assignment follows it";
    return name;
  }
  if (std::string_view("+-*/%<>=&|^?,").find(c) != std::string_view::npos || (c == '!' && next == '=')) {
    const bool assigns = next == '=' && std::string_view("+-*/%&|^").find(c) != std::string_view::npos;
    followed = assigns ? "an assignment follows it" : "an operator follows it";
    return name;
  }
  return std::nullopt;
}

// What arithmetic does to the name value[start, end) by what stands around it: sets it (an
// assignment, "+=", "<<=" and the like, "++" or "--" after it or before it, blanks allowed
// between) or reads an element of it (a subscript directly after it). Empty when none: "==",
// "<=", ">=" and "!=" compare. A "++" or "--" that follows an operand ("build -- PATH") belongs
// to that operand, unless it touches the name, which a split at the blank would leave alone.
std::string_view settingAround(std::string_view value, size_t start, size_t end) {
  if (end < value.size() && value[end] == '[') return "a subscript follows it";
  size_t k = end;
  while (k < value.size() && isBlank(value[k])) ++k;
  const std::string_view after = value.substr(k);
  if (textx::HasPrefix(after, "++") || textx::HasPrefix(after, "--")) return "++ or -- follows it";
  if (textx::HasPrefix(after, "<<=") || textx::HasPrefix(after, ">>=")) return "an assignment follows it";
  if (!after.empty() && after[0] == '=' && !textx::HasPrefix(after, "==")) return "an assignment follows it";
  if (after.size() >= 2 && after[1] == '=' && std::string_view("+-*/%&^|").find(after[0]) != std::string_view::npos) {
    return "an assignment follows it";
  }
  size_t j = start;
  while (j > 0 && isBlank(value[j - 1])) --j;
  if (j < 2 || value[j - 1] != value[j - 2] || (value[j - 1] != '+' && value[j - 1] != '-')) return {};
  if (j == start) return "++ or -- stands before it";
  size_t before = j - 2;
  while (before > 0 && isBlank(value[before - 1])) --before;
  const bool after_operand =
      before > 0 && (isNameByte(value[before - 1]) || value[before - 1] == ')' || value[before - 1] == ']');
  return after_operand ? std::string_view() : std::string_view("++ or -- stands before it");
}

// The first name of a value that names a variable for which `counts` holds and
// that arithmetic reading the value, or a part of it that a step splits off, would set or
// subscript (settingAround); `followed` says how. "x,PATH=0" sets PATH, "y,IFS+=1" IFS.
std::optional<std::string_view> settingName(std::string_view value, std::string& followed,
                                            const std::function<bool(const std::string&)>& counts) {
  for (size_t i = 0; i < value.size();) {
    if (!isNameByte(value[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < value.size() && isNameByte(value[end])) ++end;
    const std::string_view name = value.substr(i, end - i);
    if (isNameStart(value[i]) && counts(std::string(name))) {
      if (std::string_view how = settingAround(value, i, end); !how.empty()) {
        followed = how;
        return name;
      }
    }
    i = end;
  }
  return std::nullopt;
}

// The names of a text read as arithmetic, each once.
std::vector<std::string> distinctNames(std::string_view text) {
  std::vector<std::string> names = namesIn(text);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

ValueRefusal refusalOf(ValueRefusal::Kind kind, std::vector<std::string> chain) {
  ValueRefusal r;
  r.What = kind;
  r.Chain = std::move(chain);
  return r;
}

std::string joinChain(const std::vector<std::string>& chain) {
  std::string out;
  for (const std::string& name : chain) out += (out.empty() ? "" : " -> ") + name;
  return out;
}

// A subscript as a message shows it: quoted, at most 80 bytes of it.
std::string shownSubscript(std::string_view part) {
  constexpr size_t kMax = 80;
  if (part.size() <= kMax) return textx::Sprintf("%q", part);
  size_t cut = kMax;
  while (cut > 0 && (static_cast<unsigned char>(part[cut]) & 0xC0) == 0x80) --cut;
  return textx::Sprintf("%q", part.substr(0, cut)) + " (cut)";
}

}  // namespace

bool SubscriptReader::Feed(char c) {
  const size_t at = fed_++;
  // A byte of 0x80 or above is a letter in some locale (Latin-1 reads the two bytes of "\xC3\xB5"
  // as two), and starts a character whose next byte may be a "]" or a backslash in another
  // (GBK reads "\xAD]" as one): read as the least favourable locale reads it.
  const bool high = static_cast<unsigned char>(c) >= 0x80;
  const bool after_high = std::exchange(after_high_, high);
  if (depth_ == 0) {
    if (isNameByte(c) || high) {
      if (run_ == Run::kNone) {
        run_ = isNameStart(c) || high ? Run::kName : Run::kNumber;
        run_start_ = at;
      }
      return false;
    }
    if (c == '[' && run_ == Run::kName) {
      depth_ = 1;
      name_start_ = run_start_;
    }
    run_ = Run::kNone;
    return false;
  }
  const bool expansion = c == '$' || c == '`';
  // Where a "]" or a backslash after such a byte closes the subscript or hides what follows
  // depends on the locale: the subscript stays open to the end.
  if (after_high && (c == ']' || c == '\\')) unclosed_ = true;
  if (escaped_) {
    escaped_ = false;
    return expansion;
  }
  switch (quote_) {
    case Quote::kSingle:
      if (c == '\'') quote_ = Quote::kNone;
      return expansion;
    case Quote::kDouble:
      if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        quote_ = Quote::kNone;
      }
      return expansion;
    case Quote::kNone: break;
  }
  switch (c) {
    case '\\': escaped_ = true; break;
    case '\'': quote_ = Quote::kSingle; break;
    case '"': quote_ = Quote::kDouble; break;
    case '[': ++depth_; break;
    case ']':
      if (!unclosed_) --depth_;
      break;
    default: break;
  }
  return expansion;
}

std::string_view SubscriptWithExpansion(std::string_view value) {
  SubscriptReader reader;
  for (size_t i = 0; i < value.size(); ++i) {
    if (!reader.Feed(value[i])) continue;
    const size_t start = reader.NameStart();
    size_t end = i + 1;
    while (end < value.size() && reader.InSubscript()) reader.Feed(value[end++]);
    return value.substr(start, end - start);
  }
  return {};
}

bool holdsSecret(const std::string& name, const std::string& value, const std::vector<std::string>& secrets) {
  if (IsSecretName(name)) return true;
  return value.size() >= kMinMaskedBytes && std::find(secrets.begin(), secrets.end(), value) != secrets.end();
}

std::string ValueRefusal::Message() const {
  const std::string& first = Chain.front();
  const std::string& last = Chain.back();
  switch (What) {
    case Kind::kSecret:
      if (Exact) {
        return textx::Sprintf(
            "value of %s is the name of %s, a variable of the step's environment that holds a secret, which the "
            "step could read through it; give %s a value that names no such variable",
            first, last, first);
      }
      if (Chain.size() == 2) {
        return textx::Sprintf(
            "value of %s names %s, a variable of the step's environment that holds a secret, which indirection, a "
            "reference or shell arithmetic reading %s would read (an error of the arithmetic shows what it read); "
            "give %s a value that does not name it (write it in other letters), or leave %s out of the environment "
            "of the run",
            first, last, first, first, last);
      }
      return textx::Sprintf(
          "value of %s leads to %s (%s), a variable of the step's environment that holds a secret, which shell "
          "arithmetic reading %s would read (an error of the arithmetic shows what it read); give %s a value that "
          "names no variable, or leave %s out of the environment of the run",
          first, last, joinChain(Chain), first, first, last);
    case Kind::kSteering:
      if (Exact) {
        return textx::Sprintf(
            "value of %s is the name of %s, a variable that steers the shell or the programs it starts, which the "
            "step could read or replace through it; give %s a value that names no such variable",
            first, last, first);
      }
      if (Begins) {
        return textx::Sprintf(
            "value of %s begins with the name of %s, a variable that steers the shell or the programs it starts, and "
            "%s, "
            "so that the step could read or replace that variable through the value (by indirection, a reference, "
            "read, printf -v, declare or shell arithmetic); give %s a value that does not begin with that name",
            first, last, FollowedBy, first);
      }
      return textx::Sprintf(
          "value of %s names %s, a variable that steers the shell or the programs it starts, and %s, so that shell "
          "arithmetic reading the value, or a part of it that the step splits off, would set or read that variable; "
          "give %s a value in which that name has no assignment, ++, -- or subscript beside it",
          first, last, FollowedBy, first);
    case Kind::kSubscript: break;
  }
  if (Chain.size() == 1) {
    const std::string held = Subscript.empty() ? std::string("a subscript with an expansion")
                                               : shownSubscript(Subscript) + ", a subscript with an expansion";
    return textx::Sprintf(
        "value of %s holds %s, which shell arithmetic would run; put a blank before its [ or take the $ and "
        "backquotes out of its brackets",
        first, held);
  }
  return textx::Sprintf(
      "value of %s leads to %s (%s), a variable of the step's environment whose value holds a subscript with an "
      "expansion, which shell arithmetic reading %s would run; give %s a value that names no variable, or leave %s "
      "out of the environment of the run",
      first, last, joinChain(Chain), first, first, last);
}

std::optional<ValueRefusal> GuardStepValues(const std::vector<GuardedValue>& values,
                                            const std::vector<std::string>& env,
                                            const std::vector<std::string>& secrets) {
  // The environment by name; a name given twice keeps every value, as either may be the one
  // a program reads.
  std::map<std::string, std::vector<std::string_view>> vars;
  for (const std::string& entry : env) {
    const size_t eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    vars[entry.substr(0, eq)].push_back(std::string_view(entry).substr(eq + 1));
  }
  // Arithmetic on a variable evaluates its value, and so on through the names there. The
  // variables from which a value holding a subscript with an expansion, or a variable holding
  // a secret, is reached, each with the next variable on the way (itself at the end): found
  // backwards from those, each variable once, so cycles end and the work stays linear.
  std::map<std::string, std::vector<std::string>> named_by;
  std::map<std::string, std::string> to_subscript, to_secret;
  std::deque<std::string> subscript_pending, secret_pending;
  for (const auto& [name, texts] : vars) {
    for (std::string_view text : texts) {
      if (!SubscriptWithExpansion(text).empty() && to_subscript.emplace(name, name).second) {
        subscript_pending.push_back(name);
      }
      if (holdsSecret(name, std::string(text), secrets) && to_secret.emplace(name, name).second) {
        secret_pending.push_back(name);
      }
      for (std::string& n : distinctNames(text)) {
        if (n != name && vars.count(n) != 0) named_by[n].push_back(name);
      }
    }
  }
  auto reach = [&named_by](std::map<std::string, std::string>& next, std::deque<std::string>& pending) {
    while (!pending.empty()) {
      const std::string reached = std::move(pending.front());
      pending.pop_front();
      auto it = named_by.find(reached);
      if (it == named_by.end()) continue;
      for (const std::string& from : it->second) {
        if (next.emplace(from, reached).second) pending.push_back(from);
      }
    }
  };
  reach(to_subscript, subscript_pending);
  reach(to_secret, secret_pending);
  // The chain from a value through the variable n to the end of the road `next` holds.
  auto chain = [](ValueRefusal r, const std::string& n, const std::map<std::string, std::string>& next) {
    std::string at = n;
    for (;;) {
      r.Chain.push_back(at);
      const std::string& to = next.at(at);
      if (to == at) break;
      at = to;
    }
    return r;
  };

  for (const GuardedValue& v : values) {
    if (std::string_view part = SubscriptWithExpansion(v.Value); !part.empty()) {
      ValueRefusal r = refusalOf(ValueRefusal::Kind::kSubscript, {v.Name});
      if (!holdsSecret(v.Name, v.Value, secrets)) r.Subscript = std::string(part);
      return r;
    }
    const std::vector<std::string> names = distinctNames(v.Value);
    for (const std::string& n : names) {
      if (to_subscript.count(n) != 0)
        return chain(refusalOf(ValueRefusal::Kind::kSubscript, {v.Name}), n, to_subscript);
    }
    for (const std::string& n : names) {
      if (n == v.Name || to_secret.count(n) == 0) continue;
      ValueRefusal r = chain(refusalOf(ValueRefusal::Kind::kSecret, {v.Name}), n, to_secret);
      r.Exact = r.Chain.size() == 2 && v.Value == n;
      return r;
    }
    auto steering = [&vars](const std::string& n) { return steers(n, vars.count(n) != 0); };
    std::string followed;
    bool begins = true;
    std::optional<std::string_view> name = reachingName(v.Value, followed);
    if (!name || !steering(std::string(*name))) {
      begins = false;
      name = settingName(v.Value, followed, steering);
    }
    if (name) {
      ValueRefusal r = refusalOf(ValueRefusal::Kind::kSteering, {v.Name, std::string(*name)});
      r.Exact = v.Value == *name;
      r.Begins = begins;
      r.FollowedBy = followed;
      return r;
    }
  }
  return std::nullopt;
}

}  // namespace vantor::workflow
