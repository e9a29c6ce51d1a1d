# The deviation check on the real tree and on a scratch copy of its code and docs/DEVIATIONS.md,
# with one fault (or one allowed form of a tag) planted at a time:
#   cmake -DSOURCE_DIR=<tree> -DSCRATCH=<empty folder> -P tests/deviation_check_test.cmake
cmake_minimum_required(VERSION 3.20)

set(check ${SOURCE_DIR}/cmake/deviation_check.cmake)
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

run_check("the real tree" ${SOURCE_DIR} PASS "each of the [0-9]+ rows is tagged")

# The scratch tree: the table and the code of every folder the check reads, nothing else.
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH}/docs)
file(COPY ${SOURCE_DIR}/docs/DEVIATIONS.md DESTINATION ${SCRATCH}/docs)
foreach(dir app settings driver effects video resources music platform web tools)
  file(COPY ${SOURCE_DIR}/${dir} DESTINATION ${SCRATCH} FILES_MATCHING
    PATTERN "*.h" PATTERN "*.hpp" PATTERN "*.c" PATTERN "*.cc" PATTERN "*.cpp" PATTERN "*.js"
    PATTERN "*.py" PATTERN node_modules EXCLUDE)
endforeach()
run_check("the scratch copy" ${SCRATCH} PASS "")

set(doc ${SCRATCH}/docs/DEVIATIONS.md)
file(READ ${doc} table)

# Cases on the table: text appended to it, and what the check must say.
#   appended | PASS or FAIL | the output must match
set(row "| Planted row | it did one thing | this port does another | a reason |")
set(doc_cases
  "${row}\n|FAIL|the row \"Planted row\" has no \"Deviation: Planted row\" tag in the code"
  "| Esc | again | twice | the same name |\n|FAIL|the row \"Esc\" is there twice")
foreach(entry ${doc_cases})
  string(REPLACE "|FAIL|" ";FAIL;" fields "${entry}")
  list(GET fields 0 appended)
  list(GET fields 2 pattern)
  file(WRITE ${doc} "${table}${appended}")
  run_check("the table with \"${appended}\"" ${SCRATCH} FAIL "${pattern}")
endforeach()

# A table without rows is a fault, not a table with nothing to check.
file(WRITE ${doc} "# Deviations from the original\n\nNone.\n")
run_check("a table without rows" ${SCRATCH} FAIL "no row found in its table")
file(WRITE ${doc} "${table}")

# Cases on the code: a line planted in a file, and what the check must say.
#   file | planted line | PASS or FAIL | the output must match
set(code_cases
  "driver/planted.cpp|// Deviation: Planted row|FAIL|driver/planted.cpp: the tag \"Deviation: Planted row\" names no row"
  "effects/planted.h|    // Deviation: Water — the index wraps.|PASS|"
  "effects/planted.h|// Deviation: Water, wrapped|FAIL|the tag \"Deviation: Water, wrapped\" names no row"
  "effects/planted.h|// Deviation: Frame|FAIL|the tag \"Deviation: Frame\" names no row"
  "web/planted.js|/* Deviation: Touch in the browser */|PASS|"
  "tools/planted.py|# Deviation: Recording to shar|FAIL|tools/planted.py: the tag \"Deviation: Recording to shar\" names no row")
foreach(entry ${code_cases})
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 file)
  list(GET fields 1 line)
  list(GET fields 2 expect)
  list(GET fields 3 pattern)
  file(WRITE ${SCRATCH}/${file} "${line}\n")
  run_check("${file} with \"${line}\"" ${SCRATCH} ${expect} "${pattern}")
  file(REMOVE ${SCRATCH}/${file})
endforeach()

# A row whose only tag is taken out of the code.
set(tagged ${SCRATCH}/app/record/record_options.cpp)
file(READ ${tagged} original)
string(REPLACE "// Deviation: Recording at 60 fps" "// Recording at 60 fps" untagged "${original}")
if(untagged STREQUAL original)
  list(APPEND failures "app/record/record_options.cpp holds no tag for \"Recording at 60 fps\"")
endif()
file(WRITE ${tagged} "${untagged}")
run_check("the 60 fps tag taken out" ${SCRATCH} FAIL
  "the row \"Recording at 60 fps\" has no \"Deviation: Recording at 60 fps\" tag")
file(WRITE ${tagged} "${original}")

# A folder of the code that is gone is an error, not a folder less to search.
file(RENAME ${SCRATCH}/web ${SCRATCH}/web-moved)
run_check("web moved away" ${SCRATCH} FAIL "web/ is missing")
file(RENAME ${SCRATCH}/web-moved ${SCRATCH}/web)

run_check("the scratch copy put back" ${SCRATCH} PASS "")

if(failures)
  list(JOIN failures "\n\n" text)
  message(FATAL_ERROR "${text}")
endif()
file(REMOVE_RECURSE ${SCRATCH})
message(STATUS "deviation check: every case as expected")
