# The layer check on the real tree and on a scratch copy of its code with one wrong (or allowed)
# include planted at a time:
#   cmake -DSOURCE_DIR=<tree> -DSCRATCH=<empty folder> -P tests/layer_check_test.cmake
cmake_minimum_required(VERSION 3.20)

set(check ${SOURCE_DIR}/cmake/layer_check.cmake)
set(failures "")

# Runs the check on tree; expect is PASS or FAIL, and the output must match pattern.
function(run_check what tree expect pattern)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${tree} -P ${check}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(expect STREQUAL "PASS" AND NOT rc EQUAL 0)
    list(APPEND failures "${what}: the check failed where it should pass:\n${out}")
  elseif(expect STREQUAL "FAIL" AND rc EQUAL 0)
    list(APPEND failures "${what}: the check passed where it should fail:\n${out}")
  elseif(NOT out MATCHES "${pattern}")
    list(APPEND failures "${what}: the output does not say \"${pattern}\":\n${out}")
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

run_check("the real tree" ${SOURCE_DIR} PASS "")

# The scratch tree: the code of every folder of the real one, nothing else.
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})
file(GLOB top RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
foreach(dir ${top})
  if(IS_DIRECTORY ${SOURCE_DIR}/${dir} AND NOT dir MATCHES "^(\\.|build)"
     AND NOT EXISTS ${SOURCE_DIR}/${dir}/CMakeCache.txt)
    file(COPY ${SOURCE_DIR}/${dir} DESTINATION ${SCRATCH} FILES_MATCHING
      PATTERN "*.h" PATTERN "*.hpp" PATTERN "*.c" PATTERN "*.cc" PATTERN "*.cpp"
      PATTERN node_modules EXCLUDE)
  endif()
endforeach()
run_check("the scratch copy" ${SCRATCH} PASS "")

# Each case: a file planted in the copy, its includes, and what the check must say.
#   file | includes (comma-separated) | PASS or FAIL | the output must match
set(cases
  "effects/planted.cpp|\"driver/driver.h\"|FAIL|effects/planted.cpp includes driver/driver.h: effects/ may not include driver"
  "video/planted.cpp|<SDL.h>|FAIL|video/ may not include SDL"
  "platform/planted.cpp|\"platform/virtual/virtual_backend.h\"|FAIL|platform/ may not include platform/virtual"
  "resources/planted.h|\"app/desktop/setup.h\"|FAIL|resources/ may not include app/desktop"
  "platform/sdl/planted.cpp|\"platform/web/web_backend.h\"|FAIL|platform/sdl/ may not include platform/web"
  "music/planted.cpp|<ncurses.h>|FAIL|music/ may not include curses"
  "driver/planted.cpp|<emscripten/emscripten.h>|FAIL|driver/ may not include emscripten"
  "effects/planted.cpp|\"../video/video.h\"|FAIL|by a relative path"
  "newfolder/planted.cpp|\"video/video.h\"|FAIL|newfolder/planted.cpp is in no folder"
  "driver/startup.cpp|\"platform/web/web_backend.h\"|FAIL|driver/ may not include platform/web"
  "driver/startup.cpp|\"platform/sdl/sdl_backend.h\"|FAIL|driver/ may not include platform/sdl"
  "music/music.cpp|\"platform/virtual/virtual_backend.h\"|FAIL|music/ may not include platform/virtual"
  "driver/planted.cpp|\"app/record/record_show.h\"|FAIL|driver/ may not include app/record"
  "settings/planted.h|\"platform/platform.h\"|PASS|"
  "app/desktop/planted.cpp|<curses.h>,\"platform/sdl/sdl_backend.h\",\"settings/show.h\",\"app/record/record.h\"|PASS|"
  "app/web/planted.cpp|<emscripten/emscripten.h>,\"platform/web/web_backend.h\"|PASS|"
  "driver/planted.cpp|\"settings/show.h\",\"effects/wave.h\",\"music/music.h\"|PASS|"
  "tests/planted.cpp|<SDL.h>,\"app/desktop/setup.h\",\"platform/sdl/sdl_backend.h\"|PASS|")
foreach(entry ${cases})
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 file)
  list(GET fields 1 includes)
  list(GET fields 2 expect)
  list(GET fields 3 pattern)
  string(REPLACE "," ";" includes "${includes}")
  set(text "")
  foreach(header ${includes})
    string(APPEND text "#include ${header}\n")
  endforeach()
  set(path ${SCRATCH}/${file})
  set(original "")
  if(EXISTS ${path})
    file(READ ${path} original)
  endif()
  file(WRITE ${path} "${original}${text}")
  run_check("${file} with ${includes}" ${SCRATCH} ${expect} "${pattern}")
  if(original)
    file(WRITE ${path} "${original}")
  else()
    file(REMOVE ${path})
  endif()
endforeach()

# A folder of the graph that is gone is an error, not a folder less to check.
file(RENAME ${SCRATCH}/platform/web ${SCRATCH}/web-moved)
run_check("platform/web moved away" ${SCRATCH} FAIL "platform/web/ is missing")
file(RENAME ${SCRATCH}/web-moved ${SCRATCH}/platform/web)

if(failures)
  list(JOIN failures "\n\n" text)
  message(FATAL_ERROR "${text}")
endif()
file(REMOVE_RECURSE ${SCRATCH})
message(STATUS "layer check: every case as expected")
