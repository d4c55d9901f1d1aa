# Fails unless what the install gives the desktop holds together and passes the desktop's
# own checks: desktop-file-validate on the menu entry; appstreamcli validate --pedantic on
# the metainfo, which may note only what the project chose (appstream_accepted.cmake); the
# metainfo's launchable is the installed entry, its binary the installed program,
# its release project()'s version with the date of the changelog's latest entry.
# Run with -DBUILD_DIR=<the build> -DVERSION=<project()'s> -DCHANGELOG=<debian/changelog>
# -DWORK=<a folder>
cmake_minimum_required(VERSION 3.16)
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK}
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
set(failures)

file(GLOB metainfos ${WORK}/share/metainfo/*)
list(LENGTH metainfos count)
if(NOT count EQUAL 1)
  file(REMOVE_RECURSE ${WORK})
  message(FATAL_ERROR "not one metainfo file in share/metainfo: ${metainfos}")
endif()
get_filename_component(name ${metainfos} NAME)
string(REGEX REPLACE "\\.metainfo\\.xml$" "" id "${name}")
file(READ ${metainfos} metainfo)

execute_process(COMMAND appstreamcli validate --pedantic --no-net ${metainfos}
                RESULT_VARIABLE status OUTPUT_VARIABLE report ERROR_VARIABLE report)
include(${CMAKE_CURRENT_LIST_DIR}/appstream_accepted.cmake)
# AppStream 1.0 indents the issues under the file's name.
string(REGEX MATCHALL "(^|\n) *[EWIP]: [^\n]*" issues "${report}")
foreach(issue IN LISTS issues)
  string(STRIP "${issue}" issue)
  set(accepted FALSE)
  foreach(pattern IN LISTS appstream_accepted)
    if(issue MATCHES "${pattern}")
      set(accepted TRUE)
    endif()
  endforeach()
  if(NOT accepted)
    list(APPEND failures "appstreamcli: ${issue}")
  endif()
endforeach()
# 3: issues found, which must all be accepted ones.
if(NOT status EQUAL 0 AND NOT (status EQUAL 3 AND issues AND NOT failures))
  list(APPEND failures "appstreamcli validate failed (${status}):\n${report}")
endif()

string(REGEX MATCH "<id>([^<]*)</id>" ignored "${metainfo}")
if(NOT CMAKE_MATCH_1 STREQUAL id)
  list(APPEND failures "the metainfo's ID ${CMAKE_MATCH_1} is not its file's name ${name}")
endif()
string(REGEX MATCH "<launchable type=\"desktop-id\">([^<]*)</launchable>" ignored "${metainfo}")
set(entry ${WORK}/share/applications/${CMAKE_MATCH_1})
if(NOT CMAKE_MATCH_1 STREQUAL "${id}.desktop" OR NOT EXISTS ${entry})
  list(APPEND failures "the launchable '${CMAKE_MATCH_1}' is not the installed ${id}.desktop")
else()
  execute_process(COMMAND desktop-file-validate ${entry}
                  RESULT_VARIABLE status OUTPUT_VARIABLE report ERROR_VARIABLE report)
  if(NOT status EQUAL 0 OR NOT report STREQUAL "")
    list(APPEND failures "desktop-file-validate:\n${report}")
  endif()
endif()
string(REGEX MATCH "<binary>([^<]*)</binary>" ignored "${metainfo}")
if(NOT EXISTS ${WORK}/bin/${CMAKE_MATCH_1} OR CMAKE_MATCH_1 STREQUAL "")
  list(APPEND failures "the metainfo's binary '${CMAKE_MATCH_1}' is not installed in bin/")
endif()

# The release: the changelog's latest entry, its date read by date(1).
file(STRINGS ${CHANGELOG} trailers REGEX "^ -- ")
list(GET trailers 0 trailer)
string(REGEX REPLACE "^.*>  " "" stamp "${trailer}")
execute_process(COMMAND date -u -d "${stamp}" +%Y-%m-%d OUTPUT_VARIABLE date
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "<release [^>]*>" releases "${metainfo}")
set(expected "<release version=\"${VERSION}\" date=\"${date}\"/>")
if(NOT releases STREQUAL expected)
  list(APPEND failures "releases ${releases}, not ${expected}")
endif()

file(REMOVE_RECURSE ${WORK})
if(failures)
  string(REPLACE ";" "\n" failures "${failures}")
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "${id}: the entry and the metainfo are valid, release ${VERSION} of ${date}")
