# Scales the program's icon picture to one size, keeping it transparent outside the teapot
# with no dark fringe: colours are scaled weighted by their alpha (premultiplied) and divided
# by the scaled alpha again, so the transparent pixels' black never bleeds into the edges.
# Transparent pixels come out black. Run with -DSOURCE=<RGBA PNG> -DSIZE=<pixels>
# -DWORK=<folder> -DOUTPUT=<PNG>
cmake_minimum_required(VERSION 3.16)
file(MAKE_DIRECTORY "${WORK}")
set(w "${WORK}/icon-${SIZE}")
function(netpbm output)
  execute_process(COMMAND ${ARGN} OUTPUT_FILE "${output}" COMMAND_ERROR_IS_FATAL ANY)
endfunction()
netpbm("${w}-colour.ppm" pngtopam "${SOURCE}")
netpbm("${w}-alpha.pgm" pngtopam -alpha "${SOURCE}")
netpbm("${w}-premultiplied.ppm" pamarith -multiply "${w}-colour.ppm" "${w}-alpha.pgm")
netpbm("${w}-scaled-colour.ppm" pamscale -width ${SIZE} -height ${SIZE} "${w}-premultiplied.ppm")
netpbm("${w}-scaled-alpha.pgm" pamscale -width ${SIZE} -height ${SIZE} "${w}-alpha.pgm")
# Division by an alpha of 0 gives white: the mask of the pixels that show (full wherever the
# alpha is above 0) makes those black.
netpbm("${w}-straight.ppm" pamarith -divide "${w}-scaled-colour.ppm" "${w}-scaled-alpha.pgm")
netpbm("${w}-shown.pgm" pamfunc -multiplier=255 "${w}-scaled-alpha.pgm")
netpbm("${w}-colour-out.ppm" pamarith -minimum "${w}-straight.ppm" "${w}-shown.pgm")
netpbm("${w}.pam" pamstack -tupletype=RGB_ALPHA "${w}-colour-out.ppm" "${w}-scaled-alpha.pgm")
netpbm("${OUTPUT}" pamtopng "${w}.pam")
