# Writes the command line's manual pages and shell completion scripts with the built program's
# own @manpages and @completion commands:
#   cmake -DKIV=<built kiv> -DOUT=<folder> -P cmake/kiv_docs.cmake
# gives <folder>/man/man1/*.1.gz and <folder>/completions/{bash,zsh,fish}.
file(REMOVE_RECURSE ${OUT}/man ${OUT}/completions)
file(MAKE_DIRECTORY ${OUT}/completions)
execute_process(COMMAND ${KIV} @manpages -o ${OUT}/man OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
foreach(shell bash zsh fish)
  execute_process(COMMAND ${KIV} @completion ${shell} OUTPUT_FILE ${OUT}/completions/${shell}
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
