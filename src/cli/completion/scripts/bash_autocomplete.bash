# bash completion for __APPNAME__. Load it into the current shell with
#   eval "$(__APPNAME__ @completion bash)"
#
# A completion key, or an interrupt while one runs, leaves the shell's options and variables as they
# were: what needs shell options of the script's own runs in a child shell, and the registered
# function sets only COMPREPLY and the completion's options. On bash 4.4 to 5.2 an interrupt while
# one runs is taken only at the next key, as for any completion function: the line stays, what is
# typed next is added to it, and Enter runs it without its first character; a second Ctrl-C clears
# the line. A file name that holds a line break is not offered, whole or in part.
# Every function and variable of the script is named with the prefix ____APPNAME___: a variable that
# a typed path names is read as the user's shell holds it, never as one of the script's own.
#
# Namerefs and ${var@a} came with bash 4.4: an older bash completes file names for __APPNAME__ as
# for any command, is told why, and gets nothing else of the script.
if ((BASH_VERSINFO[0] * 100 + BASH_VERSINFO[1] < 404)); then
  echo "__APPNAME__: bash completion needs bash 4.4 or newer; this is bash $BASH_VERSION" >&2
  complete -o bashdefault -o default __APPNAME__
else

# Reads the command line as the shell would, up to $1 characters before the cursor: sets
# ____APPNAME___word to the last word there without its quoting, ____APPNAME___marks to a letter for
# each of its characters (u unquoted, d inside double quotes, q quoted), ____APPNAME___quote to the
# quote still open at its end (', " or $ for $'...'), ____APPNAME___at[k] to the index in the line
# after which k characters of the word are read, and ____APPNAME___cuts[k] to the same where no
# quote is open (the last such index in both).
____APPNAME___word_before() {
  local ____APPNAME___in=${COMP_LINE:0:COMP_POINT-$1} ____APPNAME___c ____APPNAME___next
  local ____APPNAME___i ____APPNAME___ansi='' ____APPNAME___pct=% ____APPNAME___pcts=%%
  local ____APPNAME___escaped="\\'" ____APPNAME___apostrophe="'"
  ____APPNAME___word='' ____APPNAME___marks='' ____APPNAME___quote='' ____APPNAME___cuts=(0)
  ____APPNAME___at=(0)
  for ((____APPNAME___i = 0; ____APPNAME___i < ${#____APPNAME___in}; ____APPNAME___i++)); do
    ____APPNAME___c=${____APPNAME___in:____APPNAME___i:1}
    ____APPNAME___next=${____APPNAME___in:____APPNAME___i+1:1}
    if [[ $____APPNAME___quote == "'" ]]; then
      if [[ $____APPNAME___c == "'" ]]; then
        ____APPNAME___quote=''
      else
        ____APPNAME___word+=$____APPNAME___c ____APPNAME___marks+=q
      fi
    elif [[ $____APPNAME___quote == '"' ]]; then
      if [[ $____APPNAME___c == '"' ]]; then
        ____APPNAME___quote=''
      elif [[ $____APPNAME___c == '\' && -n $____APPNAME___next &&
              '$`"\' == *"$____APPNAME___next"* ]]; then
        ____APPNAME___word+=$____APPNAME___next ____APPNAME___marks+=q
        ____APPNAME___i=$((____APPNAME___i + 1))
      else
        ____APPNAME___word+=$____APPNAME___c ____APPNAME___marks+=d
      fi
    elif [[ $____APPNAME___quote == '$' ]]; then
      # $'...': its escapes are read as printf reads them, the form the replies use, and \'.
      if [[ $____APPNAME___c == "'" ]]; then
        ____APPNAME___ansi=${____APPNAME___ansi//"$____APPNAME___pct"/$____APPNAME___pcts}
        ____APPNAME___ansi=${____APPNAME___ansi//"$____APPNAME___escaped"/$____APPNAME___apostrophe}
        printf -v ____APPNAME___c -- "$____APPNAME___ansi"
        ____APPNAME___word+=$____APPNAME___c ____APPNAME___quote=''
        while ((${#____APPNAME___marks} < ${#____APPNAME___word})); do ____APPNAME___marks+=q; done
      else
        ____APPNAME___ansi+=$____APPNAME___c
        if [[ $____APPNAME___c == '\' ]]; then
          ____APPNAME___ansi+=$____APPNAME___next ____APPNAME___i=$((____APPNAME___i + 1))
        fi
      fi
    elif [[ $____APPNAME___c == [$' \t\n'] ]]; then
      ____APPNAME___word='' ____APPNAME___marks='' ____APPNAME___cuts=() ____APPNAME___at=()
    elif [[ $____APPNAME___c == "'" || $____APPNAME___c == '"' ]]; then
      ____APPNAME___quote=$____APPNAME___c
    elif [[ $____APPNAME___c == '$' && $____APPNAME___next == "'" ]]; then
      ____APPNAME___quote='$' ____APPNAME___ansi=''
      ____APPNAME___i=$((____APPNAME___i + 1))
    elif [[ $____APPNAME___c == '\' ]]; then
      ____APPNAME___word+=$____APPNAME___next ____APPNAME___marks+=q
      ____APPNAME___i=$((____APPNAME___i + 1))
    else
      ____APPNAME___word+=$____APPNAME___c ____APPNAME___marks+=u
    fi
    ____APPNAME___at[${#____APPNAME___word}]=$((____APPNAME___i + 1))
    if [[ -z $____APPNAME___quote ]]; then
      ____APPNAME___cuts[${#____APPNAME___word}]=$((____APPNAME___i + 1))
    fi
  done
}

# Sets ____APPNAME___quoted to each of the names in the array named $2 quoted for the quote $1 that
# is open ('' for none, ' or "), $3 (if given) naming text that holds every character they hold;
# character by character, so that the quoting of a name's first characters is the start of its
# quoting: the common part of several replies then ends where a character's quoting does. Each
# pattern and replacement is a variable, which every compatibility level reads alike.
____APPNAME___quote_all() {
  local ____APPNAME___mode=$1 ____APPNAME___all ____APPNAME___printed ____APPNAME___i
  local ____APPNAME___c ____APPNAME___by ____APPNAME___sep=${IFS- }
  local -n ____APPNAME___list=$2 ____APPNAME___chars=${3:-____APPNAME___all}
  ____APPNAME___quoted=()
  ((${#____APPNAME___list[@]})) || return 0
  if [[ -z ${3-} ]]; then ____APPNAME___all="${____APPNAME___list[*]}"; fi
  case $____APPNAME___mode in
    "'")
      ____APPNAME___quoted=("${____APPNAME___list[@]}")
      ____APPNAME___c="'" ____APPNAME___by="'\\''"
      if [[ $____APPNAME___chars == *"$____APPNAME___c"* ]]; then
        ____APPNAME___quoted=("${____APPNAME___quoted[@]//"$____APPNAME___c"/$____APPNAME___by}")
      fi
      ;;
    '"')
      # A pass over every name only for a character that some name holds; the backslash first.
      ____APPNAME___quoted=("${____APPNAME___list[@]}")
      for ____APPNAME___c in '\' '$' '`' '"' '!'; do
        [[ $____APPNAME___chars == *"$____APPNAME___c"* ]] || continue
        ____APPNAME___by=\\$____APPNAME___c
        if [[ $____APPNAME___c == '!' ]]; then ____APPNAME___by='"\!"'; fi
        ____APPNAME___quoted=("${____APPNAME___quoted[@]//"$____APPNAME___c"/$____APPNAME___by}")
      done
      ;;
    *)
      printf -v ____APPNAME___printed '%q\n' "${____APPNAME___list[@]}"
      # The here-string's own line break gives one empty name more, dropped after: a pattern
      # removal over the whole text would cost as much as a scan of it for each of its
      # characters once an interrupt has come, holding the end of the interrupted child.
      mapfile -t ____APPNAME___quoted <<<"$____APPNAME___printed"
      unset '____APPNAME___quoted[-1]'
      # An empty name, and one that %q put whole in $'...', are quoted one by one. The names
      # are joined by IFS's first character, whatever a read-only IFS holds.
      ____APPNAME___sep=${____APPNAME___sep:0:1} ____APPNAME___c="''"
      if [[ $____APPNAME___sep${____APPNAME___quoted[*]}$____APPNAME___sep == \
              *"$____APPNAME___sep$____APPNAME___c$____APPNAME___sep"* ||
            ${____APPNAME___quoted[*]} == *"\$'"* ]]; then
        for ____APPNAME___i in "${!____APPNAME___quoted[@]}"; do
          if [[ ${____APPNAME___quoted[____APPNAME___i]} == "''" ||
                ${____APPNAME___quoted[____APPNAME___i]} == "\$'"* ]]; then
            ____APPNAME___quote_controls "${____APPNAME___list[____APPNAME___i]}"
            ____APPNAME___quoted[____APPNAME___i]=$____APPNAME___one
          fi
        done
      fi
      ;;
  esac
}

# Sets ____APPNAME___one to $1 quoted for the quote $2 that is open, as ____APPNAME___quote_all
# quotes each name.
____APPNAME___quote() {
  local -a ____APPNAME___quoted ____APPNAME___text
  # Assigned apart from "local": bash 5.1 drops one of two adjacent \001 bytes there.
  ____APPNAME___text=("$1")
  ____APPNAME___quote_all "$2" ____APPNAME___text
  ____APPNAME___one=${____APPNAME___quoted[0]}
}

# Sets ____APPNAME___one to $1 quoted outside quotes as %q quotes it, but each control character
# alone in $'...', where %q puts the whole text in it.
____APPNAME___quote_controls() {
  local ____APPNAME___s=$1 ____APPNAME___c ____APPNAME___run='' ____APPNAME___i
  ____APPNAME___one=''
  for ((____APPNAME___i = 0; ____APPNAME___i < ${#____APPNAME___s}; ____APPNAME___i++)); do
    printf -v ____APPNAME___c %q "${____APPNAME___s:____APPNAME___i:1}"
    if [[ $____APPNAME___c == "\$'"* ]]; then
      if [[ -n $____APPNAME___run ]]; then printf -v ____APPNAME___run %q "$____APPNAME___run"; fi
      ____APPNAME___one+=$____APPNAME___run$____APPNAME___c ____APPNAME___run=''
    else
      ____APPNAME___run+=${____APPNAME___s:____APPNAME___i:1}
    fi
  done
  if [[ -n $____APPNAME___run ]]; then printf -v ____APPNAME___run %q "$____APPNAME___run"; fi
  ____APPNAME___one+=$____APPNAME___run
}

# Sets ____APPNAME___folder to the folder part $1 of a path as the shell would read it, $2 telling
# which of its characters were quoted: a leading "~" and "$name" or "${name}" outside single quotes
# are expanded, every other character taken as it stands, so that nothing a name holds is run. IFS
# and GLOBIGNORE are read as the user has them (____APPNAME___user_IFS,
# ____APPNAME___user_GLOBIGNORE).
____APPNAME___folder() {
  local ____APPNAME___in=$1 ____APPNAME___m=$2 ____APPNAME___i=0 ____APPNAME___c ____APPNAME___name
  local ____APPNAME___tilde ____APPNAME___next ____APPNAME___mark
  local ____APPNAME___letters=_abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ
  local ____APPNAME___digits=0123456789
  ____APPNAME___folder=''
  if [[ ${____APPNAME___in:0:1} == '~' ]]; then
    ____APPNAME___tilde=${____APPNAME___in%%/*}
    if [[ ${____APPNAME___m:0:${#____APPNAME___tilde}} != *[qd]* ]]; then
      case ${____APPNAME___tilde:1} in
        '') ____APPNAME___folder=$HOME ;;
        +) ____APPNAME___folder=$PWD ;;
        -) ____APPNAME___folder=$OLDPWD ;;
        *[!"$____APPNAME___letters$____APPNAME___digits".-]*)
          ____APPNAME___folder=$____APPNAME___tilde
          ;;
        *)
          # A user name, checked above to hold no shell syntax.
          eval "____APPNAME___folder=$____APPNAME___tilde"
          ;;
      esac
      ____APPNAME___i=${#____APPNAME___tilde}
    fi
  fi
  while ((____APPNAME___i < ${#____APPNAME___in})); do
    ____APPNAME___c=${____APPNAME___in:____APPNAME___i:1}
    ____APPNAME___i=$((____APPNAME___i + 1))
    ____APPNAME___name=''
    if [[ $____APPNAME___c == '$' && ${____APPNAME___m:____APPNAME___i-1:1} != q ]]; then
      if [[ ${____APPNAME___in:____APPNAME___i:1} == '{' ]]; then
        ____APPNAME___name=${____APPNAME___in:____APPNAME___i+1}
        ____APPNAME___name=${____APPNAME___name%%\}*}
        if [[ -n $____APPNAME___name &&
              $____APPNAME___name != *[!"$____APPNAME___letters$____APPNAME___digits"]* &&
              $____APPNAME___letters == *"${____APPNAME___name:0:1}"* &&
              ${____APPNAME___in:____APPNAME___i+1+${#____APPNAME___name}:1} == '}' ]]; then
          ____APPNAME___i=$((____APPNAME___i + ${#____APPNAME___name} + 2))
        else
          ____APPNAME___name=''
        fi
      else
        # The name goes on over letters and digits quoted as the "$" is.
        ____APPNAME___next=${____APPNAME___in:____APPNAME___i:1}
        ____APPNAME___mark=${____APPNAME___m:____APPNAME___i:1}
        while [[ -n $____APPNAME___next &&
                 "$____APPNAME___letters$____APPNAME___digits" == *"$____APPNAME___next"* &&
                 $____APPNAME___mark == "${____APPNAME___m:____APPNAME___i-1:1}" ]]; do
          ____APPNAME___name+=$____APPNAME___next
          ____APPNAME___next=${____APPNAME___in:____APPNAME___i+${#____APPNAME___name}:1}
          ____APPNAME___mark=${____APPNAME___m:____APPNAME___i+${#____APPNAME___name}:1}
        done
        if [[ -n $____APPNAME___name &&
              $____APPNAME___letters == *"${____APPNAME___name:0:1}"* ]]; then
          ____APPNAME___i=$((____APPNAME___i + ${#____APPNAME___name}))
        else
          ____APPNAME___name=''
        fi
      fi
    fi
    case $____APPNAME___name in
      '') ____APPNAME___folder+=$____APPNAME___c ;;
      IFS | GLOBIGNORE)
        ____APPNAME___name=____APPNAME___user_$____APPNAME___name
        ____APPNAME___folder+=${!____APPNAME___name}
        ;;
      *) ____APPNAME___folder+=${!____APPNAME___name} ;;
    esac
  done
}

# Sets ____APPNAME___literal to $1 as a glob pattern that matches that text alone.
____APPNAME___literal() {
  local ____APPNAME___c ____APPNAME___by
  ____APPNAME___literal=$1
  for ____APPNAME___c in '\' '*' '?' '[' ']' '(' ')' '|' '@' '!' '+'; do
    [[ $____APPNAME___literal == *"$____APPNAME___c"* ]] || continue
    ____APPNAME___by=\\$____APPNAME___c
    ____APPNAME___literal=${____APPNAME___literal//"$____APPNAME___c"/$____APPNAME___by}
  done
}

# Whether readline drops the name $2 of the folder typed as $1 for a suffix that FIGNORE lists (the
# caller's ____APPNAME___ignores): the name as readline has it, the typed folder and all, ends with
# the suffix and is longer than it (or as long, where ____APPNAME___whole says bash 5.3 or newer
# runs).
____APPNAME___ignored() {
  local ____APPNAME___suffix ____APPNAME___full=$1$2
  for ____APPNAME___suffix in "${____APPNAME___ignores[@]}"; do
    if [[ -n $____APPNAME___suffix &&
          ${#____APPNAME___full} -ge $((${#____APPNAME___suffix} + 1 - ____APPNAME___whole)) &&
          $____APPNAME___full == *"$____APPNAME___suffix" ]]; then
      return 0
    fi
  done
  return 1
}

# Sets ____APPNAME___ignore to the GLOBIGNORE patterns that drop from a glob of the folder $1 (typed
# as $2) the names that ____APPNAME___ignored drops for the caller's ____APPNAME___ignores, and
# their folders' "name/": a name's suffix through "?*", a suffix that holds a "/" only for the name
# after its last "/".
____APPNAME___ignore_patterns() {
  local ____APPNAME___suffix ____APPNAME___head ____APPNAME___tail ____APPNAME___pattern
  local ____APPNAME___folder_literal
  ____APPNAME___literal "$1"
  ____APPNAME___folder_literal=$____APPNAME___literal ____APPNAME___ignore=''
  for ____APPNAME___suffix in "${____APPNAME___ignores[@]}"; do
    [[ -n $____APPNAME___suffix ]] || continue
    if [[ $____APPNAME___suffix == */* ]]; then
      ____APPNAME___tail=${____APPNAME___suffix##*/}
      ____APPNAME___head=${____APPNAME___suffix%"$____APPNAME___tail"}
      [[ -n $____APPNAME___tail && $2 == *"$____APPNAME___head" ]] || continue
      ((${#2} + ____APPNAME___whole > ${#____APPNAME___head})) || continue
      ____APPNAME___literal "$____APPNAME___tail"
      ____APPNAME___pattern=$____APPNAME___folder_literal$____APPNAME___literal
    else
      ____APPNAME___literal "$____APPNAME___suffix"
      ____APPNAME___pattern=$____APPNAME___folder_literal'*'$____APPNAME___literal
      if [[ -z $2 ]] && ((!____APPNAME___whole)); then
        ____APPNAME___pattern=$____APPNAME___folder_literal'?*'$____APPNAME___literal
      fi
    fi
    ____APPNAME___ignore+=:$____APPNAME___pattern:$____APPNAME___pattern/
  done
  ____APPNAME___ignore=${____APPNAME___ignore#:}
}

# Sets ____APPNAME___rests to the names in the folder $1 (typed as $2) that readline's file
# completion offers for the start $3 of a name, without their first $4 characters, each folder with
# "/" after it where readline marks folders, and ____APPNAME___joined to text that holds every
# character they hold. The readline settings are ____APPNAME___fold (completion-ignore-case),
# ____APPNAME___map (completion-map-case), ____APPNAME___hidden (match-hidden-files) and
# ____APPNAME___mark (mark-directories). A folder of many names is read in a few passes over them
# all, without a step in bash for each: the glob drops what FIGNORE lists (through GLOBIGNORE), the
# folders are the same glob with a "/", and a few of them are found among the sorted names by
# bisection. Many folders among other names, a pattern that would need GLOBIGNORE's ":", a
# case-folded FIGNORE, a name holding a line break or a kept start of a case-folded name take a step
# per name.
____APPNAME___names() {
  local ____APPNAME___in=$1 ____APPNAME___typed=$2 ____APPNAME___base=$3 ____APPNAME___skip=$4
  local ____APPNAME___start ____APPNAME___pattern ____APPNAME___name
  local ____APPNAME___low ____APPNAME___high ____APPNAME___mid ____APPNAME___ignore=''
  local ____APPNAME___per_name=0 ____APPNAME___rest ____APPNAME___piece
  local -a ____APPNAME___found=() ____APPNAME___folders=() ____APPNAME___ignores=()
  if [[ -n $____APPNAME___fignore ]]; then
    # Split at ":" by mapfile: IFS may be read-only.
    mapfile -t -d : ____APPNAME___ignores <<<"$____APPNAME___fignore"
    ____APPNAME___ignores[-1]=${____APPNAME___ignores[-1]%$'\n'}
  fi
  # The globs read their pattern through eval, the name's start quoted by %q, so that no IFS
  # splits it and nothing in it runs; where "-" and "_" match each other, each is a "[-_]".
  printf -v ____APPNAME___pattern %q "$____APPNAME___base"
  if ((____APPNAME___fold && ____APPNAME___map)) && [[ $____APPNAME___base == *[-_]* ]]; then
    ____APPNAME___pattern='' ____APPNAME___rest=$____APPNAME___base
    while [[ -n $____APPNAME___rest ]]; do
      ____APPNAME___piece=${____APPNAME___rest%%[-_]*}
      if [[ -z $____APPNAME___piece ]]; then
        ____APPNAME___pattern+='[-_]' ____APPNAME___rest=${____APPNAME___rest:1}
        continue
      fi
      ____APPNAME___rest=${____APPNAME___rest:${#____APPNAME___piece}}
      printf -v ____APPNAME___piece %q "$____APPNAME___piece"
      ____APPNAME___pattern+=$____APPNAME___piece
    done
  fi
  ____APPNAME___start=${____APPNAME___base:0:____APPNAME___skip}
  if ((${#____APPNAME___ignores[@]})); then
    ____APPNAME___ignore_patterns "$____APPNAME___in" "$____APPNAME___typed"
    if [[ -n $____APPNAME___ignore &&
          ($____APPNAME___fold == 1 || $____APPNAME___in == *:*) ]]; then
      ____APPNAME___per_name=1
    fi
  fi
  if ((____APPNAME___fold && ____APPNAME___skip)); then ____APPNAME___per_name=1; fi

  # GLOBIGNORE first: setting it turns dotglob on or off. A readonly one is left as it is.
  if ((____APPNAME___fixed)); then
    ____APPNAME___per_name=1
  elif ((____APPNAME___per_name)); then
    GLOBIGNORE=''
  else
    GLOBIGNORE=$____APPNAME___ignore
  fi
  if [[ -z $____APPNAME___base ]] && ((!____APPNAME___hidden)); then
    shopt -u dotglob
  else
    shopt -s dotglob
  fi
  if ((____APPNAME___fold)); then shopt -s nocaseglob; else shopt -u nocaseglob; fi
  eval "____APPNAME___rests=(\"\$____APPNAME___in\"$____APPNAME___pattern*)"
  if [[ -n $____APPNAME___in ]]; then
    ____APPNAME___rests=("${____APPNAME___rests[@]#"$____APPNAME___in"}")
  fi
  if [[ $____APPNAME___base == . || $____APPNAME___base == .. ]]; then
    # Readline offers "." and ".." too, which the glob leaves out, and FIGNORE can drop them.
    ____APPNAME___found=()
    for ____APPNAME___name in "${____APPNAME___rests[@]}"; do
      if [[ $____APPNAME___name != . && $____APPNAME___name != .. ]]; then
        ____APPNAME___found+=("$____APPNAME___name")
      fi
    done
    ____APPNAME___rests=()
    for ____APPNAME___name in . ..; do
      [[ $____APPNAME___name == "$____APPNAME___base"* ]] || continue
      if ((${#____APPNAME___ignores[@]})) &&
         ____APPNAME___ignored "$____APPNAME___typed" "$____APPNAME___name"; then
        continue
      fi
      ____APPNAME___rests+=("$____APPNAME___name")
    done
    ____APPNAME___rests+=("${____APPNAME___found[@]}")
  fi
  ____APPNAME___joined="${____APPNAME___rests[*]}"
  if [[ $____APPNAME___joined == *$'\n'* ]]; then ____APPNAME___per_name=1; fi
  if ((____APPNAME___mark && !____APPNAME___per_name)); then
    eval "____APPNAME___folders=(\"\$____APPNAME___in\"$____APPNAME___pattern*/)"
    if ((${#____APPNAME___folders[@]} == ${#____APPNAME___rests[@]})) &&
       [[ $____APPNAME___base != . && $____APPNAME___base != .. ]]; then
      # The same glob with a "/": every name is a folder.
      ((____APPNAME___fixed)) || GLOBIGNORE=''
      ____APPNAME___rests=("${____APPNAME___folders[@]}")
      if [[ -n $____APPNAME___in$____APPNAME___start ]]; then
        ____APPNAME___rests=("${____APPNAME___rests[@]#"$____APPNAME___in$____APPNAME___start"}")
      fi
      return 0
    fi
    # Many folders among other names: each is marked on a step of its own.
    if ((${#____APPNAME___folders[@]} > 64)); then ____APPNAME___per_name=2; fi
  fi
  ((____APPNAME___fixed)) || GLOBIGNORE=''

  if ((____APPNAME___per_name == 1)); then
    # The names that readline keeps, looked at one by one.
    ____APPNAME___found=("${____APPNAME___rests[@]}") ____APPNAME___rests=()
    for ____APPNAME___name in "${____APPNAME___found[@]}"; do
      [[ $____APPNAME___name != *$'\n'* ]] || continue
      [[ $____APPNAME___name == "$____APPNAME___start"* ]] || continue
      if ((${#____APPNAME___ignores[@]})) &&
         ____APPNAME___ignored "$____APPNAME___typed" "$____APPNAME___name"; then
        continue
      fi
      ____APPNAME___rests+=("$____APPNAME___name")
    done
  fi
  if ((____APPNAME___skip)); then
    ____APPNAME___rests=("${____APPNAME___rests[@]#"$____APPNAME___start"}")
  fi
  if ((____APPNAME___per_name)); then
    ((____APPNAME___mark)) || return 0
    ____APPNAME___found=("${____APPNAME___rests[@]}") ____APPNAME___rests=()
    for ____APPNAME___name in "${____APPNAME___found[@]}"; do
      if [[ -d $____APPNAME___in$____APPNAME___start$____APPNAME___name ]]; then
        ____APPNAME___rests+=("$____APPNAME___name/")
      else
        ____APPNAME___rests+=("$____APPNAME___name")
      fi
    done
    return 0
  fi
  if [[ $____APPNAME___base == . || $____APPNAME___base == .. ]] && ((____APPNAME___mark)); then
    ____APPNAME___folders=("$____APPNAME___in." "$____APPNAME___in.." "${____APPNAME___folders[@]}")
  fi
  for ____APPNAME___name in "${____APPNAME___folders[@]}"; do
    ____APPNAME___name=${____APPNAME___name#"$____APPNAME___in"}
    ____APPNAME___name=${____APPNAME___name%/}
    ____APPNAME___name=${____APPNAME___name:____APPNAME___skip}
    ____APPNAME___low=0 ____APPNAME___high=${#____APPNAME___rests[@]}
    while ((____APPNAME___low < ____APPNAME___high)); do
      ____APPNAME___mid=$(((____APPNAME___low + ____APPNAME___high) / 2))
      if [[ ${____APPNAME___rests[____APPNAME___mid]} < $____APPNAME___name ]]; then
        ____APPNAME___low=$((____APPNAME___mid + 1))
      else
        ____APPNAME___high=$____APPNAME___mid
      fi
    done
    if [[ ${____APPNAME___rests[____APPNAME___low]-} != "$____APPNAME___name" ]]; then
      # Sorted otherwise than [[ < ]] sorts: look through them all.
      for ____APPNAME___low in "${!____APPNAME___rests[@]}"; do
        [[ ${____APPNAME___rests[____APPNAME___low]} != "$____APPNAME___name" ]] || break
      done
    fi
    if [[ ${____APPNAME___rests[____APPNAME___low]-} == "$____APPNAME___name" ]]; then
      ____APPNAME___rests[____APPNAME___low]+=/
    fi
  done
}

# Reads the readline settings that change which names file completion offers and how it marks them:
# sets ____APPNAME___fold, ____APPNAME___map, ____APPNAME___hidden, ____APPNAME___mark and
# ____APPNAME___mark_links to 1 where they are on.
____APPNAME___readline_settings() {
  local ____APPNAME___settings
  # Whole lines: a string setting's value may hold another setting's text.
  ____APPNAME___settings=$'\n'$(bind -v 2>/dev/null)$'\n'
  ____APPNAME___fold=0 ____APPNAME___map=0 ____APPNAME___hidden=1 ____APPNAME___mark=1
  ____APPNAME___mark_links=0
  [[ $____APPNAME___settings != *$'\nset completion-ignore-case on\n'* ]] || ____APPNAME___fold=1
  [[ $____APPNAME___settings != *$'\nset completion-map-case on\n'* ]] || ____APPNAME___map=1
  [[ $____APPNAME___settings != *$'\nset match-hidden-files off\n'* ]] || ____APPNAME___hidden=0
  [[ $____APPNAME___settings != *$'\nset mark-directories off\n'* ]] || ____APPNAME___mark=0
  [[ $____APPNAME___settings != *$'\nset mark-symlinked-directories on\n'* ]] ||
    ____APPNAME___mark_links=1
}

# Offers the files whose names begin with the path $2 of a file reference, $1 being the reference's
# text before the path and $3 the index in the line where readline's piece starts; the line as
# ____APPNAME___word_before read it is in the caller's ____APPNAME___word, ____APPNAME___marks,
# ____APPNAME___quote, ____APPNAME___cuts, ____APPNAME___at, and ____APPNAME___kept and
# ____APPNAME___kept_quote before that piece. The line keeps what the user typed up to the first
# point at or after the path's last "/" where no quote is open (inside a quote they opened, up to
# that "/"); each reply adds the rest of a name quoted for the quote that is open, and readline is
# told to quote nothing: a reply that names no file would otherwise be expanded by bash to see
# whether it is a folder.
____APPNAME___references() {
  local ____APPNAME___prefix=$1 ____APPNAME___path=$2 ____APPNAME___start=$3
  local ____APPNAME___base=${____APPNAME___path##*/}
  local ____APPNAME___dir=${____APPNAME___path:0:${#____APPNAME___path}-${#____APPNAME___base}}
  local ____APPNAME___k=$((${#____APPNAME___prefix} + ${#____APPNAME___dir})) ____APPNAME___cut
  local ____APPNAME___typed ____APPNAME___skip ____APPNAME___name ____APPNAME___file
  local ____APPNAME___first=$____APPNAME___k ____APPNAME___fold ____APPNAME___map
  local ____APPNAME___hidden ____APPNAME___mark ____APPNAME___mark_links ____APPNAME___folder
  local ____APPNAME___fignore=${FIGNORE-}
  local ____APPNAME___joined ____APPNAME___by ____APPNAME___key=${COMP_TYPE:-9}
  local -a ____APPNAME___rests ____APPNAME___quoted
  [[ $____APPNAME___quote != '$' ]] || return 0  # inside $'...' a name would need its escapes
  while ((____APPNAME___k <= ${#____APPNAME___word})) &&
        [[ -z ${____APPNAME___cuts[____APPNAME___k]+set} ]]; do
    ____APPNAME___k=$((____APPNAME___k + 1))
  done
  if ((____APPNAME___k <= ${#____APPNAME___word})); then
    ____APPNAME___cut=${____APPNAME___cuts[____APPNAME___k]}
  else
    # Inside the quote: up to the "/".
    ____APPNAME___k=$____APPNAME___first
    while ((____APPNAME___k < ${#____APPNAME___word})) &&
          [[ -z ${____APPNAME___at[____APPNAME___k]+set} ]]; do
      ____APPNAME___k=$((____APPNAME___k + 1))
    done
    ____APPNAME___cut=${____APPNAME___at[____APPNAME___k]}
  fi
  if ((____APPNAME___cut < ____APPNAME___start)); then
    # Readline's piece starts further on: the line keeps it up to there.
    [[ $____APPNAME___kept_quote == "$____APPNAME___quote" ]] || return 0
    ____APPNAME___cut=$____APPNAME___start ____APPNAME___k=${#____APPNAME___kept}
  fi
  ____APPNAME___typed=${COMP_LINE:____APPNAME___start:____APPNAME___cut-____APPNAME___start}
  ____APPNAME___skip=$((____APPNAME___k - ____APPNAME___first))
  ____APPNAME___compopt +o filenames -o noquote

  ____APPNAME___readline_settings
  ____APPNAME___folder "$____APPNAME___dir" \
    "${____APPNAME___marks:${#____APPNAME___prefix}:${#____APPNAME___dir}}"
  ____APPNAME___names "$____APPNAME___folder" "$____APPNAME___dir" \
    "$____APPNAME___base" "$____APPNAME___skip"
  if ((${#____APPNAME___rests[@]} == 0)) && [[ -n $____APPNAME___fignore ]] &&
     ! shopt -q force_fignore; then
    # Without force_fignore, readline keeps the names when FIGNORE would drop them all.
    ____APPNAME___fignore='' ____APPNAME___names "$____APPNAME___folder" "$____APPNAME___dir" \
      "$____APPNAME___base" "$____APPNAME___skip"
  fi
  # Readline lists and cycles the replies in the order given: the names', not their quoting's.
  ____APPNAME___compopt -o nosort
  # The first name whole, and its file.
  ____APPNAME___name=${____APPNAME___base:0:____APPNAME___skip}${____APPNAME___rests[0]%/}
  ____APPNAME___file=$____APPNAME___folder$____APPNAME___name
  if ((____APPNAME___key == 42)); then
    # insert-completions puts in every name as it is, a folder without its "/".
    ____APPNAME___rests=("${____APPNAME___rests[@]%/}")
  elif ((${#____APPNAME___rests[@]} == 1)); then
    # One name: readline marks a folder, and a link to one only where it completed the name or
    # mark-symlinked-directories is on, unless a "/" follows the cursor; after a folder or a
    # link to one, no blank.
    if [[ -d $____APPNAME___file ]]; then
      ____APPNAME___compopt -o nospace
      ____APPNAME___rests[0]=${____APPNAME___rests[0]%/}
      if ((____APPNAME___mark)) && [[ ${COMP_LINE:COMP_POINT:1} != / ]]; then
        if [[ ! -L $____APPNAME___file || $____APPNAME___name == "$____APPNAME___base" ]] ||
           ((____APPNAME___mark_links)); then
          ____APPNAME___rests[0]+=/
        fi
      fi
    fi
  fi
  ____APPNAME___quote_all "$____APPNAME___quote" ____APPNAME___rests ____APPNAME___joined
  # Unquoted: the typed text is put in as it stands at every compatibility level.
  COMPREPLY=("${____APPNAME___quoted[@]/#/$____APPNAME___typed}")
  case $____APPNAME___key in
    42) ____APPNAME___insert_all "$____APPNAME___start" ;;
    37)
      # Past the last reply, readline puts back their common part.
      if ((${#COMPREPLY[@]} > 1)); then ____APPNAME___diverge "$____APPNAME___typed"; fi
      # menu-complete puts in one reply at a time, and closes the quote after each as after one.
      if [[ -n $____APPNAME___quote ]]; then
        ____APPNAME___by=$____APPNAME___quote$____APPNAME___quote
        COMPREPLY=("${COMPREPLY[@]/%"$____APPNAME___quote"/$____APPNAME___by}")
      fi
      # One blank rule for all: that of the first, put in at once.
      if ((${#____APPNAME___rests[@]})) && [[ -d $____APPNAME___file ]]; then
        ____APPNAME___compopt -o nospace
      fi
      ;;
    *)
      if ((${#COMPREPLY[@]} > 1)); then
        ____APPNAME___diverge "$____APPNAME___typed"
      elif ((${#COMPREPLY[@]} == 1)) && [[ -n $____APPNAME___quote &&
            ${COMPREPLY[0]} == *"$____APPNAME___quote" ]]; then
        # Readline closes the quote only after a reply that does not end with its character.
        COMPREPLY[0]+=$____APPNAME___quote
      fi
      ;;
  esac
}

# insert-completions takes out the quote that is open before readline's piece, which starts at
# $1, and puts in every reply with a blank after it, quoting none: each reply opens and closes
# that quote itself, and each after the first starts with the reference's text from its "@" up to
# where readline's piece starts, since only the first one follows that text on the line.
____APPNAME___insert_all() {
  local ____APPNAME___from=$1 ____APPNAME___before_at=${____APPNAME___word%@*}
  local ____APPNAME___head ____APPNAME___first
  if [[ -n $____APPNAME___quote ]]; then
    ____APPNAME___from=$((____APPNAME___from - 1))
    COMPREPLY=("${COMPREPLY[@]/#/$____APPNAME___quote}")
    COMPREPLY=("${COMPREPLY[@]/%/$____APPNAME___quote}")
  fi
  if ((${#____APPNAME___kept} > ${#____APPNAME___before_at} && ${#COMPREPLY[@]} > 1)); then
    ____APPNAME___head=${COMP_LINE:0:____APPNAME___from}
    ____APPNAME___head=@${____APPNAME___head##*@}
    ____APPNAME___first=${COMPREPLY[0]}
    COMPREPLY=("${COMPREPLY[@]/#/$____APPNAME___head}")
    COMPREPLY[0]=$____APPNAME___first
  fi
}

# Readline inserts the common part of the replies (without case where completion-ignore-case is on):
# where every reply goes on with the same first character of different quoted characters (a
# backslash, "$'"), that part would end inside one, and where every reply goes on with a folder's
# "/" (names alike but for case), it would take that "/" as typed. The replies that differ there
# from the first, or the first where all go on with "/", get an empty pair of quotes in front of
# it. $1 is the typed text that starts each reply, ____APPNAME___rests the names they quote and
# ____APPNAME___quote the quote that is open.
____APPNAME___diverge() {
  local ____APPNAME___typed=$1 ____APPNAME___common=${____APPNAME___rests[0]%/} ____APPNAME___rest
  local ____APPNAME___i ____APPNAME___one ____APPNAME___pos ____APPNAME___head ____APPNAME___next
  local ____APPNAME___pair="''"
  local ____APPNAME___bytes=0
  case ${LC_ALL:-${LC_COLLATE:-${LANG:-C}}} in
    C | POSIX | C.UTF-8 | C.utf8) ____APPNAME___bytes=1 ;;
  esac
  # A GLOBSORT that could not be unset may sort otherwise.
  if ((____APPNAME___fold)) || [[ ${GLOBSORT:-name} != name && $GLOBSORT != +name ]]; then
    ____APPNAME___bytes=0
  fi
  if ((____APPNAME___fold)); then shopt -s nocasematch; fi
  case $____APPNAME___bytes in
    1)
      # The glob sorted the names by their bytes: the first and the last share what all share.
      ____APPNAME___rest=${____APPNAME___rests[${#____APPNAME___rests[@]} - 1]%/}
      while [[ $____APPNAME___rest != "$____APPNAME___common"* ]]; do
        ____APPNAME___common=${____APPNAME___common:0:${#____APPNAME___common}-1}
      done
      ;;
    *)
      for ____APPNAME___rest in "${____APPNAME___rests[@]}"; do
        while [[ $____APPNAME___rest != "$____APPNAME___common"* ]]; do
          ____APPNAME___common=${____APPNAME___common:0:${#____APPNAME___common}-1}
        done
      done
      ;;
  esac
  shopt -u nocasematch
  ____APPNAME___quote "$____APPNAME___common" "$____APPNAME___quote"
  ____APPNAME___pos=$((${#____APPNAME___typed} + ${#____APPNAME___one}))
  ____APPNAME___head=${COMPREPLY[0]:____APPNAME___pos:1}
  [[ -n $____APPNAME___head &&
     ${COMPREPLY[${#COMPREPLY[@]} - 1]:____APPNAME___pos:1} == "$____APPNAME___head" ]] || return 0
  for ____APPNAME___rest in "${COMPREPLY[@]}"; do
    [[ ${____APPNAME___rest:____APPNAME___pos:1} == "$____APPNAME___head" ]] || return 0
  done
  if [[ $____APPNAME___quote == '"' ]]; then ____APPNAME___pair='""'; fi
  ____APPNAME___next=${____APPNAME___rests[0]:${#____APPNAME___common}:1}
  # A name is quoted character by character: its common part's quoting is as long as the first's.
  if [[ $____APPNAME___next == / ]]; then
    ____APPNAME___one=${COMPREPLY[0]}
    COMPREPLY[0]=${____APPNAME___one:0:____APPNAME___pos}$____APPNAME___pair
    COMPREPLY[0]+=${____APPNAME___one:____APPNAME___pos}
    return 0
  fi
  # Read in order, each name and reply once: a step back to the first would walk the list.
  ____APPNAME___i=0
  for ____APPNAME___rest in "${____APPNAME___rests[@]}"; do
    ____APPNAME___i=$((____APPNAME___i + 1))
    [[ ${____APPNAME___rest:${#____APPNAME___common}:1} != "$____APPNAME___next" ]] || continue
    ____APPNAME___one=${COMPREPLY[____APPNAME___i - 1]}
    COMPREPLY[____APPNAME___i - 1]=${____APPNAME___one:0:____APPNAME___pos}$____APPNAME___pair
    COMPREPLY[____APPNAME___i - 1]+=${____APPNAME___one:____APPNAME___pos}
  done
}

# The program's own file names: readline quotes the names and marks the folders. compgen prints
# them one a line, so a name that holds a line break is left out, not read as two.
____APPNAME___files() {
  ____APPNAME___compopt -o filenames
  mapfile -t COMPREPLY < <(compgen -f -X $'*\n*' -- "$1")
}

# Completes the words as bash handed them ($1 the command, $2 the piece readline replaces).
____APPNAME___complete() {
  local ____APPNAME___cur ____APPNAME___out ____APPNAME___status=0
  local ____APPNAME___word ____APPNAME___marks ____APPNAME___quote ____APPNAME___kept
  local ____APPNAME___kept_quote ____APPNAME___path ____APPNAME___prefix
  local -a ____APPNAME___cuts ____APPNAME___at
  if ((COMP_CWORD < 0 || COMP_POINT < ${#2})); then
    # Not run by readline (compgen -F): the piece is a word of its own after the command.
    local COMP_LINE="$1 $2" COMP_POINT COMP_CWORD=1
    local -a COMP_WORDS
    COMP_WORDS=("$1" "$2") COMP_POINT=${#COMP_LINE}
  fi
  ____APPNAME___cur=${COMP_WORDS[COMP_CWORD]}
  [[ ${COMP_WORDS[0]} != source ]] || return 0

  # A file reference ("@path", "@file://path", "@data://path", perhaps after other text) is read
  # from the line itself: bash may have split it at "@" and ":", and readline replaces only its last
  # piece, $2, so the replies start where that piece does.
  ____APPNAME___word_before "${#2}"
  ____APPNAME___kept=$____APPNAME___word ____APPNAME___kept_quote=$____APPNAME___quote
  ____APPNAME___word_before 0
  if [[ $____APPNAME___word == *@* ]]; then
    ____APPNAME___path=${____APPNAME___word##*@}
    case $____APPNAME___path in
      file://* | data://*) ____APPNAME___path=${____APPNAME___path:7} ;;
    esac
    ____APPNAME___prefix=${____APPNAME___word:0:${#____APPNAME___word}-${#____APPNAME___path}}
    ____APPNAME___references "$____APPNAME___prefix" "$____APPNAME___path" "$((COMP_POINT - ${#2}))"
    return 0
  fi

  # Word breaks that are empty and a quote left open make the whole line the first word.
  ((COMP_CWORD > 0)) || return 0
  # The status is part of the answer (10: file names); the assignment does not fail with it.
  ____APPNAME___out=$(COMPLETION_STYLE=bash __APPNAME__ __complete -- \
    "${COMP_WORDS[@]:1:COMP_CWORD-1}" \
    "$____APPNAME___cur" 2>/dev/null) || ____APPNAME___status=$?
  case $____APPNAME___status in
    0) if [[ -n $____APPNAME___out ]]; then mapfile -t COMPREPLY <<<"$____APPNAME___out"; fi ;;
    10) ____APPNAME___files "$____APPNAME___cur" ;;
    *) ;;  # 11 and failures: nothing to offer
  esac
}

# Runs in the child shell of one completion, so that the shell options its globs and pattern
# substitutions need are set there and nowhere else: prints a line of the compopt command to run,
# then one reply a line: a reply that holds a line break is left out, as no piece of it is one.
# A variable that the user made read-only is left as it is: an assignment to it would end the child.
____APPNAME___replies() {
  local ____APPNAME___user_IFS=${IFS-} ____APPNAME___user_GLOBIGNORE=${GLOBIGNORE-}
  local ____APPNAME___fixed=0 ____APPNAME___whole=0 ____APPNAME___literal ____APPNAME___one
  local ____APPNAME___version ____APPNAME___line ____APPNAME___reply ____APPNAME___ifs_fixed=0
  local -a ____APPNAME___options=() ____APPNAME___kept=()
  ____APPNAME___version=$((BASH_VERSINFO[0] * 100 + BASH_VERSINFO[1]))
  set +o errexit +o nounset +o noglob
  # The steps below hold under any IFS; a writable one joins a list by a blank.
  if [[ ${IFS@a} == *r* ]]; then ____APPNAME___ifs_fixed=1; else IFS=$' \t\n'; fi
  # The user's GLOBIGNORE is read from ____APPNAME___user_GLOBIGNORE; the globs set their own.
  if [[ ${GLOBIGNORE@a} == *r* ]]; then ____APPNAME___fixed=1; else GLOBIGNORE=''; fi
  shopt -s nullglob
  shopt -u failglob nocaseglob nocasematch
  if ((____APPNAME___version >= 502)); then
    # A glob of ".*" gives neither "." nor ".."; a replacement's "&" is an "&".
    shopt -s globskipdots
    shopt -u patsub_replacement
  fi
  # From 5.3 a FIGNORE suffix may be a whole name, and GLOBSORT may sort a glob otherwise than by
  # name.
  if ((____APPNAME___version >= 503)); then
    ____APPNAME___whole=1
    unset GLOBSORT 2>/dev/null
  fi
  COMPREPLY=()
  ____APPNAME___complete "$@"
  ____APPNAME___line=''
  if ((${#____APPNAME___options[@]})); then
    printf -v ____APPNAME___line '%s' "${____APPNAME___options[@]/#/ }"
  fi
  printf '%s\n' "compopt$____APPNAME___line"
  ((${#COMPREPLY[@]})) || return 0
  # The roads leave out names that hold a line break: only the text typed before them, which
  # starts each reply (the first and the last at least), may hold one.
  if [[ ${COMPREPLY[0]}${COMPREPLY[-1]} == *$'\n'* ]]; then
    for ____APPNAME___reply in "${COMPREPLY[@]}"; do
      [[ $____APPNAME___reply == *$'\n'* ]] || ____APPNAME___kept+=("$____APPNAME___reply")
    done
    COMPREPLY=("${____APPNAME___kept[@]}")
  fi
  if ((____APPNAME___ifs_fixed)); then
    printf '%s\n' "${COMPREPLY[@]}"
  else
    # Joined first: one write, where printf would take a step per reply.
    IFS=$'\n'
    printf '%s\n' "${COMPREPLY[*]}"
  fi
}

# Notes completion options (compopt's arguments) for the registered function to set.
____APPNAME___compopt() {
  ____APPNAME___options+=("$@")
}

# The registered function changes nothing of the user's shell: it sets only COMPREPLY and the
# completion's options, both read from the child that ____APPNAME___replies runs in, so that an
# interrupt at any point leaves the shell as it was (but for a COMPREPLY already set, which bash
# leaves after any completion function it interrupts). The last command's "$_" is given back last.
____APPNAME___bash_autocomplete() {
  local ____APPNAME___last=$_ ____APPNAME___out='' ____APPNAME___head
  local -a ____APPNAME___set=()
  # A child that was interrupted gives nothing, not part of its replies.
  ____APPNAME___out=$(____APPNAME___replies "$@") || ____APPNAME___out=''
  # The first line is short: it is looked for in the first characters only.
  ____APPNAME___head=${____APPNAME___out:0:1024}
  # Split at blanks by mapfile: IFS may be read-only.
  mapfile -t -d ' ' ____APPNAME___set <<<"${____APPNAME___head%%$'\n'*}"
  ____APPNAME___set[-1]=${____APPNAME___set[-1]%$'\n'}
  if ((${#____APPNAME___set[@]} > 1)) && [[ ${____APPNAME___set[0]} == compopt ]]; then
    compopt "${____APPNAME___set[@]:1}" 2>/dev/null || :
  fi
  # Last, so that an interrupt leaves COMPREPLY set for as short a time as it can.
  mapfile -t -s 1 COMPREPLY <<<"$____APPNAME___out"
  : "$____APPNAME___last"
}

complete -F ____APPNAME___bash_autocomplete __APPNAME__
fi
