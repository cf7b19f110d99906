# The one check that the R package and the CMake build compile the same
# library: every .cpp file under src/, the sources the CMake build compiles
# and the OBJECTS of src/Makevars.in must be the same list, so that one copy
# of every file serves both builds and none is left out of either.
#   cmake -DSOURCES="src/a.cpp;src/b.cpp" -DMAKEVARS=src/Makevars.in -DROOT=. -P sources_in_sync.cmake
file(READ "${MAKEVARS}" text)
string(REPLACE "\\\n" " " text "${text}")
string(REGEX MATCH "OBJECTS[ \t]*=[^\n]*" objects "${text}")
string(REGEX MATCHALL "[A-Za-z0-9_/]+\\.o" objs "${objects}")
set(from_make "")
foreach(o IN LISTS objs)
  string(REGEX REPLACE "\\.o$" ".cpp" c "${o}")
  list(APPEND from_make "src/${c}")
endforeach()
list(SORT from_make)
set(from_cmake ${SOURCES})
list(SORT from_cmake)
file(GLOB_RECURSE from_tree RELATIVE "${ROOT}" "${ROOT}/src/*.cpp")
list(SORT from_tree)
if(NOT from_make STREQUAL from_cmake OR NOT from_tree STREQUAL from_cmake)
  message(FATAL_ERROR "src/ holds\n  ${from_tree}\nMakevars.in compiles\n  ${from_make}\n"
                      "but CMake compiles\n  ${from_cmake}")
endif()
list(LENGTH from_cmake count)
message(STATUS "src/, the R package and the CMake build: the same ${count} sources")
