# Makes the Windows zip of a build's install: one folder, named as the zip, holding it. The
# same build gives the same zip: the entries come in byte-wise order, all with the time
# SOURCE_DATE_EPOCH (when it is set), without folder entries, owners or extra times. The
# program in it is stripped.
# Run with -DBUILD_DIR=<the build> -DOUTPUT=<folder/NAME.zip>
cmake_minimum_required(VERSION 3.16)
get_filename_component(name ${OUTPUT} NAME_WLE)
set(stage ${BUILD_DIR}/zip-stage)
file(REMOVE_RECURSE ${stage})
# The program goes in stripped: its debug information stays in the build's own lumadel.exe.
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${stage}/${name} --strip
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
file(GLOB_RECURSE files RELATIVE ${stage} ${stage}/*)
list(SORT files)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND touch --no-dereference --date=@$ENV{SOURCE_DATE_EPOCH} ${files}
                  WORKING_DIRECTORY ${stage} COMMAND_ERROR_IS_FATAL ANY)
endif()
string(REPLACE ";" "\n" list "${files}")
file(WRITE ${BUILD_DIR}/zip-entries.txt "${list}\n")
file(REMOVE ${OUTPUT})
# -X: no owner or extra times; -D: no folder entries. A zip's times are local times, so the
# time zone is fixed too.
execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC zip -X -D -9 -q ${OUTPUT} -@
                INPUT_FILE ${BUILD_DIR}/zip-entries.txt WORKING_DIRECTORY ${stage}
                COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "Made ${OUTPUT}")
