# bash completion for blockarc                                  -*- shell-script -*-

_blockarc_file_ids() {
    echo "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 30 31" \
        "map0.mul staidx0.mul statics0.mul artidx.mul art.mul anim.idx anim.mul" \
        "soundidx.mul sound.mul texidx.mul texmaps.mul gumpidx.mul gumpart.mul" \
        "multi.idx multi.mul skills.idx skills.mul tiledata.mul animdata.mul"
}

_blockarc() {
    local cur prev words cword
    _init_completion || return

    local commands="patch repair restore dump info check list extract create diff help"
    local command="" i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            -*) ;;
            *) command=${words[i]}; break ;;
        esac
    done

    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "-h --help --version" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        fi
        return
    fi

    case $prev in
        --file)
            COMPREPLY=($(compgen -W "$(_blockarc_file_ids)" -- "$cur"))
            return ;;
        --block)
            return ;;
        --dir)
            _filedir -d
            return ;;
        -o | --output | --from)
            _filedir
            return ;;
    esac

    if [[ $command == help ]]; then
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        return
    fi

    local options="-h --help"
    case $command in
        patch) options+=" --progress --no-progress -q --quiet" ;;
        repair) options+=" --force --progress --no-progress -q --quiet" ;;
        restore) options+=" -q --quiet" ;;
        dump) options+=" -o --output -q --quiet" ;;
        info) options+=" --json" ;;
        check) options+=" --json -q --quiet" ;;
        list) options+=" --json --invalid" ;;
        extract) options+=" --file --block -o --output --force" ;;
        create) options+=" --from --dir --force -q --quiet" ;;
        diff) options+=" --json -q --quiet" ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    elif [[ $command == patch ]]; then
        _filedir -d
    else
        _filedir
    fi
} &&
    complete -F _blockarc blockarc
