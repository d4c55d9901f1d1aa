# The 256 pixel icon is what tools/icon_alpha.py makes of its source, the picture smoothed
# against black (data/icons/lumadel-256-on-black.png): made again, it comes out the same, so
# a fault in the tool or an edit of either picture alone fails here.
# Run with -DSOURCE_DIR=<repository> -DWORK=<folder>
cmake_minimum_required(VERSION 3.16)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND python3 "${SOURCE_DIR}/tools/icon_alpha.py"
                        "${SOURCE_DIR}/data/icons/lumadel-256-on-black.png" "${WORK}/lumadel-256.png"
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${WORK}/lumadel-256.png"
                        "${SOURCE_DIR}/data/icons/lumadel-256.png" RESULT_VARIABLE differ)
file(REMOVE_RECURSE "${WORK}")
if(differ)
  message(FATAL_ERROR "data/icons/lumadel-256.png is not what tools/icon_alpha.py makes of "
                      "data/icons/lumadel-256-on-black.png: make it again with\n  python3 "
                      "tools/icon_alpha.py data/icons/lumadel-256-on-black.png "
                      "data/icons/lumadel-256.png")
endif()
