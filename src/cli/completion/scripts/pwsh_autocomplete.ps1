# PowerShell completion for __APPNAME__. Load it into the current session with
#   __APPNAME__ @completion pwsh | Out-String | Invoke-Expression

Register-ArgumentCompleter -Native -CommandName '__APPNAME__' -ScriptBlock {
    param($wordToComplete, $commandAst, $cursorPosition)

    # The word as the command will see it: an opening quote (and its closing one) removed, and
    # the escapes of that kind of quoting undone.
    $quote = ''
    $word = $wordToComplete
    if ($word.StartsWith("'")) {
        $quote = "'"
        $word = $word.Substring(1)
        if ($word.EndsWith("'")) { $word = $word.Substring(0, $word.Length - 1) }
        $word = $word.Replace("''", "'")
    } elseif ($word.StartsWith('"')) {
        $quote = '"'
        $word = $word.Substring(1)
        if ($word.EndsWith('"')) { $word = $word.Substring(0, $word.Length - 1) }
        $word = ($word -replace '`(.)', '$1').Replace('""', '"')
    }

    # Inserted bare only when nothing in it needs quoting; otherwise as a literal string.
    $asArgument = {
        param($candidate)
        if ($quote -eq '' -and $candidate -match '^[\w\-./\\:~]+$') { return $candidate }
        return "'" + $candidate.Replace("'", "''") + "'"
    }
    $result = {
        param($candidate)
        $text = & $asArgument $candidate
        [System.Management.Automation.CompletionResult]::new($text, $candidate, 'ParameterValue', $candidate)
    }
    # The entries that begin with the typed path, each behind $prefix; folders end in "/".
    $files = {
        param($prefix, $path)
        $folder = ''
        $cut = $path.LastIndexOfAny([char[]]@('/', '\'))
        if ($cut -ge 0) { $folder = $path.Substring(0, $cut + 1) }
        Get-ChildItem -Force -Path ($path + '*') -ErrorAction SilentlyContinue | ForEach-Object {
            $name = $prefix + $folder + $_.Name
            if ($_.PSIsContainer) { $name += '/' }
            & $result $name
        }
    }

    # A file reference ("@path", "@file://path", "@data://path", perhaps after other text).
    if ($word -match '^(.*)@((?:file|data)://)?(.*)$') {
        & $files ($Matches[1] + '@' + $Matches[2]) $Matches[3]
        return
    }

    $arguments = @($commandAst.CommandElements |
        Where-Object { $_.Extent.StartOffset -lt $cursorPosition } |
        ForEach-Object { $_.Extent.Text })
    if ($wordToComplete -eq '') { $arguments += '' }

    $saved = $env:COMPLETION_STYLE
    $env:COMPLETION_STYLE = 'pwsh'
    try {
        $out = @(& '__APPNAME__' __complete @arguments 2>&1 | ForEach-Object { "$_" })
        $status = $LASTEXITCODE
    } finally {
        $env:COMPLETION_STYLE = $saved
    }

    switch ($status) {
        10 { & $files '' $word }
        11 { [System.Management.Automation.CompletionResult]::new(' ', ' ', 'ParameterValue', ' ') }
        default { $out | Where-Object { $_ -ne '' } | ForEach-Object { & $result $_ } }
    }
}
