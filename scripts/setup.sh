#!/usr/bin/env bash
# Installs every Debian and npm package that the build and the tests need, and builds the
# libraries of the Windows cross build that Debian does not ship for mingw. Safe to run again.
#   scripts/setup.sh [linux | windows]
# sets up only the Linux builds (packages, npm) or only the Windows cross build (its compilers,
# wine and its two libraries); with neither, both.
set -euo pipefail
cd "$(dirname "$0")/.."

PART="${1:-all}"
case "$PART" in
  all | linux | windows) ;;
  *) echo "usage: scripts/setup.sh [linux | windows]" >&2; exit 2 ;;
esac

LINUX_PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev
  clang-19 libclang-rt-19-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  nlohmann-json3-dev libcurl4-openssl-dev libcpp-httplib-dev libssl-dev
  libarchive-dev libsecret-1-dev libncurses-dev libasio-dev libfmt-dev libbrotli-dev brotli libsimdjson-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth x11-utils imagemagick libxtst-dev
  fonts-noto-color-emoji
  tmux chromium
  dbus dbus-x11 gnome-keyring libsecret-tools
  openssl ca-certificates procps psmisc iproute2 curl python3
  minisign desktop-file-utils appstream
)
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix wine64 wine dpkg-dev)
PACKAGES=()
if [ "$PART" != windows ]; then PACKAGES+=("${LINUX_PACKAGES[@]}"); fi
if [ "$PART" != linux ]; then PACKAGES+=("${WINDOWS_PACKAGES[@]}"); fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# node and npm may come from another source than Debian's (the image ships its own); only add them when absent.
if [ "$PART" != windows ] && { ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; }; then
  missing+=(nodejs npm)
fi
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm packages for the web interface build and the browser tests, pinned by the lockfile.
if [ "$PART" != windows ] && [ -f web/package.json ]; then
  if [ ! -d web/node_modules ] || [ web/package-lock.json -nt web/node_modules/.package-lock.json ]; then
    (cd web && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi

if [ "$PART" = linux ]; then exit 0; fi

# The Windows cross build (cmake/mingw-w64.cmake) links libcurl and simdjson, which Debian ships
# for Linux only: they are built from Debian's own source packages with the cross compilers,
# into a cache outside the repository where the Windows configure step finds them, and built
# again only when Debian's source version or the options below change.
MINGW_DEPS="${XDG_CACHE_HOME:-$HOME/.cache}/quorvane/mingw"
CURL_OPTIONS=(-DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DHTTP_ONLY=ON
  -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF
  -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_USE_LIBPSL=OFF
  -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none)
SIMDJSON_OPTIONS=(-DBUILD_SHARED_LIBS=OFF)

# apt-get source needs deb-src entries: the twins of the system's own Debian entries.
ensure_deb_src() {
  if apt-cache showsrc curl 2>/dev/null | grep '^Package:' >/dev/null; then return 0; fi
  echo "setup: adding deb-src entries for Debian's source packages"
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    awk 'BEGIN { RS = ""; ORS = "\n\n" } /(^|\n)Types:[^\n]*deb( |\n|$)/' /etc/apt/sources.list.d/debian.sources |
      sed 's/^Types: .*/Types: deb-src/' | $SUDO tee /etc/apt/sources.list.d/quorvane-deb-src.sources >/dev/null
  fi
  if [ -f /etc/apt/sources.list ] && grep -q '^deb ' /etc/apt/sources.list; then
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list | $SUDO tee /etc/apt/sources.list.d/quorvane-deb-src.list >/dev/null
  fi
  $SUDO apt-get update -qq
}

# mingw_library NAME SOURCE-PACKAGE CMAKE-OPTION...: NAME installed under $MINGW_DEPS/NAME.
mingw_library() {
  local name=$1 package=$2
  shift 2
  local dsc want stamp="$MINGW_DEPS/$name.stamp"
  dsc=$(apt-get source -qq --print-uris "$package" | awk '$2 ~ /\.dsc$/ { print $2 }')
  if [ -z "$dsc" ]; then
    echo "setup: no Debian source package $package" >&2
    return 1
  fi
  want="$dsc $*"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ] && [ -d "$MINGW_DEPS/$name" ]; then return 0; fi
  echo "setup: building $name for Windows from ${dsc%.dsc}"
  local work launcher=() toolchain="$PWD/cmake/mingw-w64.cmake"
  work=$(mktemp -d)
  # apt downloads as its own user where it can.
  if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then chown _apt "$work"; fi
  if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  if ! (cd "$work" && apt-get source -qq "$package" >"$work/log" 2>&1 &&
        cmake -S "$work/${package}-"*/ -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
          -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$MINGW_DEPS/$name.new" "${launcher[@]}" "$@" >>"$work/log" 2>&1 &&
        cmake --build "$work/build" >>"$work/log" 2>&1 &&
        rm -rf "$MINGW_DEPS/$name.new" && cmake --install "$work/build" >>"$work/log" 2>&1); then
    tail -n 30 "$work/log" >&2
    echo "setup: building $name for Windows failed (the log above)" >&2
    rm -rf "$work" "$MINGW_DEPS/$name.new"
    return 1
  fi
  rm -rf "$MINGW_DEPS/$name"
  mv "$MINGW_DEPS/$name.new" "$MINGW_DEPS/$name"
  echo "$want" >"$stamp"
  rm -rf "$work"
}

mkdir -p "$MINGW_DEPS"
ensure_deb_src
# The two libraries build side by side, each in a folder of its own.
mingw_library curl curl "${CURL_OPTIONS[@]}" &
curl_pid=$!
mingw_library simdjson simdjson "${SIMDJSON_OPTIONS[@]}" &
simdjson_pid=$!
status=0
wait "$curl_pid" || status=1
wait "$simdjson_pid" || status=1
exit $status
