#!/usr/bin/env bash
# The include-rule check itself: a small tree that keeps the rules passes, and each kind of
# breach (an arrow up into a folder above, a folder of more than 30 units) is reported.
set -euo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$work/skin/interface" "$work/engine/deck" "$work/library"
echo '#include "skin/interface/SkinInterface.h"' >"$work/skin/Skin.cpp"
echo '#include "dsp/Effect.h"' >"$work/engine/deck/Deck.cpp"
for i in $(seq 1 29); do touch "$work/engine/deck/Unit$i.cpp" "$work/engine/deck/Unit$i.h"; done
bash "$script" "$work" 2>"$work/err" || fail "a tree that keeps the rules was refused: $(cat "$work/err")"

# name|file|line it gets|what the report must say
cases=(
  'skin up|skin/SkinTab.cpp|#include "skin_ui/SkinListBox.h"|skin/SkinTab.cpp'
  'platform up|platform/burn/Burner.cpp|  #  include "common/Files.h"|platform/burn/Burner.cpp'
  'controllers up|controllers/Remote.cpp|#include "app/Corvane.h"|controllers/Remote.cpp'
  'engine to video|engine/deck/Deck.h|#include "video/Picture.h"|engine/deck/Deck.h'
  'engine to audio_io|engine/Core.h|#include "audio_io/Device.h"|engine/Core.h'
  'dsp to engine|dsp/Fx.cpp|#include "engine/player/Player.h"|dsp/Fx.cpp'
  'library to bindings|library/Db.cpp|#include "bindings/values/CorvaneValueIds.h"|library/Db.cpp'
  'library to browser|library/Db.h|#include "browser/Pane.h"|library/Db.h'
  'too many units|engine/deck/Unit30.cpp||engine/deck holds 31 units'
)
for c in "${cases[@]}"; do
  IFS='|' read -r name file line expect <<<"$c"
  case_dir="$work/case"
  rm -rf "$case_dir"
  mkdir -p "$case_dir" && cp -r "$work/skin" "$work/engine" "$work/library" "$case_dir/"
  mkdir -p "$case_dir/$(dirname "$file")"
  echo "$line" >"$case_dir/$file"
  if bash "$script" "$case_dir" 2>"$work/err"; then fail "$name: not reported"; fi
  grep -qF "$expect" "$work/err" || fail "$name: the report does not name $expect: $(cat "$work/err")"
done
echo "include rule check: ${#cases[@]} breaches reported"
