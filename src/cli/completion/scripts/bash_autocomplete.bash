# bash completion for __APPNAME__. Load it into the current shell with
#   source <(__APPNAME__ @completion bash)

# Reads the command line as the shell would, up to $1 characters before the cursor: sets word
# to the last word there without its quoting, marks to a letter for each of its characters (u
# unquoted, d inside double quotes, q quoted), quote to the quote character still open at its
# end, at[k] to the index in the line after which k characters of word are read, and cuts[k] to
# the same where no quote is open (the last such index in both).
____APPNAME___word_before() {
  local in=${COMP_LINE:0:COMP_POINT-$1} c next i
  word='' marks='' quote='' cuts=(0) at=(0)
  for ((i = 0; i < ${#in}; i++)); do
    c=${in:i:1}
    next=${in:i+1:1}
    if [[ $quote == "'" ]]; then
      if [[ $c == "'" ]]; then quote=''; else word+=$c marks+=q; fi
    elif [[ $quote == '"' ]]; then
      if [[ $c == '"' ]]; then
        quote=''
      elif [[ $c == '\' && -n $next && '$`"\' == *"$next"* ]]; then
        word+=$next marks+=q
        i=$((i + 1))
      else
        word+=$c marks+=d
      fi
    elif [[ $quote == '$' ]]; then
      # $'...': its escapes are read as printf reads them, the form the replies use, and \'.
      if [[ $c == "'" ]]; then
        ansi=${ansi//%/%%}
        printf -v c -- "${ansi//"\'"/"'"}"
        word+=$c quote=''
        while ((${#marks} < ${#word})); do marks+=q; done
      else
        ansi+=$c
        if [[ $c == '\' ]]; then ansi+=$next i=$((i + 1)); fi
      fi
    elif [[ $c == [$' \t\n'] ]]; then
      word='' marks='' cuts=() at=()
    elif [[ $c == "'" || $c == '"' ]]; then
      quote=$c
    elif [[ $c == '$' && $next == "'" ]]; then
      quote='$' ansi=''
      i=$((i + 1))
    elif [[ $c == '\' ]]; then
      word+=$next marks+=q
      i=$((i + 1))
    else
      word+=$c marks+=u
    fi
    at[${#word}]=$((i + 1))
    if [[ -z $quote ]]; then cuts[${#word}]=$((i + 1)); fi
  done
}

# Sets one to $1 quoted for the quote $2 that is open ('' for none, ' or "), as
# ____APPNAME___quote_all quotes each name.
____APPNAME___quote() {
  local -a rests=("$1") quoted
  local joined=$1 quote=$2
  ____APPNAME___quote_all
  one=${quoted[0]}
}

# Sets one to $1 quoted outside quotes as %q quotes it, but each control character alone in
# $'...', where %q puts the whole text in it.
____APPNAME___quote_controls() {
  local s=$1 c run='' i
  one=''
  for ((i = 0; i < ${#s}; i++)); do
    printf -v c %q "${s:i:1}"
    if [[ $c == "\$'"* ]]; then
      if [[ -n $run ]]; then printf -v run %q "$run"; fi
      one+=$run$c run=''
    else
      run+=${s:i:1}
    fi
  done
  if [[ -n $run ]]; then printf -v run %q "$run"; fi
  one+=$run
}

# Sets folder to the folder part $1 of a path as the shell would read it, $2 telling which of
# its characters were quoted: a leading "~" and "$name" or "${name}" outside single quotes are
# expanded, every other character taken as it stands, so that nothing a name holds is run.
____APPNAME___folder() {
  local in=$1 m=$2 i=0 c name tilde
  local letters=_abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ digits=0123456789
  folder=''
  if [[ ${in:0:1} == '~' ]]; then
    tilde=${in%%/*}
    if [[ ${m:0:${#tilde}} != *[qd]* ]]; then
      case ${tilde:1} in
        '') folder=$HOME ;;
        +) folder=$PWD ;;
        -) folder=$OLDPWD ;;
        *[!"$letters$digits".-]*) folder=$tilde ;;
        *) eval "folder=$tilde" ;;  # a user name, checked above to hold no shell syntax
      esac
      i=${#tilde}
    fi
  fi
  while ((i < ${#in})); do
    c=${in:i:1}
    i=$((i + 1))
    if [[ $c == '$' && ${m:i-1:1} != q ]]; then
      name=''
      if [[ ${in:i:1} == '{' ]]; then
        name=${in:i+1}
        name=${name%%\}*}
        if [[ -n $name && $name != *[!"$letters$digits"]* && $letters == *"${name:0:1}"* &&
              ${in:i+1+${#name}:1} == '}' ]]; then
          folder+=${!name}
          i=$((i + ${#name} + 2))
          continue
        fi
      else
        while [[ -n ${in:i+${#name}:1} && "$letters$digits" == *"${in:i+${#name}:1}"* &&
                 ${m:i+${#name}:1} == "${m:i-1:1}" ]]; do
          name+=${in:i+${#name}:1}
        done
        if [[ -n $name && $letters == *"${name:0:1}"* ]]; then
          folder+=${!name}
          i=$((i + ${#name}))
          continue
        fi
      fi
    fi
    folder+=$c
  done
}

# Offers the files whose names begin with the path $2 of a file reference, $1 being the
# reference's text before the path and $3 the index in the line where readline's piece starts.
# The line keeps what the user typed up to the first point at or after the path's last "/" where
# no quote is open (inside a quote they opened, up to that "/"); each reply adds the rest of a
# name quoted for the quote that is open, and readline is told to quote nothing: a reply that
# names no file would otherwise be expanded by bash to see whether it is a folder.
____APPNAME___references() {
  local prefix=$1 path=$2 start=$3
  local base=${path##*/}
  local dir=${path:0:${#path}-${#base}}
  local k=$((${#prefix} + ${#dir})) cut
  local first=$k
  [[ $quote != '$' ]] || return 0  # inside $'...' a name would need its escapes
  while ((k <= ${#word})) && [[ -z ${cuts[k]+set} ]]; do k=$((k + 1)); done
  if ((k <= ${#word})); then
    cut=${cuts[k]}
  else
    # Inside the quote: up to the "/".
    k=$first
    while ((k < ${#word})) && [[ -z ${at[k]+set} ]]; do k=$((k + 1)); done
    cut=${at[k]}
  fi
  if ((cut < start)); then
    # Readline's piece starts further on: the line keeps it up to there.
    [[ $kept_quote == "$quote" ]] || return 0
    cut=$start k=${#kept}
  fi
  local typed=${COMP_LINE:start:cut-start} skip=$((k - first))
  compopt +o filenames -o noquote 2>/dev/null

  local folder
  ____APPNAME___folder "$dir" "${marks:${#prefix}:${#dir}}"
  local -a rests quoted
  local joined
  ____APPNAME___names "$folder" "$base" "$skip"
  if ((${#rests[@]} == 0)) && [[ -n ${FIGNORE-} ]] && ! shopt -q force_fignore; then
    # Without force_fignore, readline keeps the names when FIGNORE would drop them all.
    FIGNORE='' ____APPNAME___names "$folder" "$base" "$skip"
  fi
  ____APPNAME___quote_all
  COMPREPLY=("${quoted[@]/#/"$typed"}")
  if ((${#COMPREPLY[@]} > 1)); then
    ____APPNAME___diverge "$typed"
  elif ((${#COMPREPLY[@]} == 1)); then
    if [[ ${COMPREPLY[0]} == */ ]]; then
      compopt -o nospace 2>/dev/null
    elif [[ -n $quote && ${COMPREPLY[0]} == *"$quote" ]]; then
      # Readline closes the quote only after a reply that does not end with its character.
      COMPREPLY[0]+=$quote
    fi
  fi
}

# Sets rests to the names in the folder $1 that begin with $2, without their first $3
# characters, a folder's with "/" after it, and joined to them all, a blank between two. A
# folder of many names is read without a step in bash for each: the glob drops the names whose
# suffix FIGNORE lists (through GLOBIGNORE), and each folder is found among the sorted names by
# bisection. Only where a pattern would need a ":" (GLOBIGNORE's separator), or a name holds a
# line break, does every name take a step.
____APPNAME___names() {
  local folder=$1 base=$2 skip=$3 name rest suffix literal patterns='' low high mid
  local -a names folders ignores
  if [[ -n ${FIGNORE-} ]]; then IFS=: read -r -a ignores <<<"$FIGNORE"; fi
  for suffix in "${ignores[@]}"; do
    # Readline drops them only where it completes file names, and keeps a name that is the
    # suffix alone.
    [[ -n $suffix ]] || continue
    ____APPNAME___literal "$suffix"
    patterns+=:?*$literal:?*$literal/
  done
  if [[ -n $patterns ]]; then
    ____APPNAME___literal "$folder"
    patterns=${patterns//:/:$literal}
  fi
  if [[ -z $patterns || $folder != *:* ]]; then
    GLOBIGNORE=${patterns#:}
    rests=("$folder$base"*)
    folders=("$folder$base"*/)
    GLOBIGNORE=''
    joined="${rests[*]}"
    if [[ $joined != *$'\n'* ]]; then
      local cutoff=$folder${base:0:skip}
      if [[ -n $cutoff ]]; then
        rests=("${rests[@]#"$cutoff"}")
        folders=("${folders[@]#"$cutoff"}")
      fi
      for name in "${folders[@]}"; do
        name=${name%/} low=0 high=${#rests[@]}
        while ((low < high)); do
          mid=$(((low + high) / 2))
          if [[ ${rests[mid]} < $name ]]; then low=$((mid + 1)); else high=$mid; fi
        done
        if [[ ${rests[low]-} != "$name" ]]; then
          # Sorted otherwise than [[ < ]] sorts: look through them all.
          for low in "${!rests[@]}"; do [[ ${rests[low]} != "$name" ]] || break; done
        fi
        if [[ ${rests[low]-} == "$name" ]]; then rests[low]+=/; fi
      done
      return 0
    fi
    rests=()
  fi
  names=("$folder$base"*)
  joined=''
  for name in "${names[@]}"; do
    rest=${name:${#folder}}
    [[ $rest != *$'\n'* ]] || continue
    for suffix in "${ignores[@]}"; do
      if [[ -n $suffix && ${#rest} -gt ${#suffix} && $rest == *"$suffix" ]]; then continue 2; fi
    done
    rest=${rest:skip}
    if [[ -d $name ]]; then rest+=/; fi
    rests+=("$rest")
    joined+=" $rest"
  done
}

# Sets literal to $1 as a glob pattern that matches that text alone.
____APPNAME___literal() {
  local c
  literal=${1//'\'/'\\'}
  for c in '*' '?' '[' ']' '(' ')' '|' '@' '!' '+'; do literal=${literal//"$c"/"\\$c"}; done
}

# Sets quoted to each of rests quoted for the quote that is open, character by character, so
# that the quoting of a name's first characters is the start of its quoting: the common part of
# several replies then ends where a character's quoting does. joined holds them all, for a look
# at the characters they hold.
____APPNAME___quote_all() {
  local i all one
  ((${#rests[@]})) || return 0
  case $quote in
    "'")
      quoted=("${rests[@]}")
      if [[ $joined == *"'"* ]]; then quoted=("${quoted[@]//"'"/"'\''"}"); fi
      ;;
    '"')
      # A pass over every name only for a character that some name holds.
      quoted=("${rests[@]}")
      if [[ $joined == *'\'* ]]; then quoted=("${quoted[@]//'\'/'\\'}"); fi
      if [[ $joined == *'$'* ]]; then quoted=("${quoted[@]//'$'/'\$'}"); fi
      if [[ $joined == *'`'* ]]; then quoted=("${quoted[@]//'`'/'\`'}"); fi
      if [[ $joined == *'"'* ]]; then quoted=("${quoted[@]//'"'/'\"'}"); fi
      if [[ $joined == *'!'* ]]; then quoted=("${quoted[@]//'!'/'"\!"'}"); fi
      ;;
    *)
      printf -v all '%q\n' "${rests[@]}"
      mapfile -t quoted <<<"${all%$'\n'}"
      # An empty rest, and one that %q put whole in $'...', are quoted one by one.
      if [[ " ${quoted[*]} " == *" '' "* || ${quoted[*]} == *"\$'"* ]]; then
        for i in "${!quoted[@]}"; do
          if [[ ${quoted[i]} == "''" || ${quoted[i]} == "\$'"* ]]; then
            ____APPNAME___quote_controls "${rests[i]}"
            quoted[i]=$one
          fi
        done
      fi
      ;;
  esac
}

# Readline inserts the common part of the replies: where every reply goes on with the same first
# character of different quoted characters (a backslash, "$'"), that part would end inside one.
# The replies that differ there from the first get an empty pair of quotes in front of it.
____APPNAME___diverge() {
  local typed=$1 common=${rests[0]%/} rest i one
  case ${LC_ALL:-${LC_COLLATE:-${LANG:-C}}} in
    C | POSIX | C.UTF-8 | C.utf8)
      # The glob sorted the names by their bytes: the first and the last share what all share.
      rest=${rests[${#rests[@]} - 1]%/}
      while [[ $rest != "$common"* ]]; do common=${common:0:${#common}-1}; done
      ;;
    *)
      for rest in "${rests[@]}"; do
        while [[ $rest != "$common"* ]]; do common=${common:0:${#common}-1}; done
      done
      ;;
  esac
  ____APPNAME___quote "$common" "$quote"
  local pos=$((${#typed} + ${#one})) head
  head=${COMPREPLY[0]:pos:1}
  [[ -n $head && ${COMPREPLY[${#COMPREPLY[@]} - 1]:pos:1} == "$head" ]] || return 0
  for rest in "${COMPREPLY[@]}"; do
    [[ ${rest:pos:1} == "$head" ]] || return 0
  done
  local pair="''" done=$typed$one
  if [[ $quote == '"' ]]; then pair='""'; fi
  for i in "${!rests[@]}"; do
    rest=${rests[i]:${#common}}
    [[ ${rest:0:1} != "${rests[0]:${#common}:1}" ]] || continue
    ____APPNAME___quote "$rest" "$quote"
    COMPREPLY[i]=$done$pair$one
  done
}

# The program's own file names: readline quotes the names and marks the folders.
____APPNAME___files() {
  compopt -o filenames 2>/dev/null
  mapfile -t COMPREPLY < <(compgen -f -- "$1")
}

____APPNAME___complete() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  [[ ${COMP_WORDS[0]} != source ]] || return 0

  # A file reference ("@path", "@file://path", "@data://path", perhaps after other text) is
  # read from the line itself: bash may have split it at "@" and ":", and readline replaces
  # only its last piece, $2, so the replies start where that piece does.
  local word marks quote cuts at ansi kept kept_quote
  ____APPNAME___word_before "${#2}"
  kept=$word kept_quote=$quote
  ____APPNAME___word_before 0
  local pattern='^(.*@((file|data)://)?)(.*)$'
  if [[ $word =~ $pattern ]]; then
    ____APPNAME___references "${BASH_REMATCH[1]}" "${BASH_REMATCH[4]}" "$((COMP_POINT - ${#2}))"
    return 0
  fi

  local out status=0
  # The status is part of the answer (10: file names); the assignment does not fail with it.
  out=$(COMPLETION_STYLE=bash __APPNAME__ __complete -- "${COMP_WORDS[@]:1:COMP_CWORD-1}" "$cur" \
    2>/dev/null) || status=$?
  case $status in
    0) if [[ -n $out ]]; then mapfile -t COMPREPLY <<<"$out"; fi ;;
    10) ____APPNAME___files "$cur" ;;
    *) ;;  # 11 and failures: nothing to offer
  esac
}

# The user's shell stays as it was: the options of set come back with "local -", IFS and
# GLOBIGNORE with local, and the few shopt options that change how names are matched are put
# back before returning. Completion never ends the shell or drops the line.
____APPNAME___bash_autocomplete() {
  local - IFS=$' \t\n' GLOBIGNORE='' opt
  set +o errexit +o nounset +o noglob +o pipefail
  local -a on=() off=()
  for opt in dotglob nullglob; do shopt -q "$opt" || off+=("$opt"); done
  for opt in failglob nocaseglob nocasematch; do ! shopt -q "$opt" || on+=("$opt"); done
  shopt -s dotglob nullglob
  shopt -u failglob nocaseglob nocasematch
  COMPREPLY=()
  ____APPNAME___complete "$@"
  if ((${#off[@]})); then shopt -u "${off[@]}"; fi
  if ((${#on[@]})); then shopt -s "${on[@]}"; fi
  return 0
}

complete -F ____APPNAME___bash_autocomplete __APPNAME__
