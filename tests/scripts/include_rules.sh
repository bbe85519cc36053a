#!/usr/bin/env bash
# Keeps the include direction of the source folders and their size: a folder that may
# not see another names it here, and a folder that grows past 30 units gets sub-folders.
set -euo pipefail
cd "$1"
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

# folder|forbidden include prefixes (a regex on the path in #include "...").
rules=(
  'skin|skin_ui/'
  'platform|common/'
  'controllers|app/'
  'engine|(audio_io|app|video)/'
  'dsp|engine/'
  'library|(skin|skin_ui|browser|bindings|app)/'
)
for rule in "${rules[@]}"; do
  folder=${rule%%|*}
  banned=${rule#*|}
  [ -d "$folder" ] || continue
  hits=$(grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*\"($banned)" "$folder" \
           --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.c' || true)
  [ -z "$hits" ] || fail "$folder/ includes what is above it:"$'\n'"$hits"
done

# A source and its header count as one unit.
while IFS= read -r dir; do
  units=$(find "$dir" -maxdepth 1 -type f \( -name '*.cpp' -o -name '*.c' -o -name '*.h' -o -name '*.hpp' \) \
            -printf '%f\n' | sed -E 's/\.(cpp|c|h|hpp)$//' | sort -u | wc -l)
  [ "$units" -le 30 ] || fail "$dir holds $units units directly (at most 30)"
done < <(find common tags utils dsp engine audio_io video library browser skin skin_ui bindings \
              controllers app platform -type d 2>/dev/null)
exit $status
