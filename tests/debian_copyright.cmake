# Fails unless debian/copyright, the machine-readable licence that the package and the
# install carry, holds LICENSE: its copyright line as the Files stanza's Copyright, and the
# rest of its text, after the licence's name and that line, as the Expat licence's, in the
# form of a field's continuation lines (each line indented by a space, an empty line as " .").
# Run with -DSOURCE_DIR=<the source folder>
cmake_minimum_required(VERSION 3.16)
file(READ ${SOURCE_DIR}/LICENSE licence)
file(READ ${SOURCE_DIR}/debian/copyright copyright)
set(failures)

if(NOT licence MATCHES "^MIT License\n\nCopyright \\(c\\) ([^\n]+)\n\n(.*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE: not the MIT licence's name, a copyright line and its text")
endif()
set(holder "${CMAKE_MATCH_1}")
set(text "${CMAKE_MATCH_2}")
if(NOT copyright MATCHES "\nFiles: \\*\nCopyright: ([^\n]*)\nLicense: Expat\n")
  list(APPEND failures "no Files: * stanza under the Expat licence")
elseif(NOT CMAKE_MATCH_1 STREQUAL holder)
  list(APPEND failures "Copyright: ${CMAKE_MATCH_1}, where LICENSE says ${holder}")
endif()

# The text as a field's continuation lines.
string(REGEX REPLACE "\n\n" "\n.\n" field "${text}")
string(REGEX REPLACE "\n" "\n " field " ${field}")
string(FIND "${copyright}" "\nLicense: Expat\n${field}\n" at)
if(at LESS 0)
  list(APPEND failures "the Expat licence's text is not LICENSE's")
endif()

if(failures)
  string(REPLACE ";" "\n" failures "${failures}")
  message(FATAL_ERROR "debian/copyright:\n${failures}")
endif()
message(STATUS "debian/copyright holds LICENSE")
