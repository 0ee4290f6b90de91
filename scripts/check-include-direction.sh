#!/usr/bin/env bash
# Keeps the layering of src/ from rotting: a folder may include only itself and the
# folders below it. format <- platform <- core <- data <- vm <- {graphics, text, sound,
# persist, window, movie, gpu, devtools} <- shell (and src/main.cpp above all);
# text, window, gpu and movie may also include graphics. tools/ may use anything in src/.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A allowed=(
  [format]="format"
  [platform]="format platform"
  [core]="format platform core"
  [data]="format platform core data"
  [vm]="format platform core data vm"
  [graphics]="format platform core data vm graphics"
  [sound]="format platform core data vm sound"
  [persist]="format platform core data vm persist"
  [devtools]="format platform core data vm devtools"
  [text]="format platform core data vm graphics text"
  [window]="format platform core data vm graphics window"
  [movie]="format platform core data vm graphics movie"
  [gpu]="format platform core data vm graphics gpu"
)

status=0
for dir in src/*/; do
  folder=$(basename "$dir")
  [ "$folder" = shell ] && continue  # the shell wires every subsystem together
  if [ -z "${allowed[$folder]+x}" ]; then
    echo "check-include-direction: src/$folder/ has no place in the layering; add it to scripts/check-include-direction.sh" >&2
    status=1
    continue
  fi
  while IFS= read -r hit; do
    [ -z "$hit" ] && continue
    target=$(sed -E 's/.*#[[:space:]]*include[[:space:]]*"([a-z_0-9]+)\/.*/\1/' <<<"$hit")
    # Includes of a folder that is not under src/ (a tool's own headers) are not ours to rank.
    [ -d "src/$target" ] || continue
    if [[ " ${allowed[$folder]} " != *" $target "* ]]; then
      echo "src/$folder/ may not include $target/: $hit" >&2
      status=1
    fi
  done < <(grep -rnE '#[[:space:]]*include[[:space:]]*"[a-z_0-9]+/' "$dir" --include='*.h' --include='*.cpp' --include='*.inc' || true)
done
if [ $status -ne 0 ]; then
  echo "check-include-direction: an include goes against the layering (see the top of this script)" >&2
  exit 1
fi
echo "check-include-direction: every folder includes only the folders below it"
