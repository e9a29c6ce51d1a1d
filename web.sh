#!/usr/bin/env bash
# Builds the show as a web page into build-web/site/ and serves it on 127.0.0.1.
#   ./web.sh             build, then serve on http://127.0.0.1:8000/ (SARVEL_WEB_PORT to change)
#   ./web.sh --build     only build
# SARVEL_JOBS sets the build jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")"
# The desktop build's folder: SARVEL_NATIVE_BUILD_DIR (relative to the source tree), default build.
export SARVEL_NATIVE_BUILD_DIR="$(realpath -m "${SARVEL_NATIVE_BUILD_DIR:-build}")"
native="$SARVEL_NATIVE_BUILD_DIR"
serve=1
case "${1:-}" in
  --build) serve=0 ;;
  "") ;;
  *) echo "usage: ./web.sh [--build]" >&2; exit 2 ;;
esac
jobs="${SARVEL_JOBS:-$(nproc)}"

# The data files (sarvel.dat, sarvel.xm) and the closing picture come from the desktop build.
bash scripts/deps.sh
cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$native" -j"$jobs" --target sarvel_data sarvel_closing >/dev/null

# Emscripten and libopenmpt for WebAssembly: the build for the node programs and the one the
# page's program links.
bash scripts/web_deps.sh >/dev/null
bash scripts/web_deps.sh --js-exceptions >/dev/null
export NODE_PATH=/usr/share/nodejs
emcmake cmake -S . -B build-web -DCMAKE_BUILD_TYPE=Release -DSARVEL_NATIVE_BUILD_DIR="$native" >/dev/null
cmake --build build-web -j"$jobs" --target sarvel_site >/dev/null
echo "The page is in build-web/site/ (copy the whole folder to any web server)."

if [ "$serve" -eq 1 ]; then
  if ! command -v python3 >/dev/null; then
    sudo_cmd=""
    [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
    $sudo_cmd apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq python3 >/dev/null
  fi
  port="${SARVEL_WEB_PORT:-8000}"
  echo "Serving it on http://127.0.0.1:$port/ (Ctrl+C stops)"
  exec python3 -m http.server "$port" --bind 127.0.0.1 --directory build-web/site
fi
