# fish completion for tallyhaven-collect

# The words of the line after the program, less the global options and the
# file after --config, which may stand anywhere.
function __tallyhaven_collect_words
    set -l words (commandline -opc)
    set -e words[1]
    set -l out
    set -l skip 0
    for w in $words
        if test $skip = 1
            set skip 0
            continue
        end
        switch $w
            case --config
                set skip 1
            case '--config=*' --dry-run --quiet --verbose --json -q -v
            case '*'
                set -a out $w
        end
    end
    string join \n -- $out
end

# True when the command so far is exactly the given words (and maybe more).
function __tallyhaven_collect_is
    set -l words (__tallyhaven_collect_words)
    test (count $words) -ge (count $argv); or return 1
    for i in (seq (count $argv))
        test "$words[$i]" = "$argv[$i]"; or return 1
    end
end

function __tallyhaven_collect_needs_command
    test (count (__tallyhaven_collect_words)) -eq 0
end

function __tallyhaven_collect_needs_second
    set -l words (__tallyhaven_collect_words)
    test (count $words) -eq 1; and contains -- $words[1] apple google
end

set -l kinds google_sales google_earnings google_installs microsoft_earnings tallyhaven_csv apple_sales apple_finance

complete -c tallyhaven-collect -f
complete -c tallyhaven-collect -l config -r -F -d 'Read this configuration file'
complete -c tallyhaven-collect -l dry-run -d 'Send nothing; write payloads to ./tallyhaven-dry-run/'
complete -c tallyhaven-collect -s q -l quiet -d 'Only errors and warnings: nothing when all went well'
complete -c tallyhaven-collect -s v -l verbose -d 'Also a line per request and retry wait'
complete -c tallyhaven-collect -l json -d 'One JSON object on standard output instead of the lines'
complete -c tallyhaven-collect -n __tallyhaven_collect_needs_command -s h -l help -d 'Print the usage text'
complete -c tallyhaven-collect -n __tallyhaven_collect_needs_command -l version -d 'Print the version line'

complete -c tallyhaven-collect -n __tallyhaven_collect_needs_command -a apple -d 'App Store Connect (sync, finance)'
complete -c tallyhaven-collect -n __tallyhaven_collect_needs_command -a google -d 'Google Play (sync)'
complete -c tallyhaven-collect -n __tallyhaven_collect_needs_command -a push -d 'Upload one local report file'
complete -c tallyhaven-collect -n __tallyhaven_collect_needs_command -a watch -d 'Push new or changed Google Play reports in a folder'
complete -c tallyhaven-collect -n __tallyhaven_collect_needs_command -a check -d 'Try every configured part without storing anything'
complete -c tallyhaven-collect -n __tallyhaven_collect_needs_command -a status -d 'What the state file remembers'
complete -c tallyhaven-collect -n __tallyhaven_collect_needs_command -a init -d 'Write a commented starter config'
complete -c tallyhaven-collect -n __tallyhaven_collect_needs_command -a version -d 'Print the version line'
complete -c tallyhaven-collect -n __tallyhaven_collect_needs_command -a help -d 'Print the usage text'

complete -c tallyhaven-collect -n '__tallyhaven_collect_needs_second; and __tallyhaven_collect_is apple' -a sync -d 'Daily sales, apps, releases, reviews, heartbeat'
complete -c tallyhaven-collect -n '__tallyhaven_collect_needs_second; and __tallyhaven_collect_is apple' -a finance -d 'One FINANCIAL report for a fiscal month and region'
complete -c tallyhaven-collect -n '__tallyhaven_collect_needs_second; and __tallyhaven_collect_is google' -a sync -d 'Play reports from the bucket, app names and versions'

complete -c tallyhaven-collect -n '__tallyhaven_collect_is apple sync' -l days -x -d 'Look back this many days (1 to 1100)'
complete -c tallyhaven-collect -n '__tallyhaven_collect_is apple finance' -l month -x -d 'Fiscal month YYYY-MM'
complete -c tallyhaven-collect -n '__tallyhaven_collect_is apple finance' -l region -x -d 'Two-character region code (ZZ = all)'

complete -c tallyhaven-collect -n '__tallyhaven_collect_is push' -F -d 'Report file'
complete -c tallyhaven-collect -n '__tallyhaven_collect_is push' -l kind -x -a "$kinds" -d 'Report kind'
complete -c tallyhaven-collect -n '__tallyhaven_collect_is push' -l period -x -d 'Report period'
complete -c tallyhaven-collect -n '__tallyhaven_collect_is push' -l filename -x -d 'Send under this name'

complete -c tallyhaven-collect -n '__tallyhaven_collect_is watch' -x -a '(__fish_complete_directories)' -d Folder
complete -c tallyhaven-collect -n '__tallyhaven_collect_is watch' -l every -x -d 'Repeat every few minutes'
