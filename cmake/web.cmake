# The WebAssembly build, included by CMakeLists.txt under Emscripten:
#   bash scripts/web_deps.sh && emcmake cmake -S . -B build-web -DCMAKE_BUILD_TYPE=Release
# It builds the portable core with the virtual backend against libopenmpt for WebAssembly
# (made by scripts/web_deps.sh), the browser backend in platform/web, and the
# programs the node checks run. No SDL, no ncurses, no data makers: the data files and the
# closing picture come from the desktop build (SARVEL_NATIVE_BUILD_DIR).

set(SARVEL_WEB_DEPS_DIR ${CMAKE_SOURCE_DIR}/build-web/deps/prefix CACHE PATH
  "Where scripts/web_deps.sh installed libopenmpt for WebAssembly")
# The scripts pass the folder they were given (SARVEL_NATIVE_BUILD_DIR in the environment, default
# build); a configure by hand takes the same variable from the environment.
if(DEFINED ENV{SARVEL_NATIVE_BUILD_DIR})
  get_filename_component(native_default "$ENV{SARVEL_NATIVE_BUILD_DIR}" ABSOLUTE BASE_DIR ${CMAKE_SOURCE_DIR})
else()
  set(native_default ${CMAKE_SOURCE_DIR}/build)
endif()
set(SARVEL_NATIVE_BUILD_DIR ${native_default} CACHE PATH
  "The desktop build that made sarvel.dat, sarvel.xm, their transfer forms and the closing picture")

set(openmpt_lib ${SARVEL_WEB_DEPS_DIR}/lib/libopenmpt.a)
if(NOT EXISTS ${openmpt_lib})
  message(FATAL_ERROR "${openmpt_lib} is missing: run scripts/web_deps.sh first")
endif()
set(closing_source ${SARVEL_NATIVE_BUILD_DIR}/tools/closing/closing_picture.cpp)
foreach(needed ${closing_source} ${SARVEL_NATIVE_BUILD_DIR}/sarvel.dat ${SARVEL_NATIVE_BUILD_DIR}/sarvel.xm
    ${SARVEL_NATIVE_BUILD_DIR}/sarvel.dat.pack ${SARVEL_NATIVE_BUILD_DIR}/sarvel.xm.pack)
  if(NOT EXISTS ${needed})
    message(FATAL_ERROR "${needed} is missing: build the desktop program first "
      "(cmake -S . -B build && cmake --build build)")
  endif()
endforeach()

# Debian's emcc runs its JS optimizer on Debian's node modules (acorn): the link finds them here
# whatever the caller's environment.
set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs)

# libopenmpt reports bad modules by throwing; the music layer catches. WebAssembly exceptions
# cost nothing until one is thrown (libopenmpt is built with the same flag).
add_compile_options(-fwasm-exceptions)
add_link_options(-fwasm-exceptions)

# 128-bit SIMD lets the compiler vectorise the byte loops of the frames as it does on the
# desktop (every browser with WebAssembly SIMD, and node 16 and later, run it).
option(SARVEL_WEB_SIMD "Build the WebAssembly code with 128-bit SIMD" ON)
if(SARVEL_WEB_SIMD)
  add_compile_options(-msimd128)
endif()
# Bulk memory turns the frames' row copies and fills into single memory.copy and memory.fill
# instructions instead of calls to the C library's byte loops (a row of the widened texture
# costs a sixth as much). Every engine with SIMD has it.
add_compile_options(-mbulk-memory)
add_link_options(-mbulk-memory)

add_library(sarvel_openmpt STATIC IMPORTED)
set_target_properties(sarvel_openmpt PROPERTIES
  IMPORTED_LOCATION ${openmpt_lib}
  INTERFACE_INCLUDE_DIRECTORIES ${SARVEL_WEB_DEPS_DIR}/include)

add_library(sarvel_core STATIC ${SARVEL_PORTABLE_SOURCES} ${closing_source})
target_include_directories(sarvel_core PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(sarvel_core PUBLIC sarvel_openmpt)

# The data files beside the programs, as on the desktop.
set(SARVEL_WEB_DATA_FILES ${CMAKE_BINARY_DIR}/sarvel.dat ${CMAKE_BINARY_DIR}/sarvel.xm)
foreach(name sarvel.dat sarvel.xm)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${name}
    COMMAND ${CMAKE_COMMAND} -E copy ${SARVEL_NATIVE_BUILD_DIR}/${name} ${CMAKE_BINARY_DIR}/${name}
    DEPENDS ${SARVEL_NATIVE_BUILD_DIR}/${name})
endforeach()
add_custom_target(sarvel_data ALL DEPENDS ${SARVEL_WEB_DATA_FILES})

# Programs run under node read and write the real file system (NODERAWFS), so they take the
# same files and arguments as their desktop builds.
set(SARVEL_NODE_LINK_OPTIONS -sENVIRONMENT=node -sNODERAWFS=1 -sEXIT_RUNTIME=1
  -sALLOW_MEMORY_GROWTH=1)
set(SARVEL_NODE node --no-experimental-fetch)

# The browser target: platform/web's backend with app/web's program, and the page's files.
add_subdirectory(platform/web)

enable_testing()
add_subdirectory(tests/wasm)
add_subdirectory(bench/portable)
