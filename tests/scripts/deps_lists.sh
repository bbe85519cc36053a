#!/usr/bin/env bash
# Checks scripts/deps without touching the machine's packages: dpkg-query, apt-get and sudo
# are stand-ins on PATH that answer from a list and record what they were asked.
set -euo pipefail
source_dir=$1
deps="$source_dir/scripts/deps"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$deps" --list >"$work/run"
"$deps" --test --list >"$work/all"
[ -s "$work/run" ] || fail "the run list is empty"
dups=$(sort "$work/all" | uniq -d)
[ -z "$dups" ] || fail "listed twice: $dups"
extra=$(comm -23 <(sort "$work/run") <(sort "$work/all"))
[ -z "$extra" ] || fail "in the run list but not in the test list: $extra"

# What only the tests use stays off a machine that only runs the program.
for p in libgtest-dev libbenchmark-dev icecast2 nginx-light pulseaudio gnome-keyring jackd2 \
         lsp-plugins-vst asterisk-moh-opsound-wav openbox xdotool; do
  grep -qxF "$p" "$work/run" && fail "$p is in the run list"
  grep -qxF "$p" "$work/all" || fail "$p is missing from the test list"
done

# Every pkg-config module the program's own libraries link comes from a run package (or a
# package one of them depends on, as libjpeg-dev brings the library's own -dev package).
{ cat "$work/run"
  dpkg-query -W -f='${Depends}\n' $(cat "$work/run") 2>/dev/null | tr ',|' '\n\n' |
    sed -E 's/^ *//; s/[ :].*//'
} | grep . | sort -u >"$work/run_closure"
modules=$(cd "$source_dir" &&
  grep -h -o -E '(PKG [^)]*|cvn_pkg\([^)]*)' $(find . -name CMakeLists.txt -not -path './tests/*' \
      -not -path './bench/*' -not -path './build/*') |
  sed -E 's/^PKG //; s/^cvn_pkg\(//' | tr ' ' '\n' | grep . | sort -u)
pcs=()
for m in $modules; do
  pcs+=("$(pkg-config --path "$m")") || fail "pkg-config does not know $m"
done
while IFS=: read -r owner pc; do
  grep -qxF "$owner" "$work/run_closure" || fail "${pc# } comes from $owner, which is not in the run list"
done < <(dpkg-query -S "${pcs[@]}")

# Stand-ins: dpkg-query knows the packages in $work/installed; the others it does not know.
mkdir "$work/bin"
cat >"$work/bin/dpkg-query" <<'SH'
#!/usr/bin/env bash
echo "$*" >>"$STUB_DIR/dpkg-query.calls"
rc=0
for a in "$@"; do
  case "$a" in -*) continue ;; esac
  if grep -qxF "$a" "$STUB_DIR/installed"; then echo "$a installed"; else
    echo "dpkg-query: no packages found matching $a" >&2; rc=1; fi
done
exit $rc
SH
printf '#!/usr/bin/env bash\necho "$*" >>"$STUB_DIR/apt-get.calls"\n' >"$work/bin/apt-get"
printf '#!/usr/bin/env bash\nexec "$@"\n' >"$work/bin/sudo"
chmod +x "$work/bin/"*
run_deps() { STUB_DIR="$work" TMPDIR="$work" PATH="$work/bin:$PATH" "$deps" "$@"; }

# A machine with the run packages only: scripts/run's check installs nothing, says nothing,
# and asks dpkg once.
cp "$work/run" "$work/installed"
out=$(run_deps 2>&1) || fail "scripts/deps failed with the run packages installed: $out"
[ -z "$out" ] || fail "scripts/deps printed: $out"
[ ! -e "$work/apt-get.calls" ] || fail "scripts/deps installed: $(cat "$work/apt-get.calls")"
[ "$(wc -l <"$work/dpkg-query.calls")" -eq 1 ] || fail "dpkg-query was asked $(wc -l <"$work/dpkg-query.calls") times"

# scripts/test's check on the same machine installs exactly what testing adds, in one call.
rm "$work/dpkg-query.calls"
run_deps --test >/dev/null || fail "scripts/deps --test failed"
[ "$(wc -l <"$work/dpkg-query.calls")" -eq 1 ] || fail "dpkg-query was asked more than once"
[ "$(wc -l <"$work/apt-get.calls")" -eq 1 ] || fail "apt-get ran $(wc -l <"$work/apt-get.calls") times"
asked=$(sed 's/^install -y --no-install-recommends //' "$work/apt-get.calls" | tr ' ' '\n' | sort)
wanted=$(comm -13 <(sort "$work/run") <(sort "$work/all"))
[ "$asked" = "$wanted" ] || fail "apt-get was asked for: $(echo $asked) instead of: $(echo $wanted)"
echo "scripts/deps: lists and checks as expected"
