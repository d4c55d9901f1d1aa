# An icon of data/icons/ that is made from another picture, made again from it by the command
# that made it: it comes out the same, so a fault in that command's tool, or an edit of one
# of the two pictures alone, fails here. The icons so made, and their commands, run from the
# repository with @OUTPUT@ for the picture made:
#   lumadel-256.png  tools/icon_alpha.py on its source, the picture smoothed against black
#   lumadel-48.png   the 256 pixel icon scaled by cmake/icon-size.cmake
# Run with -DICON=<one of those> -DSOURCE_DIR=<repository> -DWORK=<folder>
cmake_minimum_required(VERSION 3.16)
if(ICON STREQUAL "lumadel-256.png")
  set(made_by "what tools/icon_alpha.py makes of data/icons/lumadel-256-on-black.png")
  set(command python3 tools/icon_alpha.py data/icons/lumadel-256-on-black.png @OUTPUT@)
elseif(ICON STREQUAL "lumadel-48.png")
  set(made_by "data/icons/lumadel-256.png scaled by cmake/icon-size.cmake")
  set(command cmake -DSOURCE=data/icons/lumadel-256.png -DSIZE=48 -DOUTPUT=@OUTPUT@
              -P cmake/icon-size.cmake)
else()
  message(FATAL_ERROR "ICON: lumadel-256.png or lumadel-48.png, not \"${ICON}\"")
endif()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
# This CMake, where the command names cmake: the one that runs the tests.
list(TRANSFORM command REPLACE "^cmake$" "${CMAKE_COMMAND}" AT 0 OUTPUT_VARIABLE run)
list(TRANSFORM run REPLACE "@OUTPUT@" "${WORK}/${ICON}")
execute_process(COMMAND ${run} WORKING_DIRECTORY "${SOURCE_DIR}" COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${WORK}/${ICON}"
                        "${SOURCE_DIR}/data/icons/${ICON}" RESULT_VARIABLE differ)
file(REMOVE_RECURSE "${WORK}")
if(differ)
  list(TRANSFORM command REPLACE "@OUTPUT@" "data/icons/${ICON}")
  list(JOIN command " " command)
  message(FATAL_ERROR "data/icons/${ICON} is not ${made_by}: make it again with\n  ${command}")
endif()
