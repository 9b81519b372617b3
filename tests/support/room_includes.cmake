# Fails when a file of a room includes anything but the standard library and what the room may
# use: ROOM_DIR holds the room's files, ALLOWED is a regular expression of the folders whose
# headers it may include, ALLOWED_FILES a list of single headers besides; ROOM names it in the
# message. With SYSTEM=ON any system header (<...>) passes too, so that only the rooms of the
# tree are judged. Run as:
#   cmake -DROOM=<name> -DROOM_DIR=<folder> -DALLOWED=<a|b> [-DALLOWED_FILES=<x.h;y.h>] [-DSYSTEM=ON] -P room_includes.cmake
cmake_policy(SET CMP0057 NEW)  # if(IN_LIST)
file(GLOB sources "${ROOM_DIR}/*.h" "${ROOM_DIR}/*.cpp")
if(NOT sources)
  message(FATAL_ERROR "no ${ROOM} sources in ${ROOM_DIR}")
endif()
set(faults "")
foreach(source IN LISTS sources)
  file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*" "" target "${line}")
    # The standard library's headers are lower-case names without a folder or an extension.
    if(target MATCHES "^<[a-z_]+>" OR (SYSTEM AND target MATCHES "^<"))
      continue()
    endif()
    if(target MATCHES "^\"(${ALLOWED})/[a-z_]+\\.h\"")
      continue()
    endif()
    string(REGEX REPLACE "^\"([^\"]*)\".*" "\\1" quoted "${target}")
    if(quoted IN_LIST ALLOWED_FILES)
      continue()
    endif()
    get_filename_component(name "${source}" NAME)
    string(APPEND faults "\n  ${name}: ${line}")
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "${ROOM} may include only the standard library and ${ALLOWED} ${ALLOWED_FILES}:${faults}")
endif()
list(LENGTH sources count)
message(STATUS "${count} ${ROOM} files include nothing else")
