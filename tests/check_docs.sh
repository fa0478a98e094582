#!/usr/bin/env bash
# tests/check_docs.sh ROOT: every relative link in ROOT's README.md, CHANGELOG.md and
# docs/*.md names a file that exists (and, with #anchor, a heading of it), and every
# scripts/, bench/ or fuzz/ path in their fenced blocks and code spans exists; one that
# begins a command in a fenced block must be executable. Prints each problem as
# FILE:LINE: what, then a count of what was checked and of the problems; exits 1 when
# there is any.
set -euo pipefail
cd "$1"

problems=0 links=0 paths=0
problem() {
  echo "$1: $2"
  problems=$((problems + 1))
}

# One pass over a Markdown file prints what is to be checked, one item a line:
#   LINE<tab>link<tab>TARGET        a link or image outside fenced blocks
#   LINE<tab>path<tab>PATH          a scripts/, bench/ or fuzz/ path in a code span
#   LINE<tab>command<tab>PATH       the same, beginning a command in a fenced block
#   LINE<tab>heading<tab>ANCHOR     a heading's anchor as GitHub makes it
items() {
  awk '
    function paths(text, kind,   p) {
      text = " " text
      while (match(text, /[ \t(`=](scripts|bench|fuzz)\/[A-Za-z0-9_.-]+/)) {
        p = substr(text, RSTART + 1, RLENGTH - 1)
        print NR "\t" kind "\t" p
        kind = "path"
        text = substr(text, RSTART + RLENGTH)
      }
    }
    /^[ \t]*```/ { fenced = !fenced; next }
    fenced {
      # After an optional "$ " prompt and VAR=value words, the first word is the command.
      line = $0
      sub(/^[ \t]*\$?[ \t]*/, "", line)
      while (match(line, /^[A-Za-z_][A-Za-z0-9_]*=[^ ]* +/)) line = substr(line, RLENGTH + 1)
      if (match(line, /^(scripts|bench|fuzz)\/[A-Za-z0-9_.-]+/)) {
        print NR "\tcommand\t" substr(line, 1, RLENGTH)
        line = substr(line, RLENGTH + 1)
      }
      paths(line, "path")
      next
    }
    /^#+ / {
      h = tolower($0)
      sub(/^#+ +/, "", h); sub(/[ \t]+$/, "", h)
      gsub(/[^a-z0-9 _-]/, "", h); gsub(/ /, "-", h)
      print NR "\theading\t" h
    }
    {
      text = $0
      while (match(text, /\]\([^) ]*\)/)) {
        print NR "\tlink\t" substr(text, RSTART + 2, RLENGTH - 3)
        text = substr(text, RSTART + RLENGTH)
      }
      text = $0
      while (match(text, /`[^`]*`/)) {
        span = substr(text, RSTART + 1, RLENGTH - 2)
        text = substr(text, RSTART + RLENGTH)  # before paths() moves RSTART and RLENGTH
        paths(span, "path")
      }
    }' "$1"
}

docs=(README.md)
[ -f CHANGELOG.md ] && docs+=(CHANGELOG.md)
for f in docs/*.md; do [ -f "$f" ] && docs+=("$f"); done

declare -A headings scanned  # "FILE#anchor" of every heading; the files read for them
readHeadings() {
  if [ -z "${scanned[$1]:-}" ]; then
    scanned[$1]=1
    while IFS=$'\t' read -r _ kind value; do
      if [ "$kind" = heading ]; then headings["$1#$value"]=1; fi
    done < <(items "$1")
  fi
}

for doc in "${docs[@]}"; do
  dir=$(dirname "$doc")
  while IFS=$'\t' read -r line kind value; do
    where="$doc:$line"
    case $kind in
      link)
        case $value in [a-z]*:*) continue ;; esac  # a scheme: not a file of ours
        links=$((links + 1))
        file=${value%%#*}
        anchor=
        [ "$file" = "$value" ] || anchor=${value#*#}
        if [ -z "$file" ]; then
          path=$doc
        else
          path=$dir/$file
          path=${path#./}
        fi
        if [ ! -e "$path" ]; then
          problem "$where" "link to $value: no file $path"
        elif [ -n "$anchor" ]; then
          case $path in *.md) ;; *) continue ;; esac
          readHeadings "$path"
          [ -n "${headings["$path#$anchor"]:-}" ] ||
            problem "$where" "link to $value: no heading #$anchor in $path"
        fi
        ;;
      path | command)
        paths=$((paths + 1))
        if [ ! -e "$value" ]; then
          problem "$where" "no $value"
        elif [ "$kind" = command ] && [ ! -x "$value" ]; then
          problem "$where" "$value is not executable"
        fi
        ;;
    esac
  done < <(items "$doc")
done

echo "check_docs: ${#docs[@]} files, $links links, $paths paths of commands, $problems problems"
[ "$problems" -eq 0 ]
