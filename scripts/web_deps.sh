#!/usr/bin/env bash
# Installs what the WebAssembly build needs (Debian's emscripten and node) and builds libopenmpt
# for it from Debian's own source package into build-web/deps/prefix. Does nothing that is done.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
deps="$root/build-web/deps"
prefix="$deps/prefix"
# --js-exceptions: the variant the browser program links. Its waits yield to the browser through
# Asyncify, which cannot unwind through WebAssembly exceptions, so its C++ exceptions are
# Emscripten's JS ones.
exceptions="-fwasm-exceptions"
if [ "${1:-}" = "--js-exceptions" ]; then
  exceptions="-fexceptions"
  prefix="$deps/prefix-js-exceptions"
fi

sudo_cmd=""
[ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"

# Debian's emscripten runs its JS tools on Debian's node modules (acorn and the like).
export NODE_PATH=/usr/share/nodejs
# Node 18 and later cannot start an Emscripten 3.1.6 program that fetches its .wasm:
# configure's test programs and the checks run with fetch off.
export NODE_OPTIONS=--no-experimental-fetch

# googletest: its source, which the node tests build with em++; brotli and zopfli: the page's
# precompressed copies; patch: the library's build switches.
packages=(emscripten nodejs dpkg-dev make pkg-config googletest brotli zopfli patch)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# C++ exceptions as WebAssembly exceptions: the library reports bad modules by throwing, and the
# music layer catches them; the same flag is used for the program (CMakeLists.txt).
# Only what an XM needs: the program hands the library nothing but XM files (music/ checks the
# signature first), so the other formats' loaders and the packed containers are left out
# (libopenmpt-xm-only.patch adds the switch), and so are the effect plugins and the reverb, which
# an XM from this project's tools never asks for. The mixer is the same code either way.
openmpt_opt="${SARVEL_OPENMPT_OPT:--O2}"
defines="-DMPT_LOADERS_XM_ONLY -DNO_PLUGINS -DNO_REVERB"
patch_file="$root/scripts/libopenmpt-xm-only.patch"
flags="$openmpt_opt $exceptions $defines $(sha256sum "$patch_file" | cut -c1-12)"
stamp="$prefix/.built-with"
if [ ! -f "$prefix/lib/libopenmpt.a" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$flags" ]; then
  mkdir -p "$deps"
  # The source of the libopenmpt the desktop build links, from Debian itself.
  version=$(dpkg-query -W -f='${source:Version}' libopenmpt-dev 2>/dev/null || true)
  src=$(find "$deps" -maxdepth 1 -type d -name "libopenmpt-${version%-*}" | head -n 1)
  if [ -z "$src" ]; then
    has_src=0
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] || continue
      if grep -Eq '^[[:space:]]*deb-src[[:space:]].*[[:space:]]bookworm[[:space:]].*main' "$f" ||
        { grep -Eq '^Types:.*deb-src' "$f" && grep -Eq '^Suites:.*bookworm( |$)' "$f" &&
          grep -Eq '^Components:.*main' "$f"; }; then
        has_src=1
      fi
    done
    if [ "$has_src" -eq 0 ]; then
      echo "Adding a deb-src entry for Debian bookworm main"
      printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' |
        $sudo_cmd tee /etc/apt/sources.list.d/sarvel-deb-src.sources >/dev/null
      $sudo_cmd apt-get update -qq
    fi
    # The exact Debian version when the desktop library is installed, else the current one.
    # apt checks the files against the signed index. As root it downloads without its sandbox
    # user, which cannot write here: say so up front instead of warning.
    sandbox=()
    [ "$(id -u)" -eq 0 ] && sandbox=(-o APT::Sandbox::User=root)
    (cd "$deps" && apt-get "${sandbox[@]}" source -qq "libopenmpt${version:+=$version}" >/dev/null)
    src=$(find "$deps" -maxdepth 1 -type d -name "libopenmpt-*" | head -n 1)
  fi
  [ -n "$src" ] || { echo "web_deps.sh: the libopenmpt source did not unpack" >&2; exit 1; }
  echo "Building libopenmpt for WebAssembly from $src"
  log="$deps/libopenmpt-build.log"
  rm -f "$stamp"
  # Outside an && or || list, so that set -e stops the steps at the first that fails.
  set +e
  (
    set -e
    cd "$src"
    [ -f Makefile ] && emmake make distclean >/dev/null 2>&1 || true
    if ! patch -p1 -R -s -f --dry-run <"$patch_file" >/dev/null 2>&1; then
      patch -p1 -s -N <"$patch_file"
    fi
    emconfigure ./configure CFLAGS="$openmpt_opt $exceptions" \
      CXXFLAGS="$openmpt_opt $exceptions" CPPFLAGS="$defines" LDFLAGS="$exceptions" \
      --prefix="$prefix" --disable-shared --enable-static \
      --disable-openmpt123 --disable-examples --disable-tests --disable-doxygen-doc \
      --without-mpg123 --without-ogg --without-vorbis --without-vorbisfile --without-zlib \
      --without-portaudio --without-portaudiocpp --without-pulseaudio --without-sndfile \
      --without-flac
    emmake make -j"${SARVEL_JOBS:-$(nproc)}"
    emmake make install
    echo "$flags" >"$stamp"
  ) >"$log" 2>&1
  status=$?
  set -e
  [ "$status" -eq 0 ] || { echo "web_deps.sh: building libopenmpt failed, see $log" >&2; exit 1; }
fi

echo "emscripten: $(command -v emcc) ($(emcc --version 2>/dev/null | head -n 1))"
echo "node: $(command -v node) ($(node --version))"
echo "libopenmpt for WebAssembly: $prefix (lib/libopenmpt.a, include/libopenmpt, lib/pkgconfig)"
