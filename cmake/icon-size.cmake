# Scales the program's icon picture to one size, keeping it transparent outside the teapot:
# pamscale weights each pixel's colour by its alpha, so the transparent background's black
# does not bleed into the edges. Run with -DSOURCE=<RGBA PNG> -DSIZE=<pixels> -DOUTPUT=<PNG>
cmake_minimum_required(VERSION 3.16)
execute_process(COMMAND pngtopam -alphapam "${SOURCE}"
                COMMAND pamscale -width ${SIZE} -height ${SIZE}
                COMMAND pamtopng
                OUTPUT_FILE "${OUTPUT}" COMMAND_ERROR_IS_FATAL ANY)
