# The 48 pixel icon is the 256 pixel one scaled by cmake/icon-size.cmake: made again from
# it, it comes out the same, so an edit of the larger picture that was not carried to the
# smaller one fails here. Run with -DSOURCE_DIR=<repository> -DWORK=<folder>
cmake_minimum_required(VERSION 3.16)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND "${CMAKE_COMMAND}" "-DSOURCE=${SOURCE_DIR}/data/icons/lumadel-256.png"
                        -DSIZE=48 "-DOUTPUT=${WORK}/lumadel-48.png"
                        -P "${SOURCE_DIR}/cmake/icon-size.cmake"
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${WORK}/lumadel-48.png"
                        "${SOURCE_DIR}/data/icons/lumadel-48.png" RESULT_VARIABLE differ)
file(REMOVE_RECURSE "${WORK}")
if(differ)
  message(FATAL_ERROR "data/icons/lumadel-48.png is not data/icons/lumadel-256.png scaled by "
                      "cmake/icon-size.cmake: make it again with\n  cmake "
                      "-DSOURCE=data/icons/lumadel-256.png -DSIZE=48 "
                      "-DOUTPUT=data/icons/lumadel-48.png -P cmake/icon-size.cmake")
endif()
