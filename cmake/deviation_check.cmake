# Every row of docs/DEVIATIONS.md is findable from the code: fails, one line per fault, when a
# row's "Where" has no tag in the code, or when a tag in the code names no row.
#   cmake -DSOURCE_DIR=<tree> [-DDOC=<table file>] -P cmake/deviation_check.cmake
#
# A tag is a comment that reads "Deviation: <Where>", where <Where> is the row's first cell as it
# stands, optionally followed by " — " and a few words:
#   // Deviation: Frame pacing — each frame waits for the next retrace.

cmake_minimum_required(VERSION 3.20)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "deviation_check: give the source tree as -DSOURCE_DIR=<folder>")
endif()
get_filename_component(SOURCE_DIR ${SOURCE_DIR} ABSOLUTE)
if(NOT DOC)
  set(DOC ${SOURCE_DIR}/docs/DEVIATIONS.md)
endif()

# The folders whose code carries the tags; a missing one would hide its tags without a word.
set(folders app settings driver effects video resources music platform web tools)
set(failed "")

# The rows: every line of the table but its heading and the line under it.
set(rows "")
if(NOT EXISTS ${DOC})
  list(APPEND failed "${DOC} is missing")
else()
  file(STRINGS ${DOC} lines ENCODING UTF-8 REGEX "^\\|")
  foreach(line IN LISTS lines)
    if(line MATCHES "^\\|[-| :]*$")
      continue()
    endif()
    if(line MATCHES "^\\| *([^|]*[^| ]) *\\|")
      set(where "${CMAKE_MATCH_1}")
      if(where STREQUAL "Where")
        continue()
      endif()
      if(where IN_LIST rows)
        list(APPEND failed "docs/DEVIATIONS.md: the row \"${where}\" is there twice")
      endif()
      list(APPEND rows "${where}")
    endif()
  endforeach()
  if(NOT rows)
    list(APPEND failed "docs/DEVIATIONS.md: no row found in its table")
  endif()
endif()

# The tags, each with the file it is in.
set(tagged "")
foreach(folder ${folders})
  if(NOT IS_DIRECTORY ${SOURCE_DIR}/${folder})
    list(APPEND failed "${folder}/ is missing: change the folders in cmake/deviation_check.cmake")
    continue()
  endif()
  file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} LIST_DIRECTORIES false
    ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.hpp ${SOURCE_DIR}/${folder}/*.c
    ${SOURCE_DIR}/${folder}/*.cc ${SOURCE_DIR}/${folder}/*.cpp ${SOURCE_DIR}/${folder}/*.js
    ${SOURCE_DIR}/${folder}/*.py)
  foreach(rel ${files})
    if(rel MATCHES "(^|/)node_modules/")
      continue()
    endif()
    file(STRINGS ${SOURCE_DIR}/${rel} tags ENCODING UTF-8 REGEX "(//|/\\*|#|\\*) Deviation:")
    foreach(tag IN LISTS tags)
      string(REGEX REPLACE "^.*(//|/\\*|#|\\*) Deviation: *" "" name "${tag}")
      string(FIND "${name}" " — " dash)
      if(dash GREATER_EQUAL 0)
        string(SUBSTRING "${name}" 0 ${dash} name)
      endif()
      string(REGEX REPLACE "\\*/" "" name "${name}")
      string(STRIP "${name}" name)
      string(REGEX REPLACE "\\.$" "" name "${name}")
      if(name IN_LIST rows)
        list(APPEND tagged "${name}")
      else()
        list(APPEND failed "${rel}: the tag \"Deviation: ${name}\" names no row of docs/DEVIATIONS.md")
      endif()
    endforeach()
  endforeach()
endforeach()

foreach(where IN LISTS rows)
  if(NOT where IN_LIST tagged)
    list(APPEND failed "docs/DEVIATIONS.md: the row \"${where}\" has no \"Deviation: ${where}\" tag in the code")
  endif()
endforeach()

if(failed)
  foreach(line IN LISTS failed)
    message(NOTICE "${line}")
  endforeach()
  list(LENGTH failed count)
  message(FATAL_ERROR "deviation check: ${count} fault(s)")
endif()
list(LENGTH rows count)
message(STATUS "deviation check: each of the ${count} rows is tagged in the code, each tag names a row")
