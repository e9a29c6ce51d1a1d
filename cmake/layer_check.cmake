# Which folder may include which: fails when a file includes a header of the project from a folder
# its own may not use, or a header of SDL, libopenmpt, Emscripten or curses outside the layer that
# owns it. The build runs it (target layer_check):
#   cmake -DSOURCE_DIR=<tree> -P cmake/layer_check.cmake
#
# Arrows point down only: app -> driver -> effects -> video -> platform; resources and music ->
# platform; settings is read by app, driver and music. No file of the core includes app/ or a
# specific backend; a backend includes only the platform interface.

cmake_minimum_required(VERSION 3.20)

# A file belongs to the longest folder below that its path starts with. Each folder may include
# its own headers and those of the folders after it; "*" is every folder and library, "app/*" any
# folder under app/. SDL, libopenmpt, emscripten and curses stand for those libraries' headers.
set(graph
  "app/desktop      app/* settings driver effects video resources music platform platform/sdl platform/virtual curses"
  "app/web          app/* settings driver effects video resources music platform platform/web emscripten"
  "app/record       app/* settings driver effects video resources music platform platform/virtual"
  "app/vrun         app/* settings driver effects video resources music platform platform/virtual tests"
  "app              app/* settings driver effects video resources music platform platform/virtual"
  "settings         platform"
  "driver           settings effects video resources music platform"
  "effects          video resources platform"
  "video            resources platform"
  "resources        platform"
  "music            settings platform libopenmpt"
  "platform         "
  "platform/sdl     platform SDL"
  "platform/virtual platform"
  "platform/web     platform emscripten"
  "tools            *"
  "tests            *"
  "bench            settings driver effects video resources music platform platform/* tools libopenmpt SDL"
  "fuzz             settings driver effects video resources music platform platform/* tools")

# Folders that must be there: a missing one would leave its files unchecked without a word.
# The others (app/, settings/) are allowed for before they exist.
set(required driver effects video resources music platform platform/sdl platform/virtual
  platform/web tools tests bench fuzz)

if(NOT SOURCE_DIR OR NOT IS_DIRECTORY "${SOURCE_DIR}")
  message(FATAL_ERROR "layer_check: give the source tree as -DSOURCE_DIR=<folder>")
endif()

set(folders "")
foreach(entry ${graph})
  string(REGEX MATCHALL "[^ ]+" words "${entry}")
  list(POP_FRONT words folder)
  list(APPEND folders ${folder})
  set(allowed_${folder} ${folder} ${words})
endforeach()
# Longest first, so that the first match is a file's own folder.
list(SORT folders COMPARE STRING ORDER DESCENDING)

set(failed "")
foreach(folder ${required})
  if(NOT IS_DIRECTORY "${SOURCE_DIR}/${folder}")
    list(APPEND failed "${folder}/ is missing: change the graph in cmake/layer_check.cmake if it moved")
  endif()
  if(text MATCHES "#include *[<\"](n?curses|term)\\.h" AND NOT rel MATCHES "^app/desktop/")
    list(APPEND failed "${rel} includes curses")
  endif()
  if(text MATCHES "#include *\"app/" AND NOT rel MATCHES "^app/")
    list(APPEND failed "${rel} includes a front end")
  endif()
endforeach()

# The folder of a path relative to the tree (empty when it is in none).
function(folder_of path out)
  foreach(folder ${folders})
    if(path MATCHES "^${folder}/")
      set(${out} ${folder} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

# Every C or C++ file of the tree, less build folders (any with a CMakeCache.txt, and build*) and
# npm's modules.
file(GLOB top RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
set(sources "")
foreach(dir ${top})
  if(NOT IS_DIRECTORY "${SOURCE_DIR}/${dir}" OR dir MATCHES "^(\\.|build)"
     OR EXISTS "${SOURCE_DIR}/${dir}/CMakeCache.txt")
    continue()
  endif()
  file(GLOB_RECURSE found RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${dir}/*.c ${SOURCE_DIR}/${dir}/*.cc
       ${SOURCE_DIR}/${dir}/*.cpp ${SOURCE_DIR}/${dir}/*.h ${SOURCE_DIR}/${dir}/*.hpp)
  list(FILTER found EXCLUDE REGEX "/node_modules/")
  list(APPEND sources ${found})
endforeach()
list(SORT sources)

set(used_exceptions "")
foreach(rel ${sources})
  folder_of(${rel} own)
  if(NOT own)
    list(APPEND failed "${rel} is in no folder of the graph in cmake/layer_check.cmake")
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${rel} lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line ${lines})
    if(NOT line MATCHES "#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"]")
      continue()
    endif()
    set(header ${CMAKE_MATCH_1})
    if(header MATCHES "^SDL")
      set(target SDL)
    elseif(header MATCHES "^libopenmpt/")
      set(target libopenmpt)
    elseif(header MATCHES "^emscripten[/.]")
      set(target emscripten)
    elseif(header MATCHES "^(n?curses(w)?[/.]|term\\.h$|panel\\.h$|menu\\.h$|form\\.h$)")
      set(target curses)
    elseif(header MATCHES "(^|/)\\.\\./")
      list(APPEND failed "${rel} includes ${header} by a relative path: name it from the tree's top")
      continue()
    else()
      folder_of(${header} target)
      if(NOT target)
        continue()  # the system's, or a header beside the file
      endif()
    endif()
    set(ok FALSE)
    foreach(allowed ${allowed_${own}})
      if(allowed STREQUAL "*" OR allowed STREQUAL target)
        set(ok TRUE)
      elseif(allowed MATCHES "^(.+)/\\*$")
        if(target MATCHES "^${CMAKE_MATCH_1}/")
          set(ok TRUE)
        endif()
      endif()
    endforeach()
    if(ok)
      continue()
    endif()
    list(APPEND failed "${rel} includes ${header}: ${own}/ may not include ${target}")
  endforeach()
endforeach()

if(failed)
  list(JOIN failed "\n  " text)
  message(FATAL_ERROR "Layer check failed:\n  ${text}")
endif()
