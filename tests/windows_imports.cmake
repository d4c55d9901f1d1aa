# Fails unless the executable imports only DLLs that every Windows ships: GLUT, GLEW and the
# MinGW runtime must be linked in. Run with -DOBJDUMP=... -DEXECUTABLE=...
cmake_minimum_required(VERSION 3.16)
set(shipped ADVAPI32.dll GDI32.dll GLU32.dll KERNEL32.dll msvcrt.dll OPENGL32.dll USER32.dll
    WINMM.dll)
execute_process(COMMAND ${OBJDUMP} -p ${EXECUTABLE} OUTPUT_VARIABLE headers
                COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
if(NOT imports)
  message(FATAL_ERROR "no imports found in ${EXECUTABLE}")
endif()
foreach(line IN LISTS imports)
  string(REPLACE "DLL Name: " "" dll "${line}")
  if(NOT dll IN_LIST shipped)
    message(FATAL_ERROR "${EXECUTABLE} needs ${dll}, which Windows does not ship")
  endif()
  message(STATUS "imports ${dll}")
endforeach()
