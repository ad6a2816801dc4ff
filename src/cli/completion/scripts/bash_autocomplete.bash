# bash completion for __APPNAME__. Load it into the current shell with
#   source <(__APPNAME__ @completion bash)

# Reads the command line as the shell would, up to $1 characters before the cursor: sets word
# to the last word there without its quoting (backslash escapes outside quotes, backslashes
# before $ ` " \ inside double quotes and the quote characters removed), and quote to the quote
# character still open at its end.
____APPNAME___word_before() {
  local in=${COMP_LINE:0:COMP_POINT-$1} c next i
  word='' quote=''
  for ((i = 0; i < ${#in}; i++)); do
    c=${in:i:1}
    next=${in:i+1:1}
    if [[ $quote == "'" ]]; then
      if [[ $c == "'" ]]; then quote=''; else word+=$c; fi
    elif [[ $quote == '"' ]]; then
      if [[ $c == '"' ]]; then
        quote=''
      elif [[ $c == '\' && -n $next && '$`"\' == *"$next"* ]]; then
        word+=$next
        i=$((i + 1))
      else
        word+=$c
      fi
    elif [[ $c == [$' \t\n'] ]]; then
      word=''
    elif [[ $c == "'" || $c == '"' ]]; then
      quote=$c
    elif [[ $c == '\' ]]; then
      word+=$next
      i=$((i + 1))
    else
      word+=$c
    fi
  done
}

# Offers the file names that begin with $2, each behind the text $1 and without the text $3 in
# front, which readline keeps as it replaces only the word's last piece. Readline marks a
# folder only where the reply is its name, so other folders get their slash here and no space.
____APPNAME___files() {
  local prefix=$1 path=$2 kept=$3 name reply
  local -a names
  compopt -o filenames 2>/dev/null
  mapfile -t names < <(compgen -f -- "$path")
  for name in "${names[@]}"; do
    reply=$prefix$name
    if [[ $prefix != "$kept" && -d $name ]]; then reply+=/; fi
    if [[ $reply == "$kept"* ]]; then COMPREPLY+=("${reply:${#kept}}"); fi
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
  # read from the line itself: bash may have split it at "@" and ":", and readline replaces
  # only its last piece, $2, so the replies start where that piece does.
  local word quote kept
  ____APPNAME___word_before "${#2}"
  kept=$word
  ____APPNAME___word_before 0
  local pattern='^(.*@((file|data)://)?)(.*)$'
  if [[ $word =~ $pattern ]]; then
    ____APPNAME___files "${BASH_REMATCH[1]}" "${BASH_REMATCH[4]}" "$kept"
    # Bash keeps a word-breaking "@" in front of the piece it splits off, and readline would
    # quote it as it quotes any word break outside quotes: such replies are quoted here instead.
    if [[ $COMP_WORDBREAKS == *@* && -z $quote && ${COMPREPLY[0]} == @* ]]; then
      compopt -o noquote 2>/dev/null
      local i
      for i in "${!COMPREPLY[@]}"; do
        printf -v "COMPREPLY[i]" '@%q' "${COMPREPLY[i]:1}"
      done
    fi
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
