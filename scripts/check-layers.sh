#!/usr/bin/env bash
# Fails when a library calls into a library it does not depend on.
#
# Argument: the layers.txt a configure writes into its build folder (one line
# per static library: its name, its archive, every library below it). The
# symbols each archive defines and needs are read with nm; a symbol a library
# needs, does not define itself, and finds only in libraries that are not
# below it is a call against the dependency order. Weak definitions
# (inline functions, templates) belong to every user and are not counted.
set -euo pipefail
manifest=${1:?usage: check-layers.sh <build>/layers.txt}
NM=${NM:-nm}

symbols=$(mktemp)
trap 'rm -f "$symbols"' EXIT
while read -r lib archive _; do
  [ -n "$lib" ] || continue
  if [ ! -f "$archive" ]; then
    echo "check-layers: $archive of $lib is not built" >&2
    exit 2
  fi
  "$NM" "$archive" | awk -v lib="$lib" '
    NF >= 2 && $(NF - 1) == "U" { print "U", lib, $NF; next }
    NF == 3 && $2 ~ /^[A-TX-Z]$/ && $2 != "U" { print "D", lib, $NF }' >>"$symbols"
done <"$manifest"

report=$(awk '
  FNR == NR { for (i = 3; i <= NF; ++i) below[$1 " " $i] = 1; next }
  $1 == "D" { defined[$2 " " $3] = 1; owners[$3] = owners[$3] " " $2; next }
  $1 == "U" { need[$2 " " $3] = 1 }
  END {
    for (key in need) {
      split(key, k, " ")
      lib = k[1]; sym = k[2]
      if (defined[lib " " sym] || !(sym in owners)) continue
      n = split(owners[sym], o, " ")
      ok = 0
      for (i = 1; i <= n; ++i) if (below[lib " " o[i]]) ok = 1
      if (!ok && !((lib " " o[1]) in shown)) {
        shown[lib " " o[1]] = 1
        print lib, o[1], sym
      }
    }
  }' "$manifest" "$symbols" | sort)

if [ -n "$report" ]; then
  echo "check-layers: calls against the library order (encoder/README.md):" >&2
  while read -r lib owner sym; do
    echo "  $lib calls $owner, which it does not depend on: $(echo "$sym" | c++filt)" >&2
  done <<<"$report"
  exit 1
fi
echo "check-layers: $(wc -l <"$manifest") libraries, every call goes down the order"
