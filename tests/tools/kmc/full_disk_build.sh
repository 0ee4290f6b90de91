#!/bin/sh
# kmc build onto a full disk (files limited to a few kilobytes): the run fails, names the
# file and the system's reason, and leaves the previous build exactly as it was.
#   full_disk_build.sh KMC PROJECT WORK
set -u
kmc=$1 project=$2 work=$3
rm -rf "$work" && mkdir -p "$work" || exit 1
cp -r "$project" "$work/project" || exit 1
"$kmc" build "$work/project" -o "$work/kmbin" >/dev/null || { echo "the first build failed"; exit 1; }
before=$(cd "$work/kmbin" && ls -la --time-style=+ . | sort; cat ./*)
# A much larger script: the new build cannot fit.
i=0
while [ $i -lt 3000 ]; do echo "wait $i" >>"$work/project/start.kms"; i=$((i + 1)); done
out=$( (trap '' XFSZ; ulimit -f 8; exec "$kmc" build "$work/project" -o "$work/kmbin") 2>&1)
status=$?
[ $status -eq 1 ] || { echo "status $status, expected 1: $out"; exit 1; }
case $out in
  *"cannot write $work/kmbin/"*": File too large"*) ;;
  *) echo "the message does not name the file and the reason: $out"; exit 1 ;;
esac
after=$(cd "$work/kmbin" && ls -la --time-style=+ . | sort; cat ./*)
[ "$before" = "$after" ] || { echo "the previous build was changed"; exit 1; }
echo "full disk build left the previous build whole"
