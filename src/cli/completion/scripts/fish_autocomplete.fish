# fish completion for __APPNAME__. Load it into the current shell with
#   __APPNAME__ @completion fish | source

function ____APPNAME___fish_complete
    set -l tokens (commandline -opc)
    set -l current (commandline -ct)

    # A file reference ("@path", "@file://path", "@data://path", perhaps after other text).
    set -l parts (string match -r -- '^(.*)@((?:file|data)://)?(.*)$' $current)
    if test (count $parts) -ge 2
        set -l before (string replace -r -- '^[\'"]' '' $parts[2])
        set -l scheme ''
        set -l path ''
        if test (count $parts) -ge 4
            set scheme $parts[3]
            set path $parts[4]
        else if test (count $parts) -ge 3
            # fish leaves out a group that matched nothing only when it is the last one.
            set path $parts[3]
        end
        for candidate in (__fish_complete_path $path)
            printf '%s\n' "$before@$scheme$candidate"
        end
        return
    end

    set -l out (env COMPLETION_STYLE=fish __APPNAME__ __complete -- $tokens[2..-1] $current 2>/dev/null)
    set -l ret $status
    switch $ret
        case 0
            printf '%s\n' $out
        case 10
            __fish_complete_path $current
    end
end

complete -c __APPNAME__ -f -a '(____APPNAME___fish_complete)'
