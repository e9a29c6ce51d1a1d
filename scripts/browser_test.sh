#!/usr/bin/env bash
# The page in a real browser, after the desktop build: installs Debian's Chromium and the test
# driver (puppeteer-core from npm, which downloads no browser), builds the page with ./web.sh,
# runs the backend's own test under node and tests/web under node's test runner.
#   --slow   also plays three whole shows at once and counts every flash on the canvas (~7 min)
set -euo pipefail
slow=0
case "${1:-}" in
  --slow) slow=1 ;;
  "") ;;
  *) echo "usage: scripts/browser_test.sh [--slow]" >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
# The desktop build's folder: SARVEL_NATIVE_BUILD_DIR (relative to the source tree), default build.
export SARVEL_NATIVE_BUILD_DIR="$(realpath -m "${SARVEL_NATIVE_BUILD_DIR:-build}")"
native="$SARVEL_NATIVE_BUILD_DIR"
if [ ! -x "$native/sarvel" ]; then
  echo "browser_test.sh: build the desktop program in $native first (./test.sh does)" >&2
  exit 1
fi
sudo_cmd=""
[ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
missing=()
dpkg-query -W -f='${Status}' chromium 2>/dev/null | grep -q "install ok installed" || missing+=(chromium)
# npm comes with Debian's own package, or with a node installed from elsewhere.
command -v npm >/dev/null || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}" >/dev/null
fi
./web.sh --build
# The backend alone under node, on a stand-in for the page's JS library; the page's program with
# Asyncify's checks, for tests/web/asyncify.test.mjs.
NODE_PATH=/usr/share/nodejs cmake --build build-web -j"${SARVEL_JOBS:-$(nproc)}" --target web_backend_test \
  sarvel_web_checked >/dev/null
ctest --test-dir build-web --output-on-failure -L '^page$'
(cd tests/web && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
cd tests/web
if [ "$slow" -eq 1 ]; then
  node --test ./*.test.mjs ./*.slow.mjs
else
  node --test
fi
