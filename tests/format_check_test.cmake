# Every C++ file of the tree is as .clang-format lays it out; and the check does see a file that is
# not (a planted one in a scratch folder):
#   cmake -DSOURCE_DIR=<tree> -DSCRATCH=<empty folder> -DCLANG_FORMAT=<program> -P tests/format_check_test.cmake
cmake_minimum_required(VERSION 3.20)

if(NOT CLANG_FORMAT)
  message(FATAL_ERROR "format check: clang-format was not found (apt-get install clang-format)")
endif()

set(folders app settings driver effects video resources music platform tools tests bench fuzz)

# The files of these folders under tree that clang-format would change, in `out`.
function(unformatted tree out)
  set(files "")
  foreach(folder ${folders})
    if(IS_DIRECTORY ${tree}/${folder})
      file(GLOB_RECURSE found ${tree}/${folder}/*.cpp ${tree}/${folder}/*.h)
      list(APPEND files ${found})
    endif()
  endforeach()
  list(FILTER files EXCLUDE REGEX "/node_modules/")
  set(bad "")
  foreach(f ${files})
    execute_process(COMMAND ${CLANG_FORMAT} --dry-run --Werror --style=file:${SOURCE_DIR}/.clang-format ${f}
      RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
    if(NOT rc EQUAL 0)
      file(RELATIVE_PATH rel ${tree} ${f})
      list(APPEND bad ${rel})
    endif()
  endforeach()
  set(${out} "${bad}" PARENT_SCOPE)
endfunction()

unformatted(${SOURCE_DIR} bad)
if(bad)
  list(JOIN bad "\n  " text)
  message(FATAL_ERROR "These files differ from .clang-format (clang-format -i FILE lays them out):\n  ${text}")
endif()

# A planted file laid out otherwise is found.
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH}/driver)
file(WRITE ${SCRATCH}/driver/planted.cpp "int  planted( int a ){return a;}\n")
unformatted(${SCRATCH} bad)
if(NOT bad STREQUAL "driver/planted.cpp")
  message(FATAL_ERROR "format check: a planted unformatted file was not found (found: '${bad}')")
endif()
file(REMOVE_RECURSE ${SCRATCH})
message(STATUS "format check: every file as .clang-format lays it out")
