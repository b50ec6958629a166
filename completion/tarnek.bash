# bash completion for tarnek: options, then the names of the pipes that
# servers listen on right now, as `tarnek --list` gives them.

_tarnek() {
    local command=${1:-tarnek}
    local cur=${COMP_WORDS[COMP_CWORD]}
    COMPREPLY=()

    # Options come before the pipe name; after the name nothing is completed,
    # and an option's value is the user's to type.
    local i
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            -c | -t | --reply-timeout | --server-user | -e | --request-end | -m | --max-reply)
                ((i + 1 == COMP_CWORD)) && return 0
                ((i++))
                ;;
            --) ((i + 1 < COMP_CWORD)) && return 0; break ;;
            --list | -h | --help | --version) return 0 ;;
            -*) ;;
            *) return 0 ;;
        esac
    done

    if [[ $cur == -* && ${COMP_WORDS[i]} != -- ]]; then
        local options='-h --help --version -v --explain --status -t --reply-timeout --lf
            --server-user --no-edit --no-history -c --list --all -e --request-end -m --max-reply --raw --'
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return 0
    fi

    # The word as typed, without its quoting: 'x, "x and \x. Inside an
    # open quote readline completes the text after the quote, as it stands;
    # outside one the name is escaped for the shell.
    local typed quoted=1
    case $cur in
        \'*) typed=${cur#\'} ;;
        \"*) typed=${cur#\"} ;;
        *) typed=$(printf '%s' "$cur" | sed 's/\\\(.\)/\1/g') quoted= ;;
    esac
    # Local pipe names ignore letter case; the list gives them in capitals.
    # A name shown with \xHH holds a control byte, which no word can hold.
    local wanted=${typed^^} name
    while IFS= read -r name; do
        [[ $name =~ \\x[0-9A-F][0-9A-F] ]] && continue
        [[ ${name^^} == "$wanted"* ]] || continue
        if [[ $quoted ]]; then
            COMPREPLY+=("$name")
        else
            COMPREPLY+=("$(printf '%q' "$name")")
        fi
    done < <("$command" --list 2>/dev/null)
    return 0
}

complete -F _tarnek tarnek
