# Debian's hardening flags, as dpkg-buildflags gives them, for optimised native builds: fortified
# libc calls, stack protector, format checks, and a read-only relocation table bound at start.
# Sanitizer and fuzzing builds bring their own instrumentation and stay without them; the
# WebAssembly build has no such libc or linker. _FORTIFY_SOURCE needs the optimiser, so a Debug
# build goes without it.
# SARVEL_HARDENED tells the package's checks whether the flags are in (for a single-config build).
set(SARVEL_HARDENED OFF)
if(NOT EMSCRIPTEN AND NOT SARVEL_SANITIZE AND NOT SARVEL_FUZZ)
  if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    set(SARVEL_HARDENED ON)
  endif()
  set(SARVEL_OPTIMISED $<CONFIG:Release,RelWithDebInfo,MinSizeRel>)
  add_compile_options(
    $<${SARVEL_OPTIMISED}:-D_FORTIFY_SOURCE=2>
    $<${SARVEL_OPTIMISED}:-fstack-protector-strong>
    $<${SARVEL_OPTIMISED}:-Wformat>
    $<${SARVEL_OPTIMISED}:-Werror=format-security>)
  add_link_options($<${SARVEL_OPTIMISED}:-Wl,-z,relro> $<${SARVEL_OPTIMISED}:-Wl,-z,now>)
endif()
