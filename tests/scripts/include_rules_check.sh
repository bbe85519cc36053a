#!/usr/bin/env bash
# The include-rule check itself, driven by its own layering table so that a new room is covered
# without a change here. In a small tree of the table's folders: every folder including every
# room at or below it, and the headers its exceptions name, passes; an include from any folder
# into any room above it, quoted, angled or relative, is reported by file and line; so are a
# source folder outside the layering, an exception naming a missing header and a folder of more
# than 30 units.
set -euo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

declare -A rank
exceptions=()  # "folder header"
while read -r kind a b; do
  case $kind in
    room) rank[$b]=$a ;;
    exception) exceptions+=("$a $b") ;;
  esac
done < <(bash "$script" --table)
[ ${#rank[@]} -gt 1 ] || fail "the check printed no layering"

# The three ways of naming a header of another folder from <folder>/sub/<file>.
includes() {
  echo "#include \"$1\""
  echo "  #  include <$1>"
  echo "#include \"../../$1\""
}
# Runs the check on the tree; "pass" or "refuse" is what it must do.
check() {
  local want=$1 what=$2
  if bash "$script" "$tree" 2>"$work/err"; then
    [ "$want" = pass ] || fail "$what: not reported"
  else
    [ "$want" = refuse ] || fail "$what: refused: $(cat "$work/err")"
  fi
}

tree=$work/tree
for f in "${!rank[@]}"; do
  mkdir -p "$tree/$f/sub"
  echo '#pragma once' >"$tree/$f/Header.h"
done
for e in "${exceptions[@]}"; do
  mkdir -p "$tree/$(dirname "${e#* }")"
  echo '#pragma once' >"$tree/${e#* }"
done
for f in "${!rank[@]}"; do
  for g in "${!rank[@]}"; do
    if [ "${rank[$g]}" -le "${rank[$f]}" ]; then includes "$g/Header.h"; fi
  done >"$tree/$f/sub/Clean.cpp"
done
for e in "${exceptions[@]}"; do includes "${e#* }" >>"$tree/${e%% *}/sub/Clean.cpp"; done
check pass "a tree that keeps the layering"

# Every arrow up the layering at once, each in its own file; the report must name each of them
# and nothing else. An exception's header is still refused to the other folders.
lowest=$(for f in "${!rank[@]}"; do echo "${rank[$f]} $f"; done | sort -n | head -1 | cut -d' ' -f2)
: >"$work/want"
plant() {  # from-folder header
  local file="$1/sub/Up_${2//\//_}.cpp" n=0
  includes "$2" >"$tree/$file"
  for n in 1 2 3; do echo "$file:$n includes $2, a room above $1/" >>"$work/want"; done
}
for f in "${!rank[@]}"; do
  for g in "${!rank[@]}"; do
    if [ "${rank[$g]}" -gt "${rank[$f]}" ]; then plant "$f" "$g/Header.h"; fi
  done
done
for e in "${exceptions[@]}"; do
  if [ "${e%% *}" != "$lowest" ]; then plant "$lowest" "${e#* }"; fi
done
check refuse "every include up the layering"
grep -E '^[^ ]+:[0-9]+ includes ' "$work/err" | sort >"$work/got"
sort -o "$work/want" "$work/want"
diff "$work/want" "$work/got" >"$work/diff" ||
  fail "the report differs from the planted breaches (< not reported, > reported wrongly):"$'\n'"$(cat "$work/diff")"
breaches=$(wc -l <"$work/want")
find "$tree" -name 'Up_*.cpp' -delete
check pass "the tree with its breaches taken out"

# One breach alone is enough, whichever way it is written: the lowest folder including the
# next room up.
next=$(for f in "${!rank[@]}"; do echo "${rank[$f]} $f"; done | sort -n |
         awk -v low="${rank[$lowest]}" '$1 > low { print $2; exit }')
for n in 1 2 3; do
  includes "$next/Header.h" | sed -n "${n}p" >"$tree/$lowest/sub/Up.cpp"
  check refuse "$lowest/ including $next/ in the way of line $n"
  grep -qF "$lowest/sub/Up.cpp:1 includes $next/Header.h" "$work/err" ||
    fail "the report does not name the breach: $(cat "$work/err")"
done
rm "$tree/$lowest/sub/Up.cpp"

# name|file made (or removed with a leading -)|what the report must say
cases=(
  "folder outside the layering|extra/Stray.cpp|extra/ holds sources but has no room"
  "too many units|engine/sub/Unit30.cpp|engine/sub holds 31 units"
)
for i in $(seq 1 29); do touch "$tree/engine/sub/Unit$i.cpp" "$tree/engine/sub/Unit$i.h"; done
if [ ${#exceptions[@]} -gt 0 ]; then
  cases+=("exception naming a missing header|-${exceptions[0]#* }|names ${exceptions[0]#* }, which is not there")
fi
check pass "a folder of 30 units"
for c in "${cases[@]}"; do
  IFS='|' read -r name file expect <<<"$c"
  if [ "${file:0:1}" = - ]; then
    mv "$tree/${file:1}" "$work/kept"
  else
    mkdir -p "$tree/$(dirname "$file")" && touch "$tree/$file"
  fi
  check refuse "$name"
  grep -qF "$expect" "$work/err" || fail "$name: the report does not say $expect: $(cat "$work/err")"
  if [ "${file:0:1}" = - ]; then mv "$work/kept" "$tree/${file:1}"; else rm "$tree/$file"; fi
done
echo "include rule check: $breaches breaches up the layering and ${#cases[@]} other faults reported"
