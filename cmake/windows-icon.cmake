# Makes the program's multi-size Windows icon from the pictures of its Linux icons: the 16, 48
# and 256 pixel ones as they are, 32 pixels scaled down from the 256 one by icon-size.cmake.
# All are transparent outside the teapot. The 256 pixel picture stays a PNG, as Windows
# takes it at that size; icotool stores the others as 32-bit bitmaps with their alpha.
# Run with -DICONS=<folder of lumadel-SIZE.png> -DWORK=<folder> -DOUTPUT=<.ico>
cmake_minimum_required(VERSION 3.16)
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND "${CMAKE_COMMAND}" "-DSOURCE=${ICONS}/lumadel-256.png" -DSIZE=32
                        "-DOUTPUT=${WORK}/lumadel-32.png"
                        -P "${CMAKE_CURRENT_LIST_DIR}/icon-size.cmake"
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
# 32 bits a pixel for every bitmap: icotool would store a picture of few colours and no
# partial alpha, such as the 16 pixel one, in 4 bits with a mask.
execute_process(COMMAND icotool --create --bit-depth=32 "--output=${OUTPUT}"
                        "${ICONS}/lumadel-16.png" "${WORK}/lumadel-32.png" "${ICONS}/lumadel-48.png"
                        "--raw=${ICONS}/lumadel-256.png"
                COMMAND_ERROR_IS_FATAL ANY)
