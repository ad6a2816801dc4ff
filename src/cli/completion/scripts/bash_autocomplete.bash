# bash completion for __APPNAME__. Load it into the current shell with
#   source <(__APPNAME__ @completion bash)

# Prints $1 as the shell would read it: backslash escapes outside quotes, backslashes before
# $ ` " \ inside double quotes, and the quote characters themselves are removed.
____APPNAME___unquote() {
  local in=$1 out='' quote='' c next i
  for ((i = 0; i < ${#in}; i++)); do
    c=${in:i:1}
    next=${in:i+1:1}
    if [[ $quote == "'" ]]; then
      if [[ $c == "'" ]]; then quote=''; else out+=$c; fi
    elif [[ $quote == '"' ]]; then
      if [[ $c == '"' ]]; then
        quote=''
      elif [[ $c == '\' && -n $next && '$`"\' == *"$next"* ]]; then
        out+=$next
        i=$((i + 1))
      else
        out+=$c
      fi
    elif [[ $c == "'" || $c == '"' ]]; then
      quote=$c
    elif [[ $c == '\' ]]; then
      out+=$next
      i=$((i + 1))
    else
      out+=$c
    fi
  done
  printf '%s' "$out"
}

# Offers the file names that begin with $2, each behind the text $1. Readline cannot tell a
# folder behind a prefix, so folders get their slash here and no space after them.
____APPNAME___files() {
  local prefix=$1 path=$2 name
  local -a names
  compopt -o filenames 2>/dev/null
  mapfile -t names < <(compgen -f -- "$path")
  for name in "${names[@]}"; do
    if [[ -n $prefix && -d $name ]]; then name+=/; fi
    COMPREPLY+=("$prefix$name")
  done
  if [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == */ ]]; then
    compopt -o nospace 2>/dev/null
  fi
}

____APPNAME___bash_autocomplete() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  COMPREPLY=()
  [[ ${COMP_WORDS[0]} == source ]] && return 0

  # A file reference ("@path", "@file://path", "@data://path", perhaps after other text) is
  # completed here. Bash splits "@file://x" at the colon into "@file", ":" and "//x".
  local word=$cur split=''
  if ((COMP_CWORD >= 2)) && [[ $cur == //* && ${COMP_WORDS[COMP_CWORD - 1]} == : ]]; then
    local head=${COMP_WORDS[COMP_CWORD - 2]}
    if [[ $head == *@file || $head == *@data ]]; then
      word=$head:$cur
      split=1
    fi
  fi
  local pattern='^(.*)@((file|data)://)?(.*)$'
  if [[ $word =~ $pattern ]]; then
    local before=${BASH_REMATCH[1]} scheme=${BASH_REMATCH[2]} path=${BASH_REMATCH[4]} prefix
    if [[ -n $split ]]; then
      prefix=//  # the shell replaces only the piece after the colon
    else
      prefix=$(____APPNAME___unquote "$before")@$scheme
    fi
    ____APPNAME___files "$prefix" "$path"
    return 0
  fi

  local out status
  out=$(COMPLETION_STYLE=bash __APPNAME__ __complete -- "${COMP_WORDS[@]:1:COMP_CWORD-1}" "$cur" 2>/dev/null)
  status=$?
  case $status in
    0) if [[ -n $out ]]; then mapfile -t COMPREPLY <<<"$out"; fi ;;
    10) ____APPNAME___files '' "$cur" ;;
    *) ;;  # 11 and failures: nothing to offer
  esac
  return 0
}

complete -F ____APPNAME___bash_autocomplete __APPNAME__
