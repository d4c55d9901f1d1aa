# Run by CPack on its staged files, after it has stripped them: takes the compilers' version
# lines (.comment) out of the programs too, which plain strip leaves and Debian's own
# packaging removes. Their build IDs and other notes stay.
cmake_minimum_required(VERSION 3.16)
file(GLOB programs "${CPACK_TEMPORARY_DIRECTORY}/usr/bin/*")
foreach(program IN LISTS programs)
  execute_process(COMMAND "${CPACK_LUMADEL_OBJCOPY}" --remove-section=.comment "${program}"
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
