#include "internal/workflow/steering.h"

#include <algorithm>
#include <initializer_list>
#include <string>

#include "internal/textx/format.h"

namespace vantor::workflow {

namespace {

bool listed(std::string_view upper, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), upper) != names.end();
}

bool prefixed(std::string_view upper, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](std::string_view prefix) { return textx::HasPrefix(upper, prefix); });
}

// A parameter that is not declared may not steer how programs are found or loaded, nor how
// the shell or git behave: every parameter also reaches the step's environment. Names are
// compared without regard to case. The shell's own variables that change which command runs
// (PATH, CDPATH, its table of command locations BASH_CMDS, its aliases, $0 through BASH_ARGV0,
// the directories $PWD, $OLDPWD and the directory stack name), what runs at some point (start-up
// files, prompts and PROMPT_COMMAND, the editor of fc, loadable builtins), which files a pattern
// gives and in what order, where a trace or the history goes, how the shell reads its text
// (BASH_COMPAT, BASHOPTS, SHELLOPTS, POSIXLY_CORRECT) and the groups of a match (BASH_REMATCH,
// which a step's arithmetic may take for a number) count, whether a step reads them from its
// environment or through a value naming them.
bool protectedName(std::string_view upper) {
  return listed(upper, {"PATH",
                        "BASH_ENV",
                        "ENV",
                        "IFS",
                        "PS0",
                        "PS1",
                        "PS2",
                        "PS3",
                        "PS4",
                        "SHELLOPTS",
                        "BASHOPTS",
                        "BASH_COMPAT",
                        "PROMPT_COMMAND",
                        "CDPATH",
                        "GLOBIGNORE",
                        "GLOBSORT",
                        "POSIXLY_CORRECT",
                        "BASH_XTRACEFD",
                        "BASH_CMDS",
                        "BASH_ALIASES",
                        "BASH_ARGV0",
                        "BASH_REMATCH",
                        "BASH_LOADABLES_PATH",
                        "EXECIGNORE",
                        "FIGNORE",
                        "FCEDIT",
                        "HISTFILE",
                        "MAIL",
                        "MAILPATH",
                        "DIRSTACK",
                        "OLDPWD",
                        "PWD"}) ||
         prefixed(upper, {"LD_", "DYLD_", "GIT_", "BASH_FUNC_"});
}

// Nor may it steer a language runtime that a step starts: these variables load modules, run
// start-up code or pass options to the interpreter. Whole families too: the options and search
// paths of runtimes and build tools, whose members keep growing.
bool runtimeName(std::string_view upper) {
  return listed(upper, {"PERL5OPT",
                        "PERL5LIB",
                        "PERLLIB",
                        "PERL5DB",
                        "PYTHONPATH",
                        "PYTHONSTARTUP",
                        "PYTHONWARNINGS",
                        "PYTHONHOME",
                        "PYTHONBREAKPOINT",
                        "NODE_OPTIONS",
                        "NODE_PATH",
                        "RUBYOPT",
                        "RUBYLIB",
                        "JAVA_TOOL_OPTIONS",
                        "_JAVA_OPTIONS",
                        "JDK_JAVA_OPTIONS",
                        "GRADLE_OPTS",
                        "BROWSER",
                        "CLASSPATH",
                        "CC",
                        "CXX"}) ||
         prefixed(upper, {"ORG_GRADLE_PROJECT_", "NPM_CONFIG_", "YARN_", "PIP_", "CARGO_", "RUSTC", "LUA_INIT"}) ||
         (textx::HasPrefix(upper, "GO") && textx::HasSuffix(upper, "FLAGS")) || textx::HasSuffix(upper, "_OPTS") ||
         textx::HasSuffix(upper, "_OPTIONS");
}

// Nor may it point the programs a step runs at other settings, tools or servers than the
// user's own: a home or configuration directory (whose git configuration runs commands), the
// Java and Android installations a build uses, make's and the C library's loadable files, the
// proxies and certificate authorities of network tools, the helper programs that tools start
// (pager, editor, password prompts, less's input filter), and where tools find their
// configuration, credentials and servers.
bool settingsName(std::string_view upper) {
  return listed(upper, {"HOME",
                        "JAVA_HOME",
                        "ANDROID_HOME",
                        "ANDROID_SDK_ROOT",
                        "ANDROID_USER_HOME",
                        "GRADLE_USER_HOME",
                        "MAKEFILES",
                        "MAKEFLAGS",
                        "GCONV_PATH",
                        "GLIBC_TUNABLES",
                        "LOCPATH",
                        "NLSPATH",
                        "HOSTALIASES",
                        "HTTP_PROXY",
                        "HTTPS_PROXY",
                        "ALL_PROXY",
                        "NO_PROXY",
                        "SSL_CERT_FILE",
                        "SSL_CERT_DIR",
                        "CURL_CA_BUNDLE",
                        "PAGER",
                        "EDITOR",
                        "VISUAL",
                        "SSH_ASKPASS",
                        "SUDO_ASKPASS",
                        "LESSOPEN",
                        "GOOGLE_APPLICATION_CREDENTIALS",
                        "KUBECONFIG",
                        "CURL_HOME",
                        "WGETRC",
                        "TMPDIR",
                        "SHELL"}) ||
         prefixed(upper, {"XDG_", "CLOUDSDK_", "GCLOUD_", "DOCKER_"});
}

// Nor may it set what vantor itself reads: a nested vantor would take another backend, token,
// account or configuration from it.
bool ownName(std::string_view upper) {
  return textx::HasPrefix(upper, "VANTOR_") || textx::HasPrefix(upper, "CORVANE_");
}

bool contains(std::string_view upper, std::initializer_list<std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(),
                     [&](std::string_view part) { return upper.find(part) != std::string_view::npos; });
}

// Nor which certificates and keys a step's programs trust or log, nor whether they check them.
bool trustName(std::string_view upper) {
  return contains(upper, {"SSLKEYLOG", "CAINFO", "CAPATH", "TLS_REJECT", "HTTPSVERIFY", "_INSECURE"}) ||
         textx::HasSuffix(upper, "_CA_BUNDLE") || textx::HasSuffix(upper, "_CA_CERTS") ||
         textx::HasPrefix(upper, "SSL_CERT_");
}

// Nor which ssh or gpg agent, keys and settings they use, nor how they resolve host names.
bool agentName(std::string_view upper) { return upper == "GNUPGHOME" || prefixed(upper, {"SSH_", "GPG_"}); }
bool resolverName(std::string_view upper) {
  return upper == "LOCALDOMAIN" || upper == "RES_OPTIONS" || textx::HasPrefix(upper, "RESOLV_");
}

}  // namespace

bool ChangesHowBashReads(std::string_view name) {
  return listed(name, {"BASH_COMPAT", "BASHOPTS", "SHELLOPTS", "POSIXLY_CORRECT"});
}

std::string ShellReadingRefusal(std::string_view setter, std::string_view name) {
  return textx::Sprintf(
      "%s %q may not set a variable that changes how bash reads a step's text (BASH_COMPAT, BASHOPTS, SHELLOPTS, "
      "POSIXLY_CORRECT), on which the checks of the step's values rest; leave it out",
      setter, name);
}

const char* SteeredBy(std::string_view key) {
  const std::string upper = textx::ToUpper(key);
  if (ownName(upper)) return "VANTOR_*, CORVANE_* or another variable that vantor itself reads";
  if (protectedName(upper)) return "PATH, LD_*, DYLD_*, GIT_* or a variable that changes how the shell behaves";
  if (resolverName(upper)) return "a variable that changes how a step's programs resolve host names";
  if (runtimeName(upper)) return "a variable that changes how a language runtime behaves";
  if (settingsName(upper)) return "a variable that points a step's programs at other settings, tools or servers";
  if (trustName(upper)) {
    return "a variable that changes which certificates or keys a step's programs trust or log, or whether they check "
           "them";
  }
  if (agentName(upper)) return "a variable that points a step's programs at other ssh or gpg agents, keys or settings";
  return nullptr;
}

}  // namespace vantor::workflow
