# Every test program, one per tests/NAME_test.cpp, with its CTest labels; read by the desktop build
# (tests/CMakeLists.txt) and by the WebAssembly build (tests/wasm/CMakeLists.txt), which runs the
# programs marked WEB under node.
#
#   sarvel_test(NAME LABELS label... [WEB [gtest filter]])
#       WEB: the program needs no process of its own and no SDL, so it also runs under node, less
#       the tests the filter leaves out (the ones that run the desktop tools).
#   sarvel_test_group(NAME GTEST_FILTER label...)
#       the tests of NAME that match the filter take these labels in place of the program's.
#
# Labels, picked by the scripts with ctest -L (./test.sh --quick takes unit and show):
#   unit     one part of the code on fixtures, in the test's own process
#   show     the show end to end (the virtual backend, or the program with SDL's dummy drivers),
#            each in seconds
#   live     windows under Xvfb, audio devices and their loss, terminals, the real program
#   threads  the live music path's threads: what scripts/sanitize.sh runs under ThreadSanitizer
#   record   recordings through ffmpeg
#   package  install and the Debian package
#   web      the WebAssembly build's tests under node (set by tests/wasm and platform/web)
#   page     the browser backend's own test (scripts/browser_test.sh)

set(SARVEL_TESTS "")

function(sarvel_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LABELS;WEB")
  if(NOT arg_LABELS OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "sarvel_test(${name}): give LABELS and nothing else but WEB")
  endif()
  set(SARVEL_TESTS ${SARVEL_TESTS} ${name} PARENT_SCOPE)
  set(SARVEL_TEST_LABELS_${name} ${arg_LABELS} PARENT_SCOPE)
  set(SARVEL_TEST_GROUPS_${name} "" PARENT_SCOPE)
  if(DEFINED arg_WEB OR "WEB" IN_LIST arg_KEYWORDS_MISSING_VALUES)
    set(SARVEL_TEST_WEB_${name} ON PARENT_SCOPE)
    set(SARVEL_TEST_WEB_FILTER_${name} "${arg_WEB}" PARENT_SCOPE)
  endif()
endfunction()

function(sarvel_test_group name filter)
  if(NOT name IN_LIST SARVEL_TESTS OR ARGC LESS 3)
    message(FATAL_ERROR "sarvel_test_group(${name} ${filter}): list the program first, then give labels")
  endif()
  list(LENGTH SARVEL_TEST_GROUPS_${name} index)
  set(SARVEL_TEST_GROUPS_${name} ${SARVEL_TEST_GROUPS_${name}} ${filter} PARENT_SCOPE)
  set(SARVEL_TEST_GROUP_LABELS_${name}_${index} ${ARGN} PARENT_SCOPE)
endfunction()

sarvel_test(archive     LABELS unit      WEB)
sarvel_test(binary      LABELS live threads)
sarvel_test(bump        LABELS unit      WEB)
sarvel_test(clip        LABELS record)
sarvel_test(closing     LABELS unit      WEB)
sarvel_test(command_line LABELS unit)
sarvel_test(data        LABELS unit      WEB -DataMaker.*)
sarvel_test(faults      LABELS live threads)
sarvel_test_group(faults "VirtualFaults.*" show)
sarvel_test(flash       LABELS unit      WEB)
sarvel_test_group(flash "FlashesOfTheShow.*" show)
sarvel_test(flash_check LABELS unit)
sarvel_test_group(flash_check "FlashCheck.*" show)
sarvel_test(font        LABELS unit      WEB)
sarvel_test(fractal     LABELS unit      WEB)
sarvel_test(gentle_flashes LABELS unit)
sarvel_test(golden      LABELS show)
sarvel_test(install     LABELS package)
sarvel_test(keyboard    LABELS unit      WEB)
sarvel_test(layer       LABELS unit      WEB)
sarvel_test(live_checkpoint LABELS show WEB)
sarvel_test(lookup      LABELS unit      WEB)
sarvel_test(malformed   LABELS show)
sarvel_test(music       LABELS unit)
sarvel_test(music_checkpoint LABELS unit WEB)
sarvel_test_group(music "MusicLive.*" live threads)
sarvel_test(palettes    LABELS unit      WEB)
sarvel_test(pc_keys     LABELS unit      WEB)
sarvel_test(pcx         LABELS unit      WEB)
sarvel_test(platform    LABELS unit      WEB)
sarvel_test(present_pacing LABELS unit)
sarvel_test_group(present_pacing "PacedShow.*" show)
sarvel_test(record      LABELS record)
sarvel_test_group(record "RecordFrameChoice.*:RecordKind.*:PngWriter.*" unit)
sarvel_test(scenes      LABELS unit)
sarvel_test(sdl_backend LABELS live)
sarvel_test_group(sdl_backend "SdlAudio.*" live threads)
sarvel_test(sdl_display LABELS live)
sarvel_test(live_wait LABELS live threads)
sarvel_test(sdl_gl_probe LABELS live)
sarvel_test(sdl_pacing  LABELS live)
sarvel_test(seek        LABELS show      WEB ShowInProcess.*)
sarvel_test(settings    LABELS unit      WEB)
sarvel_test(setup_screen LABELS live)
sarvel_test(show        LABELS show)
sarvel_test(soak        LABELS show)
sarvel_test(song        LABELS unit      WEB -Song.SameBytesOnEveryRunAndAsTheBuild)
sarvel_test(surface     LABELS unit      WEB)
sarvel_test(sync        LABELS unit)
sarvel_test_group(sync "SyncVirtual.*" show)
sarvel_test_group(sync "SyncLive.*" live)
sarvel_test(tables      LABELS unit      WEB)
sarvel_test(time_control LABELS unit)
sarvel_test_group(time_control "LiveSeek.*" live)
sarvel_test(water       LABELS unit      WEB)
sarvel_test(wave        LABELS unit      WEB)
sarvel_test(xm_sync     LABELS unit      WEB)
sarvel_test(xm_writer   LABELS unit)
