# Shared by the fuzz/run_*_fuzzer.sh scripts (sourced, not run): builds a target of
# fuzz/targets with clang, libFuzzer and the address and undefined-behaviour sanitizers, gives
# it its seeds from the list, and runs it. Everything lands in the work directory ($FUZZ_WORK,
# default $TMPDIR/vantor-fuzz): the objects, shared by the targets and compiled again only when
# a source, a header or the flags change, and per target its program, corpus and findings
# (crash-*, leak-*, oom-*, timeout-*).

fuzz_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
fuzz_list="$fuzz_root/fuzz/targets"
fuzz_cxx=${CXX_FUZZ:-clang++}
fuzz_top=${FUZZ_WORK:-${TMPDIR:-/tmp}/vantor-fuzz}

# fuzz_words <key>: the words after <key> on the lines of fuzz/targets that start with it.
fuzz_words() {
  awk -v k="$1" '$1 == k { for (i = 2; i <= NF; i++) print $i }' "$fuzz_list"
}

# fuzz_install <package>...: installs Debian packages (as root, otherwise through sudo).
fuzz_install() {
  local sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  echo "fuzz: installing $*" >&2
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@"
}

# fuzz_require <command>=<package>...: installs the package of each command that is missing;
# clang++ also needs its libFuzzer and sanitizer runtimes, checked by linking an empty target.
fuzz_require() {
  local want=() pair
  for pair in "$@"; do
    command -v "${pair%%=*}" >/dev/null || want+=("${pair#*=}")
  done
  [ ${#want[@]} -eq 0 ] || fuzz_install "${want[@]}"
  if ! printf 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }\n' |
    "$fuzz_cxx" -x c++ - -fsanitize=fuzzer,address,undefined -o /dev/null 2>/dev/null; then
    fuzz_install clang libclang-rt-14-dev
  fi
}

# fuzz_sources <file>...: the sources (tests left out) of every internal/ directory that the
# files include, and of those that these include in turn.
fuzz_sources() {
  local todo=() seen=" " dir
  mapfile -t todo < <(fuzz_included_dirs "$@")
  while [ ${#todo[@]} -gt 0 ]; do
    dir=${todo[0]}
    todo=("${todo[@]:1}")
    [[ "$seen" == *" $dir "* ]] && continue
    seen+="$dir "
    find "$fuzz_root/internal/$dir" -name '*.cc' ! -name '*_test.cc' | sort
    mapfile -t -O ${#todo[@]} todo < <(find "$fuzz_root/internal/$dir" \( -name '*.cc' -o -name '*.h' \) \
      ! -name '*_test.cc' ! -name '*_test.h' -print0 | xargs -0 cat | fuzz_included_dirs)
  done
}

# fuzz_included_dirs [file]...: the internal/ directories that the files (or standard input)
# include.
fuzz_included_dirs() {
  sed -n 's|^#include "internal/\([a-z0-9_]*\)/.*|\1|p' "$@" | sort -u
}

# fuzz_build <target>: compiles what the target needs into $fuzz_top/obj (three at a time) and
# links $work/<target>_fuzzer.
fuzz_build() {
  local target=$1 src="$fuzz_root/fuzz/$1_fuzzer.cc" obj="$fuzz_top/obj" flags links=() f o pids=() objects=()
  mapfile -t flags < <(fuzz_words clang-flags)
  flags+=(-O1 -g -I"$fuzz_root" -fsanitize=address,undefined -fno-sanitize-recover=undefined -fsanitize=fuzzer-no-link)
  mkdir -p "$obj"
  # Objects of other flags (or of another compiler) are not reused.
  if [ "$(cat "$obj/flags" 2>/dev/null)" != "$fuzz_cxx ${flags[*]}" ]; then
    rm -f "$obj"/*.o
    printf '%s\n' "$fuzz_cxx ${flags[*]}" >"$obj/flags"
  fi
  echo "fuzz: building $target" >&2
  while IFS= read -r f; do
    o="$obj/$(printf '%s' "${f#"$fuzz_root"/}" | tr '/' '_').o"
    objects+=("$o")
    if [ ! -f "$o" ] || [ "$f" -nt "$o" ] ||
      [ -n "$(find "$fuzz_root/internal" "$fuzz_root/fuzz" -name '*.h' -newer "$o" -print -quit)" ]; then
      { "$fuzz_cxx" "${flags[@]}" -c "$f" -o "$o.tmp.$$" && mv "$o.tmp.$$" "$o"; } &
      pids+=($!)
      if [ ${#pids[@]} -ge 3 ]; then
        wait "${pids[0]}"
        pids=("${pids[@]:1}")
      fi
    fi
  done < <(fuzz_sources "$src")
  for f in "${pids[@]}"; do wait "$f"; done
  # An archive, so that the program takes only the objects it needs.
  rm -f "$work/$target.a"
  ar rcs "$work/$target.a" "${objects[@]}"
  for f in $(fuzz_words link); do
    if [[ "$f" == -* ]]; then links+=("$f"); else mapfile -t -O ${#links[@]} links < <(pkg-config --libs "$f" | tr ' ' '\n' | grep .); fi
  done
  "$fuzz_cxx" "${flags[@]}" -fsanitize=fuzzer "$src" "$work/$target.a" "${links[@]}" -o "$work/${target}_fuzzer"
}

# fuzz_seeds <target> <dir>: copies the target's seeds of fuzz/targets into <dir>; a member of
# an archive is taken out with unzip.
fuzz_seeds() {
  local target=$1 dir=$2 seed name
  while read -r seed; do
    name=$(printf '%s' "$seed" | tr '/!' '__')
    if [[ "$seed" == *'!'* ]]; then
      unzip -p "$fuzz_root/${seed%%!*}" "${seed#*!}" >"$dir/$name"
    else
      cp "$fuzz_root/$seed" "$dir/$name"
    fi
  done < <(awk -v t="$target" '$1 == "seed" && $2 == t { print $3 }' "$fuzz_list")
}

# fuzz_python <argument>...: python3 that can import the seed helpers of fuzz/ (zipseeds.py)
# and leaves no compiled copy of them in the tree.
fuzz_python() {
  PYTHONPATH="$fuzz_root/fuzz" PYTHONDONTWRITEBYTECODE=1 python3 "$@"
}

# fuzz_setup <target> <default seconds> [seconds] [libFuzzer flag]...: makes sure clang and the
# tools are here, builds the target and gives it its listed seeds; sets work (the target's
# directory), corpus, and what fuzz_run takes from the script's command line.
fuzz_setup() {
  local target=$1
  fuzz_secs=${3:-$2}
  fuzz_flags=("${@:4}")
  work="$fuzz_top/$target"
  corpus="$work/corpus"
  mkdir -p "$work/artifacts" "$corpus"
  fuzz_require clang++=clang unzip=unzip pkg-config=pkg-config python3=python3 gcc=gcc
  fuzz_build "$target"
  fuzz_seeds "$target" "$corpus"
}

# fuzz_run [libFuzzer flag]...: runs the target built by fuzz_setup over its corpus, with the
# given flags and then those of the script's command line.
fuzz_run() {
  local target
  target=$(basename "$work")
  echo "fuzz: running $target for ${fuzz_secs}s" >&2
  (cd "$work" && "./${target}_fuzzer" -max_total_time="$fuzz_secs" -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/" "$@" "${fuzz_flags[@]}" "$corpus")
  echo "fuzz: work directory $work" >&2
}
