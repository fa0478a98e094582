# bash completion for pixforge and pixforge-preview
#
# Both programs take an option as -name or --name, its value as the next word or after "=";
# bash splits "-size=te" into the words "-size", "=" and "te" (COMP_WORDBREAKS has "="), so
# the option a value belongs to is found behind that "=". Needs no bash-completion helpers.

_pixforge_targets="ravelon tessaly corvel pellori"
# The targets' sizes, as WxH values for -size.
_pixforge_sizes="240x135 320x240 160x128"

# _pixforge_complete OPTIONS: fills COMPREPLY for the word under the cursor. OPTIONS lists
# "name:kind" pairs, kind being size, file, dir or none (a value not completed).
_pixforge_complete() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev="" option="" kind="" entry
  [ "$COMP_CWORD" -gt 0 ] && prev=${COMP_WORDS[COMP_CWORD - 1]}
  if [ "$cur" = "=" ]; then
    option=$prev cur=""
  elif [ "$prev" = "=" ] && [ "$COMP_CWORD" -gt 1 ]; then
    option=${COMP_WORDS[COMP_CWORD - 2]}
  elif [[ $prev == -* ]]; then
    option=$prev
  fi
  COMPREPLY=()
  if [ -n "$option" ]; then
    option=${option#-}
    option=${option#-}
    for entry in "$@"; do
      [ "${entry%%:*}" = "$option" ] && kind=${entry#*:}
    done
  fi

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
  _pixforge_complete input:file output:file size:size zoom:none
}

complete -F _pixforge pixforge
complete -F _pixforge_preview pixforge-preview
