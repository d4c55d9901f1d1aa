# Fails unless the manual page that the install writes gives project()'s version in its
# title line. Run with -DBUILD_DIR=<the build> -DVERSION=<project()'s> -DWORK=<a folder>
cmake_minimum_required(VERSION 3.16)
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK}
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND gzip -dc ${WORK}/share/man/man1/lumadel.1.gz OUTPUT_VARIABLE page
                COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE ${WORK})
string(REGEX MATCH "^\\.TH [^\n]*" title "${page}")
string(FIND "${title}" " \"Lumadel ${VERSION}\" " at)
if(at EQUAL -1)
  message(FATAL_ERROR "the manual page's title line does not name Lumadel ${VERSION}: ${title}")
endif()
message(STATUS "${title}")
