# Makes the program's multi-size Windows icon from the pictures of its Linux icons: the 48 and
# 256 pixel ones as they are, 16 and 32 pixels scaled down from the 256 one with netpbm. The
# 256 pixel picture stays a PNG, as Windows takes it at that size; icotool stores the others
# as bitmaps. Run with -DICONS=<folder of lumadel-SIZE.png> -DWORK=<folder> -DOUTPUT=<.ico>
cmake_minimum_required(VERSION 3.16)
file(MAKE_DIRECTORY ${WORK})
set(pictures)
foreach(size 16 32)
  execute_process(COMMAND pngtopam ${ICONS}/lumadel-256.png
                  COMMAND pamscale -width ${size} -height ${size}
                  COMMAND pamtopng
                  OUTPUT_FILE ${WORK}/lumadel-${size}.png
                  COMMAND_ERROR_IS_FATAL ANY)
  list(APPEND pictures ${WORK}/lumadel-${size}.png)
endforeach()
execute_process(COMMAND icotool --create --output=${OUTPUT} ${pictures} ${ICONS}/lumadel-48.png
                        --raw=${ICONS}/lumadel-256.png
                COMMAND_ERROR_IS_FATAL ANY)
