# bash completion for kelto-cli.
# Written by the target kelto-cli-completions from kelto-cli's option table
# (src/cli/options.cpp, src/base/option_table.cpp): change those, not this file.

_kelto_cli() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} i
    if ((COMP_CWORD == 1)); then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W '-h --help --version' -- "$cur"))
        else
            COMPREPLY=($(compgen -W 'encrypt decrypt auto list test' -- "$cur"))
        fi
        return
    fi
    local options
    case ${COMP_WORDS[1]} in
        encrypt) options='--password-file --password-stdin --password-fd --empty-password -y --yes --keep --zero --no-zero --rand --no-rand --random-name --no-random-name --windows-compatible --no-windows-compatible --verify --no-verify --read-only --no-read-only --ram-temp --no-ram-temp -v --verbose -q --quiet --progress --null -h --help' ;;
        decrypt) options='--password-file --password-stdin --password-fd --empty-password --keep --zero --no-zero --rand --no-rand --verify --no-verify --on-clash --read-only --no-read-only --ram-temp --no-ram-temp -v --verbose -q --quiet --progress --null -h --help' ;;
        auto) options='--password-file --password-stdin --password-fd --empty-password -y --yes --keep --zero --no-zero --rand --no-rand --random-name --no-random-name --windows-compatible --no-windows-compatible --verify --no-verify --on-clash --read-only --no-read-only --ram-temp --no-ram-temp -v --verbose -q --quiet --progress --null -h --help' ;;
        list) options='--password-file --password-stdin --password-fd --empty-password -q --quiet --null -h --help' ;;
        test) options='--password-file --password-stdin --password-fd --empty-password -q --quiet --null -h --help' ;;
        *) return ;;
    esac
    # After "--" every word is a path.
    for ((i = 2; i < COMP_CWORD; i++)); do
        [[ ${COMP_WORDS[i]} == -- ]] && return
    done
    # An option's value, after a blank or after "=" (a word of its own to bash).
    local option=$prev
    if [[ $cur == = ]]; then
        cur=
    elif [[ $prev == = ]] && ((COMP_CWORD > 2)); then
        option=${COMP_WORDS[COMP_CWORD-2]}
    fi
    case $option in
        --password-file)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$cur"))
            return ;;
        --password-fd)
            COMPREPLY=()
            return ;;
        --on-clash)
            COMPREPLY=($(compgen -W 'refuse alias overwrite' -- "$cur"))
            return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    # Files and folders: the default completion takes over.
    COMPREPLY=()
}
complete -o default -F _kelto_cli kelto-cli
