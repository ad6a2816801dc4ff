# fish completion for __APPNAME__. Load it into the current shell with
#   __APPNAME__ @completion fish | source

# The names that start with $argv[2], each after $argv[1] and ended by a NUL (a name may hold a
# line break, so one a line would cut it into pieces), a folder's or a link's to a folder with
# "/" after it, as fish's own completion has them. With a third argument, the second one's
# leading "~" stands for that folder (the home folder) and stays "~" in the names. Every step
# takes all the names at once: a test and a print for each name took three times fish's own
# completion in a folder of 50,000 names.
function ____APPNAME___fish_paths
    set -l lead $argv[1]
    set -l typed $argv[2]
    set -l home $argv[3]
    # A named group keeps the text whole; a command's output, read back, loses the line breaks
    # it ends in.
    test -n "$home"; and string match -qr '^~(?<typed>[\s\S]*)\z' -- $typed
    set -l names "$home$typed"*
    # The glob tells the folders, and the links to them, with "/" and mostly without a test.
    set -l folders "$home$typed"*/
    # The others are the path as typed up to its last "/", then each one's own part: path filter
    # writes "./" before a name that starts with "-", and path basename takes it off again.
    string match -qr '^(?<dir>[\s\S]*/)' -- $typed; or set -l dir ''
    if test -z "$lead$home$dir"
        string join0 -- $folders
        path filter -vdZ -- $names | path basename -zZ
        return
    end
    set -l others (path filter -vdZ -- $names | path basename -zZ | string split0)
    if test -n "$home"
        set dir "~$dir"
        set folders $dir(path basename -Z -- $folders | string split0)/
    end
    string join0 -- $lead$folders $lead$dir$others
end

# Prints the candidates NUL-ended, for the "string split0" that reads them.
function ____APPNAME___fish_complete
    set -l tokens (commandline -opc)
    # The word as its name reads: "my\ f" and "\"my f" are both the start of "my file.txt". One
    # argument, whatever line breaks it holds; as typed where it does not read yet (a lone "\").
    # (string collect gives no argument at all for an empty text.)
    set -l word (commandline -ct | string collect)
    set -q word[1]; or set word ''
    set -l current $word
    if string unescape -- $word >/dev/null
        set current (string unescape -- $word | string collect)
        set -q current[1]; or set current ''
    end

    # A file reference ("@path", "@file://path", "@data://path", perhaps after other text).
    set -l parts (string match -r -- '^(.*)@((?:file|data)://)?(.*)$' $current)
    if test (count $parts) -ge 2
        set -l before $parts[2]
        set -l scheme ''
        set -l path ''
        if test (count $parts) -ge 4
            set scheme $parts[3]
            set path $parts[4]
        else if test (count $parts) -ge 3
            # fish leaves out a group that matched nothing only when it is the last one.
            set path $parts[3]
        end
        ____APPNAME___fish_paths "$before@$scheme" $path
        return
    end

    set -l out (env COMPLETION_STYLE=fish __APPNAME__ __complete -- $tokens[2..-1] $current 2>/dev/null)
    set -l ret $status
    switch $ret
        case 0
            printf '%s\0' $out
        case 10
            # The shell reads a leading "~/" as the home folder, unless it is quoted or escaped.
            if string match -qr '^~/' -- $word
                ____APPNAME___fish_paths '' $current $HOME
            else
                ____APPNAME___fish_paths '' $current
            end
    end
end

complete -c __APPNAME__ -f -a '(____APPNAME___fish_complete | string split0)'
