# bash completion for pixforge and pixforge-preview
#
# Both programs take an option as -name or --name, its value as the next word or after "=";
# bash splits "-size=te" into the words "-size", "=" and "te" (COMP_WORDBREAKS has "="), so
# the option a value belongs to is found behind that "=". Needs no bash-completion helpers.

_pixforge_targets="ravelon tessaly corvel pellori"
# The targets' sizes, as WxH values for -size.
_pixforge_sizes="240x135 320x240 160x128"

# _pixforge_complete OPTIONS: fills COMPREPLY for the word under the cursor. OPTIONS lists
# "name:kind" pairs, kind being size, file, dir, none (a value not completed) or switch (an
# option without a value).
#
# The words before the cursor are read as the programs read them: an option takes the next
# word as its value (or the word after "="), whatever it looks like, and "--", a lone "-" or
# the first other word that is no option ends the options. Nothing reads a word after that
# end, nor after -h, -help or an unknown option, so nothing is offered there.
_pixforge_complete() {
  local cur=${COMP_WORDS[COMP_CWORD]} i=1 word name kind="" entry value
  COMPREPLY=()
  while [ "$i" -lt "$COMP_CWORD" ]; do
    word=${COMP_WORDS[i]}
    case $word in
      -- | - | [!-]* | "") return 0 ;;
    esac
    name=${word#-}
    name=${name#-}
    kind=""
    for entry in "$@"; do
      [ "${entry%%:*}" = "${name%%=*}" ] && kind=${entry#*:}
    done
    [ -n "$kind" ] || return 0
    if [ "$kind" = switch ]; then
      # A switch takes no value but "=true" or "=false". On, it ends the run (-version), so
      # nothing is read after it; off, the options go on.
      if [[ $name == *=* ]]; then
        value=${name#*=} i=$((i + 1))
      elif [ "${COMP_WORDS[i + 1]}" = "=" ]; then
        value=${COMP_WORDS[i + 2]} i=$((i + 3))
      else
        value=true i=$((i + 1))
      fi
      [ "$value" = false ] && [ "$i" -le "$COMP_CWORD" ] || return 0
      kind=""
      continue
    fi
    if [[ $name == *=* ]]; then
      value=$i  # "-size=te" as one word, where COMP_WORDBREAKS lacks "="
    elif [ "${COMP_WORDS[i + 1]}" = "=" ]; then
      value=$((i + 2))
    else
      value=$((i + 1))
    fi
    if [ "$value" -ge "$COMP_CWORD" ]; then
      [ "$cur" = "=" ] && cur=""
      break
    fi
    kind=""
    i=$((value + 1))
  done

  case $kind in
    size)
      mapfile -t COMPREPLY < <(compgen -W "$_pixforge_targets $_pixforge_sizes" -- "$cur")
      return 0
      ;;
    file)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return 0
      ;;
    dir)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      return 0
      ;;
    none) return 0 ;;
  esac

  if [[ $cur == -* ]]; then
    local dashes=-
    [[ $cur == --* ]] && dashes=--
    local names=()
    for entry in "$@"; do names+=("$dashes${entry%%:*}"); done
    [ "$dashes" = - ] && names+=(-h)
    mapfile -t COMPREPLY < <(compgen -W "${names[*]}" -- "$cur")
  fi
  return 0
}

_pixforge() {
  _pixforge_complete cache-dir:dir image:file images-dir:dir output:file size:size
}

_pixforge_preview() {
  _pixforge_complete input:file output:file size:size version:switch zoom:none
}

complete -F _pixforge pixforge
complete -F _pixforge_preview pixforge-preview
