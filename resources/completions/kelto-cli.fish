# fish completion for kelto-cli.
# Written by the target kelto-cli-completions from kelto-cli's option table
# (src/cli/options.cpp, src/base/option_table.cpp): change those, not this file.

complete -c kelto-cli -f
complete -c kelto-cli -n __fish_use_subcommand -a encrypt -d 'encrypt every file that is not a .cpy file'
complete -c kelto-cli -n __fish_use_subcommand -a decrypt -d 'decrypt every .cpy file'
complete -c kelto-cli -n __fish_use_subcommand -a auto -d 'decrypt .cpy files and encrypt all others'
complete -c kelto-cli -n __fish_use_subcommand -s h -l help -d 'show the help'
complete -c kelto-cli -n __fish_use_subcommand -l version -d 'show the version'
complete -c kelto-cli -n '__fish_seen_subcommand_from encrypt decrypt auto' -l password-file -r -F -d 'read the password from the first line of FILE'
complete -c kelto-cli -n '__fish_seen_subcommand_from encrypt decrypt auto' -l password-stdin -d 'read the password from the first line of standard input'
complete -c kelto-cli -n '__fish_seen_subcommand_from encrypt decrypt auto' -l empty-password -d 'accept an empty password'
complete -c kelto-cli -n '__fish_seen_subcommand_from encrypt auto' -s y -l yes -d 'encrypt even when the password differs from the one used last time'
complete -c kelto-cli -n '__fish_seen_subcommand_from encrypt decrypt auto' -l zero -d 'overwrite with zeros each file that is deleted'
complete -c kelto-cli -n '__fish_seen_subcommand_from encrypt decrypt auto' -l no-zero -d 'not --zero'
complete -c kelto-cli -n '__fish_seen_subcommand_from encrypt decrypt auto' -l rand -d 'overwrite with random bytes each file that is deleted, as --zero says'
complete -c kelto-cli -n '__fish_seen_subcommand_from encrypt decrypt auto' -l no-rand -d 'not --rand'
complete -c kelto-cli -n '__fish_seen_subcommand_from encrypt auto' -l random-name -d 'give each encrypted file a random name instead of NAME.cpy'
complete -c kelto-cli -n '__fish_seen_subcommand_from encrypt auto' -l no-random-name -d 'not --random-name'
complete -c kelto-cli -n '__fish_seen_subcommand_from encrypt auto' -l windows-compatible -d 'write files that the Windows program opens'
complete -c kelto-cli -n '__fish_seen_subcommand_from encrypt auto' -l no-windows-compatible -d 'not --windows-compatible'
complete -c kelto-cli -n '__fish_seen_subcommand_from encrypt decrypt auto' -l verify -d 'read each result back from the disk and check it before its source is removed'
complete -c kelto-cli -n '__fish_seen_subcommand_from encrypt decrypt auto' -l no-verify -d 'not --verify'
complete -c kelto-cli -n '__fish_seen_subcommand_from decrypt auto' -l on-clash -x -a 'refuse alias overwrite' -d 'when a decrypted file\'s name is taken'
complete -c kelto-cli -n '__fish_seen_subcommand_from encrypt decrypt auto' -l read-only -d 'work on read-only files too'
complete -c kelto-cli -n '__fish_seen_subcommand_from encrypt decrypt auto' -l no-read-only -d 'not --read-only'
complete -c kelto-cli -n '__fish_seen_subcommand_from encrypt decrypt auto' -l ram-temp -d 'on removable and RAM drives, work through the temporary folder'
complete -c kelto-cli -n '__fish_seen_subcommand_from encrypt decrypt auto' -l no-ram-temp -d 'not --ram-temp'
complete -c kelto-cli -n '__fish_seen_subcommand_from encrypt decrypt auto' -s v -l verbose -d 'print "SOURCE → RESULT" on standard output for each file done, and each name given on standard error'
complete -c kelto-cli -n '__fish_seen_subcommand_from encrypt decrypt auto' -s q -l quiet -d 'print problems only'
complete -c kelto-cli -n '__fish_seen_subcommand_from encrypt decrypt auto' -l progress -d 'show the progress line even when standard error is not a terminal'
complete -c kelto-cli -n '__fish_seen_subcommand_from encrypt decrypt auto' -s h -l help -d 'show this help'
complete -c kelto-cli -n '__fish_seen_subcommand_from encrypt decrypt auto' -F
