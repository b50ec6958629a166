# bash completion for tarnek and tarnek-server: options, the names of the
# pipes that servers listen on right now (as `tarnek --list` gives them),
# socket paths as file names, and users after --server-user.
#
# The names offered come from other users: anyone may listen on a pipe or
# make a file. So every word offered is quoted here, for the quote that the
# word was opened with (none, ' or "), and reaches the command line as one
# word that holds exactly its bytes; readline would otherwise put a name in
# as it stands after an open quote.

# Reads the command line before the cursor as the shell will read it and
# sets, for the command being completed:
#   _tarnek_words  its words before the current one, without their quoting
#   _tarnek_typed  the current word so far, without its quoting
#   _tarnek_open   the quote left open in the current word ('' when none)
#   _tarnek_kept   the start of _tarnek_typed that readline keeps in place: it
#                  replaces the text after an open quote (the quote too, when
#                  the replacement begins with it), or else after the last
#                  unquoted word-break character (COMP_WORDBREAKS)
#   _tarnek_home   set when the word begins with ~/, which stands for $HOME/
#                  in _tarnek_typed
# Returns 1 when the current word holds an expansion ($, `, or ~ other
# than ~/), whose value no completion can know.
_tarnek_read_line() {
    local line=${COMP_LINE:0:COMP_POINT} c quote= plain= i
    local at_break= at_quote= expands=
    _tarnek_words=() _tarnek_home=
    local started=
    for ((i = 0; i < ${#line}; i++)); do
        c=${line:i:1}
        if [[ $quote == \' ]]; then
            [[ $c == \' ]] && quote= || plain+=$c
        elif [[ $quote == \" ]]; then
            if [[ $c == \" ]]; then
                quote=
            elif [[ $c == \\ && ${line:i+1:1} == [\"\\\$\`] ]]; then
                plain+=${line:i+1:1}
                ((i++))
            else
                [[ $c == [\$\`] ]] && expands=1
                plain+=$c
            fi
        elif [[ $c == \\ ]]; then
            plain+=${line:i+1:1}
            ((i++))
        elif [[ $c == [\'\"] ]]; then
            quote=$c
            at_quote=$plain
        elif [[ $c == [[:blank:]] || $c == $'\n' ]]; then
            [[ $started ]] && _tarnek_words+=("$plain")
            plain= at_break= started= expands= _tarnek_home=
            continue
        elif [[ $c == \~ && ! $started && ${line:i+1:1} == / ]]; then
            plain+=$HOME _tarnek_home=1
        else
            [[ $c == [\$\`] || ($c == \~ && ! $started) ]] && expands=1
            plain+=$c
            [[ $COMP_WORDBREAKS == *"$c"* ]] && at_break=$plain
        fi
        started=1
    done
    # Without an open quote readline's text starts after the last break,
    # quotes closed before it are replaced with the rest.
    _tarnek_typed=$plain _tarnek_open=$quote _tarnek_kept=$at_break
    [[ $quote ]] && _tarnek_kept=$at_quote
    [[ ! $expands ]]
}

# Sets REPLY to `name` quoted for the shell, less its first `skip`
# characters (those readline keeps), in the form that fits the open quote:
# each byte stands for itself, and nothing in it expands, not even `!` of
# the history.
_tarnek_quote() {
    local name=${1:$2} open=$3 c i
    # A backslash cannot quote a line end (it joins the lines): a file name
    # that holds a control byte is put in single quotes.
    [[ ! $open && $name == *[[:cntrl:]]* ]] && open=\'
    case $open in
        \')
            REPLY="'${name//\'/\'\\\'\'}'"
            ;;
        \")
            # Within double quotes \ $ ` " take a backslash, and `!` cannot be
            # quoted at all: it stands outside them, in single quotes.
            REPLY=\"
            for ((i = 0; i < ${#name}; i++)); do
                c=${name:i:1}
                case $c in
                    [\\\$\`\"]) REPLY+=\\$c ;;
                    !) REPLY+=\"\'!\'\" ;;
                    *) REPLY+=$c ;;
                esac
            done
            REPLY+=\"
            ;;
        *)
            # Every ASCII byte but the few plain ones takes a backslash;
            # other bytes mean nothing to the shell.
            REPLY=
            for ((i = 0; i < ${#name}; i++)); do
                c=${name:i:1}
                if [[ $c == [[:ascii:]] && $c != [[:alnum:]_./+@%,-] ]]; then
                    REPLY+=\\$c
                else
                    REPLY+=$c
                fi
            done
            ;;
    esac
}

# Offers `name` for the current word (see _tarnek_read_line), when it
# begins with what readline keeps.
_tarnek_offer() {
    [[ $1 == "$_tarnek_kept"* ]] || return 0
    if [[ $_tarnek_home && ! $_tarnek_kept && ! $_tarnek_open ]]; then
        # The whole word is replaced: ~/ stays ~/, unquoted.
        _tarnek_quote "$1" "$((${#HOME} + 1))" ''
        REPLY="~/$REPLY"
    else
        _tarnek_quote "$1" "${#_tarnek_kept}" "$_tarnek_open"
    fi
    COMPREPLY+=("$REPLY")
}

# Offers each of the words given that begins with the word typed.
_tarnek_offer_words() {
    local word
    for word; do
        [[ $word == "$_tarnek_typed"* ]] && _tarnek_offer "$word"
    done
    return 0
}

# Offers the directories and sockets whose paths begin with the word typed:
# socket paths are completed as file names, one directory at a time. With
# "any", every kind of file (a request file).
_tarnek_paths() {
    local kinds=${1:-sockets}
    local path directory=
    local -a found
    local restore
    restore=$(shopt -p nullglob dotglob)
    shopt -s nullglob
    shopt -u dotglob
    found=("$_tarnek_typed"*)
    eval "$restore"
    for path in "${found[@]}"; do
        if [[ -d $path ]]; then
            _tarnek_offer "$path/"
            directory=1
        elif [[ -S $path || $kinds == any ]]; then
            _tarnek_offer "$path"
        fi
    done
    # A directory is not the end of the word: no blank after it.
    if [[ $directory ]]; then
        compopt -o nospace 2>/dev/null
    fi
}

# Offers the names `tarnek --list` gives that begin with the word typed (in
# any letter case for a local pipe); with --all, the abstract sockets (@name)
# and the paths as well. A list that fails is said on the terminal, with the
# reason the list gives.
_tarnek_listed() {
    local command=$1 all=$2 name
    local -a listed
    mapfile -t listed < <("$command" --list ${all:+"$all"} 2>/dev/null; printf '%s\n' "$?")
    local status=${listed[-1]}
    unset 'listed[-1]'
    if [[ $status != 0 ]]; then
        # On a line of its own; then the prompt and the line as typed
        # again, the cursor where it was, for readline goes on in place.
        local reason tail=${COMP_LINE:COMP_POINT}
        reason=$("$command" --list ${all:+"$all"} 2>&1 >/dev/null)
        printf '\n%s\n%s%s' "${reason:-$command: the list of pipes failed (exit $status)}" \
            "${PS1@P}" "$COMP_LINE" >&2
        ((${#tail})) && printf '\b%.0s' $(seq "${#tail}") >&2
    fi
    local wanted=${_tarnek_typed^^}
    for name in "${listed[@]}"; do
        # A name shown with \xHH holds a byte that the list cannot show.
        [[ $name =~ \\x[0-9A-F][0-9A-F] ]] && continue
        name=${name%%$'\t'*}
        if [[ $name == \\* ]]; then
            # A local pipe is found in any letter case; what readline keeps
            # of the word stays as typed.
            [[ ${name^^} == "$wanted"* ]] || continue
            _tarnek_offer "$_tarnek_kept${name:${#_tarnek_kept}}"
        elif [[ $name == "$_tarnek_typed"* ]]; then
            _tarnek_offer "$name"
        fi
    done
}

_tarnek() {
    local command=${1:-tarnek}
    COMPREPLY=()
    local -a _tarnek_words
    local _tarnek_typed _tarnek_open _tarnek_kept _tarnek_home REPLY
    _tarnek_read_line || return 0
    local cur=$_tarnek_typed

    # Options come before the pipe name; after the name nothing is completed,
    # and an option's value is the user's to type, but for a user's name.
    local i
    for ((i = 1; i < ${#_tarnek_words[@]}; i++)); do
        case ${_tarnek_words[i]} in
            --server-user)
                if ((i + 1 == ${#_tarnek_words[@]})); then
                    local user
                    while IFS= read -r user; do
                        _tarnek_offer "$user"
                    done < <(compgen -u -- "$cur")
                    return 0
                fi
                ((i++))
                ;;
            -f | --request-file)
                # A request file is any file.
                if ((i + 1 == ${#_tarnek_words[@]})); then
                    _tarnek_paths any
                    return 0
                fi
                ((i++))
                ;;
            -c | -t | --reply-timeout | -e | --request-end | -m | --max-reply | --max-request | --reply-until | --reply-idle)
                ((i + 1 == ${#_tarnek_words[@]})) && return 0
                ((i++))
                ;;
            # Values that are words of ours are offered.
            --reply-end | --reply-length)
                if ((i + 1 == ${#_tarnek_words[@]})); then
                    if [[ ${_tarnek_words[i]} == --reply-end ]]; then
                        _tarnek_offer_words blank lf crlf nul
                    else
                        _tarnek_offer_words be32 le32 be16
                    fi
                    return 0
                fi
                ((i++))
                ;;
            -[vh]*[ctemf])
                # Bundled flags, then an option whose value is the next word.
                if [[ ${_tarnek_words[i]} =~ ^-[vh]+[ctemf]$ ]]; then
                    ((i + 1 == ${#_tarnek_words[@]})) && return 0
                    ((i++))
                fi
                ;;
            --) ((i + 1 < ${#_tarnek_words[@]})) && return 0; break ;;
            --list)
                [[ $cur == -* ]] && _tarnek_offer_words --all
                return 0
                ;;
            -h | --help | --version) return 0 ;;
            -*) ;;
            *) return 0 ;;
        esac
    done

    if [[ $cur == -* && ${_tarnek_words[i]} != -- ]]; then
        local options='-h --help --version -v --explain --quiet --status -t --reply-timeout --lf
            --server-user --no-reply --no-edit --no-history -c -f --request-file --max-request --list --all -e
            --request-end -m --max-reply --raw --reply-end --reply-until --reply-idle --reply-length -s --session
            --greeting --'
        _tarnek_offer_words $options
        return 0
    fi

    case $cur in
        */* | .*) _tarnek_paths ;;
        @*) _tarnek_listed "$command" --all ;;
        *) _tarnek_listed "$command" ;;
    esac
    return 0
}

complete -F _tarnek tarnek

# tarnek-server: its options, a socket path as a file name, and after --exec
# the program, as a command.
_tarnek_server() {
    COMPREPLY=()
    local -a _tarnek_words
    local _tarnek_typed _tarnek_open _tarnek_kept _tarnek_home REPLY
    _tarnek_read_line || return 0
    local cur=$_tarnek_typed i

    for ((i = 1; i < ${#_tarnek_words[@]}; i++)); do
        case ${_tarnek_words[i]} in
            --exec)
                if ((i + 1 == ${#_tarnek_words[@]})); then
                    local program
                    while IFS= read -r program; do
                        _tarnek_offer "$program"
                    done < <(compgen -c -- "$cur" | sort -u)
                fi
                return 0
                ;;
            --timeout | --max-per-user)
                ((i + 1 == ${#_tarnek_words[@]})) && return 0
                ((i++))
                ;;
            -h | --help | --version) return 0 ;;
        esac
    done

    if [[ $cur == -* ]]; then
        local options='-h --help --version --stream --any-user --max-per-user --timeout --exec --'
        _tarnek_offer_words $options
    elif [[ $cur == */* || $cur == .* ]]; then
        _tarnek_paths
    fi
    return 0
}

complete -F _tarnek_server tarnek-server
