# fish completion for blockarc

set -l commands patch repair restore dump info check list extract create diff help
set -l file_ids 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 30 31 \
    map0.mul staidx0.mul statics0.mul artidx.mul art.mul anim.idx anim.mul \
    soundidx.mul sound.mul texidx.mul texmaps.mul gumpidx.mul gumpart.mul \
    multi.idx multi.mul skills.idx skills.mul tiledata.mul animdata.mul

complete -c blockarc -n "not __fish_seen_subcommand_from $commands" -f
complete -c blockarc -n "not __fish_seen_subcommand_from $commands" -l help -d 'Show the help'
complete -c blockarc -n "not __fish_seen_subcommand_from $commands" -l version -d 'Show the version'
complete -c blockarc -n "not __fish_seen_subcommand_from $commands" -a patch -d 'Merge patchdata.mul into verdata.mul in a game folder'
complete -c blockarc -n "not __fish_seen_subcommand_from $commands" -a repair -d 'Rebuild an archive without its invalid records'
complete -c blockarc -n "not __fish_seen_subcommand_from $commands" -a restore -d 'Put the backup of the last repair or patch back'
complete -c blockarc -n "not __fish_seen_subcommand_from $commands" -a dump -d "Write the text report of an archive's index"
complete -c blockarc -n "not __fish_seen_subcommand_from $commands" -a info -d 'Size, record counts, records per data file'
complete -c blockarc -n "not __fish_seen_subcommand_from $commands" -a check -d 'Exit 0 when every record is valid'
complete -c blockarc -n "not __fish_seen_subcommand_from $commands" -a list -d 'List the index records'
complete -c blockarc -n "not __fish_seen_subcommand_from $commands" -a extract -d 'Write the bytes of one block'
complete -c blockarc -n "not __fish_seen_subcommand_from $commands" -a create -d 'Build an archive from block files'
complete -c blockarc -n "not __fish_seen_subcommand_from $commands" -a diff -d 'Compare two archives as a client sees them'
complete -c blockarc -n "not __fish_seen_subcommand_from $commands" -a help -d 'Show the help of a command'

complete -c blockarc -n "__fish_seen_subcommand_from help" -f -a "$commands"
complete -c blockarc -n "__fish_seen_subcommand_from $commands" -s h -l help -d 'Show the help'
complete -c blockarc -n "__fish_seen_subcommand_from patch" -f -a '(__fish_complete_directories)'
complete -c blockarc -n "__fish_seen_subcommand_from patch repair" -l progress -d 'Show progress even when stderr is not a terminal'
complete -c blockarc -n "__fish_seen_subcommand_from patch repair" -l no-progress -d 'Never show progress'
complete -c blockarc -n "__fish_seen_subcommand_from patch repair restore dump check create diff" -s q -l quiet -d 'Print nothing on success'
complete -c blockarc -n "__fish_seen_subcommand_from repair" -l force -d 'Repair even a file mostly of no record'
complete -c blockarc -n "__fish_seen_subcommand_from info check list diff" -l json -d 'Write JSON'
complete -c blockarc -n "__fish_seen_subcommand_from list" -l invalid -d 'Only the invalid records'
complete -c blockarc -n "__fish_seen_subcommand_from dump extract" -s o -l output -r -d 'Write here (- for standard output)'
complete -c blockarc -n "__fish_seen_subcommand_from extract" -l file -x -a "$file_ids" -d 'File id'
complete -c blockarc -n "__fish_seen_subcommand_from extract" -l block -x -d 'Block number'
complete -c blockarc -n "__fish_seen_subcommand_from extract create" -l force -d 'Replace the output file (create -: write to a terminal)'
complete -c blockarc -n "__fish_seen_subcommand_from create" -l from -r -d 'Manifest (- for standard input)'
complete -c blockarc -n "__fish_seen_subcommand_from create" -l dir -x -a '(__fish_complete_directories)' -d 'Folder of block files'
