#compdef __APPNAME__
# zsh completion for __APPNAME__. Either put this file in a folder of $fpath as ___APPNAME__,
# or load it into the current shell with
#   source <(__APPNAME__ @completion zsh)

____APPNAME___zsh_autocomplete() {
  # A file reference: set aside everything up to the last "@" and a scheme, complete the path.
  if [[ $PREFIX == *@* ]]; then
    compset -P '*@'
    compset -P '(file|data)://'
    _files
    return
  fi

  local out ret
  out=$(COMPLETION_STYLE=zsh __APPNAME__ __complete "${(@)words[2,CURRENT]}")
  ret=$?
  case $ret in
    0)
      [[ -n $out ]] || return 1
      local -a candidates
      candidates=("${(@f)out}")
      _describe 'command' candidates
      ;;
    10) _files ;;
    *) return 1 ;;
  esac
}

if [[ ${funcstack[1]} == ___APPNAME__ ]]; then
  # Autoloaded from $fpath: this file is the body of ___APPNAME__, called for a completion.
  ____APPNAME___zsh_autocomplete "$@"
else
  compdef ____APPNAME___zsh_autocomplete __APPNAME__
fi
