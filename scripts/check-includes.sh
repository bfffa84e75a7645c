#!/usr/bin/env bash
# Checks that the rooms of src/ stack: no include of our own headers closes a
# circle between two rooms, so that every room stands on rooms below it only.
# A room is looked at in two grains: each library (the deepest folder with a
# CMakeLists.txt: src/cfdi/inbox, src/addons/zimzam/smb) and each top folder
# (src/cfdi, src/addons). On a circle it prints the includes that close it and
# fails; with --print it also prints the rooms level by level, lowest first.
#   scripts/check-includes.sh [--print] [source folder, default src/ of the checkout]
set -euo pipefail

print=0
if [[ "${1:-}" == "--print" ]]; then
  print=1
  shift
fi
root="$(cd "$(dirname "$0")/.." && pwd)"
src="${1:-$root/src}"
cd "$src"

# One line per include between rooms: library, included library, file,
# header. A file's library is its deepest folder with a CMakeLists.txt; files
# directly in src/ are the program. A header is ours when it exists under src/
# or beside the including file.
edges="$(mktemp)"
trap 'rm -f "$edges"' EXIT
{
  find . -name CMakeLists.txt -printf 'library %h\n'
  find . \( -name '*.h' -o -name '*.cpp' \) -printf 'file %p\n'
  grep -rHo --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]*"' . |
    sed 's/^\([^:]*\):.*"\([^"]*\)"$/include \1 \2/'
} | awk '
  function clean(path) { sub(/^\.\//, "", path); return path }
  function dir_of(path,   i) { i = match(path, /\/[^\/]*$/); return i ? substr(path, 1, i - 1) : "." }
  function library_of(path,   dir) {
    for (dir = dir_of(path); dir != "."; dir = dir_of(dir)) if (dir in library) return dir
    return "program"
  }
  # "a/b/../c.h" as "a/c.h".
  function normal(path,   parts, n, i, out, k) {
    n = split(path, parts, "/"); k = 0
    for (i = 1; i <= n; i++) {
      if (parts[i] == "..") { if (k > 0) k-- }
      else if (parts[i] != ".") out[++k] = parts[i]
    }
    path = out[1]; for (i = 2; i <= k; i++) path = path "/" out[i]
    return path
  }
  $1 == "library" { library[clean($2)] = 1; next }
  $1 == "file" { exists[clean($2)] = 1; next }
  $1 == "include" {
    file = clean($2); header = $3
    if (!(header in exists)) {
      header = normal(dir_of(file) "/" header)
      if (!(header in exists)) next  # not one of ours (generated or system)
    }
    from = library_of(file); to = library_of(header)
    if (from != to) print from, to, file, header
  }' | sort >"$edges"

top_of() { awk '{ split($1, a, "/"); split($2, b, "/"); print a[1], b[1], $3, $4 }'; }

failed=0
# $1 names the grain; stdin holds its edges.
check_grain() {
  local grain="$1" grain_edges order loop
  grain_edges="$(awk '$1 != $2')"
  if order="$(awk '{ print $2, $1 }' <<<"$grain_edges" | sort -u | tsort 2>/dev/null)"; then
    if (( print )); then
      echo "$grain, lowest first:"
      # A room's level is one above the highest room it includes.
      awk -v order="$order" '
        { uses[$1] = uses[$1] " " $2 }
        END {
          n = split(order, rooms, "\n")
          for (i = 1; i <= n; i++) {
            r = rooms[i]; level[r] = 0
            m = split(uses[r], used, " ")
            for (j = 1; j <= m; j++) if (level[used[j]] + 1 > level[r]) level[r] = level[used[j]] + 1
            line[level[r]] = line[level[r]] " " r
            if (level[r] > top) top = level[r]
          }
          for (l = 0; l <= top; l++) printf "  %d:%s\n", l, line[l]
        }' <<<"$grain_edges"
    fi
    return
  fi
  failed=1
  loop="$(awk '{ print $2, $1 }' <<<"$grain_edges" | sort -u | tsort 2>&1 >/dev/null |
          sed -n 's/^tsort: //p' | grep -v 'input contains a loop' | sort -u || true)"
  echo "Include circle between ${grain}: $(tr '\n' ' ' <<<"$loop")"
  # The includes between members of the circle, to show which one runs up.
  awk -v members="$loop" '
    BEGIN { n = split(members, m, "\n"); for (i = 1; i <= n; i++) in_loop[m[i]] = 1 }
    ($1 in in_loop) && ($2 in in_loop) { printf "  %s -> %s: %s includes %s\n", $1, $2, $3, $4 }' \
    <<<"$grain_edges"
}

check_grain "libraries" <"$edges"
check_grain "top folders" < <(top_of <"$edges")
if (( failed )); then
  echo "Move what the lower room needs down to it (or to the lowest room both share)." >&2
  exit 1
fi
echo "The rooms of src/ stack: no include circle between libraries or top folders."
