# Makes the X11 window's icon from the pictures of the menu entry's icon: a C++ file that
# defines the _NET_WM_ICON property's value, for each size its width, its height and then
# its pixels row by row as 0xAARRGGBB. The 16, 48 and 256 pixel sizes are the pictures as
# they are (the 16 pixel one drawn at that size); 32 pixels is scaled down from the 256 one
# with netpbm, alpha included.
# Run with -DICONS=<folder of lumadel-SIZE.png> -DWORK=<folder> -DOUTPUT=<.cpp>
cmake_minimum_required(VERSION 3.16)
file(MAKE_DIRECTORY ${WORK})
set(values)
string(REPEAT "0x[0-9a-f]+u, " 7 seven)
foreach(size 16 32 48 256)
  set(pam ${WORK}/lumadel-${size}.pam)
  if(NOT size EQUAL 32)
    execute_process(COMMAND pngtopam -alphapam ${ICONS}/lumadel-${size}.png
                    OUTPUT_FILE ${pam} COMMAND_ERROR_IS_FATAL ANY)
  else()
    execute_process(COMMAND pngtopam -alphapam ${ICONS}/lumadel-256.png
                    COMMAND pamscale -width ${size} -height ${size}
                    OUTPUT_FILE ${pam} COMMAND_ERROR_IS_FATAL ANY)
  endif()
  # A PAM file: a text header that ends in ENDHDR and a newline, then one byte a channel.
  file(READ ${pam} header LIMIT 200)
  string(FIND "${header}" "ENDHDR\n" end)
  if(end LESS 0)
    message(FATAL_ERROR "${pam}: no PAM header")
  endif()
  string(SUBSTRING "${header}" 0 ${end} header)
  if(NOT header MATCHES "WIDTH ${size}\n" OR NOT header MATCHES "HEIGHT ${size}\n"
     OR NOT header MATCHES "DEPTH 4\n" OR NOT header MATCHES "MAXVAL 255\n")
    message(FATAL_ERROR "${pam}: not ${size} x ${size} RGBA with 8 bits a channel:\n${header}")
  endif()
  math(EXPR offset "${end} + 7")
  math(EXPR bytes "${size} * ${size} * 4")
  file(READ ${pam} pixels OFFSET ${offset} LIMIT ${bytes} HEX)
  string(LENGTH "${pixels}" digits)
  math(EXPR expected "${bytes} * 2")
  if(NOT digits EQUAL expected)
    message(FATAL_ERROR "${pam}: ${digits} hex digits of pixels, not ${expected}")
  endif()
  # RGBA bytes to one ARGB value each, seven to a line.
  string(REGEX REPLACE "(..)(..)(..)(..)" "0x\\4\\1\\2\\3u, " pixels "${pixels}")
  string(REGEX REPLACE "(${seven})" "\\1\n" pixels "${pixels}")
  string(APPEND values "    // ${size} x ${size}\n    ${size}, ${size},\n${pixels}\n")
endforeach()
string(REGEX REPLACE "\n0x" "\n    0x" values "${values}")
string(REGEX REPLACE " +\n" "\n" values "${values}")
file(WRITE ${OUTPUT}
     "// Made by cmake/window-icon.cmake from data/icons/: do not edit.\n"
     "#include \"window_icon.h\"\n\n"
     "const unsigned long windowIcon[] = {\n${values}};\n"
     "const unsigned long windowIconLength = sizeof windowIcon / sizeof windowIcon[0];\n")
