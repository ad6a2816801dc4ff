# bash completion for __APPNAME__. Load it into the current shell with
#   source <(__APPNAME__ @completion bash)

# Reads the command line as the shell would, up to $1 characters before the cursor: sets word
# to the last word there without its quoting (backslash escapes outside quotes, backslashes
# before $ ` " \ inside double quotes and the quote characters removed), quote to the quote
# character still open at its end, and cuts[k] to the index in the line after which the first
# k characters of word are read and no quote is open (the last such index).
____APPNAME___word_before() {
  local in=${COMP_LINE:0:COMP_POINT-$1} c next i
  word='' quote='' cuts=(0)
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
      word='' cuts=()
    elif [[ $c == "'" || $c == '"' ]]; then
      quote=$c
    elif [[ $c == '\' ]]; then
      word+=$next
      i=$((i + 1))
    else
      word+=$c
    fi
    if [[ -z $quote ]]; then cuts[${#word}]=$((i + 1)); fi
  done
}

# Offers the file names that begin with $2, each behind the text $1 and without the text $3 in
# front, which readline keeps as it replaces only the word's last piece; readline quotes them.
# Readline marks a folder only where the reply is its name, so other folders get their slash
# here and no space.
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
  ____APPNAME___folder_takes_no_space
}

____APPNAME___folder_takes_no_space() {
  if [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == */ ]]; then
    compopt -o nospace 2>/dev/null
  fi
}

# Offers the file names that begin with the path $2 of a file reference outside quotes, $1
# being the reference's text up to the path and $3 the part of the word before readline's
# piece, both without their quoting, and $4 the index in the line where that piece starts.
# Readline quotes only a reply that names a file, and would quote what the user typed along
# with the name: the replies keep the line's own text up to the path's last "/" (or up to the
# path) and add the rest of the name quoted as printf %q quotes it, and readline is told to
# quote nothing.
____APPNAME___references() {
  local prefix=$1 path=$2 kept=$3 start=$4 name target rest
  local -a names folders
  local -A folder
  # The first characters of word that the line keeps as typed: the text up to the last
  # point before the path's last "/" where no quote is open.
  local base=${path##*/}
  local k=$((${#prefix} + ${#path} - ${#base}))
  while [[ -z ${cuts[k]+set} ]]; do k=$((k - 1)); done
  local cut=${cuts[k]}
  if ((cut < start)); then
    # Readline's piece starts further on: the line keeps it up to there.
    [[ -z $kept_quote ]] || return 0
    cut=$start k=${#kept}
  fi
  local typed=${COMP_LINE:start:cut-start}
  compopt +o filenames -o noquote 2>/dev/null
  # Compgen reads its word with shell quoting, and a folder's variables expanded.
  local quoted=''
  if [[ -n $path ]]; then printf -v quoted %q "$path"; fi
  mapfile -t names < <(compgen -f -- "$quoted")
  mapfile -t folders < <(compgen -d -- "$quoted")
  for name in "${folders[@]}"; do folder[$name]=1; done
  for name in "${names[@]}"; do
    target=$prefix$name
    [[ $target == "${word:0:k}"* ]] || continue
    rest=${target:k}
    if [[ -n $rest ]]; then printf -v rest %q "$rest"; fi
    if [[ -n ${folder[$name]+set} ]]; then rest+=/; fi
    COMPREPLY+=("$typed$rest")
  done
  ____APPNAME___folder_takes_no_space
}

____APPNAME___bash_autocomplete() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  COMPREPLY=()
  [[ ${COMP_WORDS[0]} == source ]] && return 0

  # A file reference ("@path", "@file://path", "@data://path", perhaps after other text) is
  # read from the line itself: bash may have split it at "@" and ":", and readline replaces
  # only its last piece, $2, so the replies start where that piece does.
  local word quote cuts kept kept_quote
  ____APPNAME___word_before "${#2}"
  kept=$word kept_quote=$quote
  ____APPNAME___word_before 0
  local pattern='^(.*@((file|data)://)?)(.*)$'
  if [[ $word =~ $pattern ]]; then
    if [[ -n $quote ]]; then
      # Inside a quote the user opened readline quotes the name as that quote asks.
      ____APPNAME___files "${BASH_REMATCH[1]}" "${BASH_REMATCH[4]}" "$kept"
    else
      ____APPNAME___references "${BASH_REMATCH[1]}" "${BASH_REMATCH[4]}" "$kept" \
        $((COMP_POINT - ${#2}))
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
