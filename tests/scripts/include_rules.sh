#!/usr/bin/env bash
# Keeps the layering of the source folders and their size.
#   include_rules.sh <tree>     checks the tree: every include, quoted, angled or relative, that
#                               names a folder of the layering, and the number of units in each
#                               folder
#   include_rules.sh --table    prints the layering, one line each:
#                               "room <rank> <folder>" and "exception <folder> <header>"
set -euo pipefail

# The rooms, from the bottom up. A folder includes its own room and the rooms below it, never
# one above. Folders on one line share a room.
rooms=(
  'platform'    # the layers over Linux
  'common'      # the helper library
  'tags utils'  # tag formats; the audio decoder (utils/modules/AudioDecoder)
  'dsp'
  'engine'
  'audio_io'
  'video'
  'library'
  'browser'
  'skin'
  'skin_ui'
  'bindings'
  'controllers'
  'app'
)
# Above every room: tests and benchmarks may include anything.
anything='tests bench'

# The upward includes allowed, header by header: folder|headers above it|why.
exceptions=(
  'bindings|app/Corvane.h app/BrowserListHookup.h|the skin interface has the main object as its owner and reads its parts (one CMake target)'
  'bindings|controllers/HIDDevice.h controllers/HIDObject.h controllers/HIDTab.h controllers/MappingEditor.h controllers/ControllerScreens.h controllers/DeviceDescriptions.h controllers/BytePattern.h|the skin interface shows and edits the controllers the main object holds (one CMake target)'
)

declare -A rank
r=0
for room in "${rooms[@]}"; do
  for folder in $room; do rank[$folder]=$r; done
  r=$((r + 1))
done
for folder in $anything; do rank[$folder]=$r; done
allowed=()
for e in "${exceptions[@]}"; do
  IFS='|' read -r folder headers _ <<<"$e"
  for h in $headers; do allowed+=("$folder:$h"); done
done

if [ "${1-}" = --table ]; then
  for folder in "${!rank[@]}"; do echo "room ${rank[$folder]} $folder"; done | sort -k2,2n -k3
  for a in "${allowed[@]}"; do echo "exception ${a%%:*} ${a#*:}"; done
  exit 0
fi

cd "$1"
status=0
fail() { echo "FAIL: $*" >&2; status=1; }
sources=(--include='*.h' --include='*.hpp' --include='*.cpp' --include='*.c')

# A folder that holds sources but has no room would go unchecked.
while IFS= read -r top; do
  [ -n "${rank[$top]+x}" ] || fail "$top/ holds sources but has no room in the layering"
done < <(find . \( -path ./build -o -path './.*' \) -prune -o -type f \
              \( -name '*.cpp' -o -name '*.c' -o -name '*.h' -o -name '*.hpp' \) -print |
           sed -nE 's|^\./([^/]+)/.*|\1|p' | sort -u)

for a in "${allowed[@]}"; do
  [ -f "${a#*:}" ] || fail "the exception for ${a%%:*}/ names ${a#*:}, which is not there"
done

folders=()
for folder in "${!rank[@]}"; do [ -d "$folder" ] && folders+=("$folder"); done
# Each include line as "file:line:text"; an include that starts with ./ or ../ is taken
# from the including file's folder.
breaches=$(
  { grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' "${sources[@]}" "${folders[@]}" || true; } |
    awk -v ranks="$(for f in "${!rank[@]}"; do printf '%s=%s ' "$f" "${rank[$f]}"; done)" \
        -v allowed="${allowed[*]}" '
      BEGIN {
        n = split(ranks, kv, " ")
        for (i = 1; i <= n; i++) { split(kv[i], p, "="); rank[p[1]] = p[2] + 0 }
        n = split(allowed, kv, " ")
        for (i = 1; i <= n; i++) ok[kv[i]] = 1
      }
      function resolve(file, path,    parts, out, n, m, i) {
        sub(/\/[^\/]*$/, "", file)
        n = split(file "/" path, parts, "/")
        m = 0
        for (i = 1; i <= n; i++) {
          if (parts[i] == "." || parts[i] == "") continue
          if (parts[i] == "..") { if (m > 0) m--; continue }
          out[++m] = parts[i]
        }
        path = out[1]
        for (i = 2; i <= m; i++) path = path "/" out[i]
        return path
      }
      {
        file = $0; sub(/:.*/, "", file)
        line = $0; sub(/^[^:]*:/, "", line); sub(/:.*/, "", line)
        path = $0; sub(/^[^:]*:[0-9]+:[[:space:]]*#[[:space:]]*include[[:space:]]*["<]/, "", path)
        sub(/[">].*/, "", path)
        if (path ~ /^\.\.?\//) path = resolve(file, path)
        if (path !~ /\//) next
        from = file; sub(/\/.*/, "", from)
        to = path; sub(/\/.*/, "", to)
        if ((to in rank) && rank[to] > rank[from] && !((from ":" path) in ok))
          printf "%s:%s includes %s, a room above %s/\n", file, line, path, from
      }'
)
[ -z "$breaches" ] || fail "includes up the layering (rooms in tests/scripts/include_rules.sh):"$'\n'"$breaches"

# A source and its header count as one unit.
size_folders=()
for room in "${rooms[@]}"; do for folder in $room; do [ -d "$folder" ] && size_folders+=("$folder"); done; done
while read -r dir units; do
  fail "$dir holds $units units directly (at most 30)"
done < <(find "${size_folders[@]}" -type f \( -name '*.cpp' -o -name '*.c' -o -name '*.h' -o -name '*.hpp' \) \
           -printf '%h %f\n' | sed -E 's/\.(cpp|c|h|hpp)$//' | sort -u |
           awk '{ units[$1]++ } END { for (d in units) if (units[d] > 30) print d, units[d] }')
exit $status
