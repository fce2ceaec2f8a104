# Shared set-up for scripts/run, scripts/test and scripts/bench: Debian
# packages, then a CMake build. Sourced, not run.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${MTP_BUILD_DIR:-$ROOT/build}"

# What building, testing and driving the window need on Debian 12.
PACKAGES=(
    build-essential cmake pkg-config libwxgtk3.2-dev libgtest-dev
    xvfb xauth x11-utils xdotool imagemagick openbox
    dbus dbus-x11 at-spi2-core python3 python3-pyatspi
    binutils-mingw-w64-x86-64 desktop-file-utils appstream dpkg-dev
)

ensure_packages() {
    local missing=() pkg
    for pkg in "${PACKAGES[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        echo "Installing: ${missing[*]}"
        apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
    else
        echo "Missing Debian packages. Install them with:" >&2
        echo "  sudo apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
}

# configure_and_build [extra cmake arguments...]
configure_and_build() {
    cmake -S "$ROOT" -B "$BUILD_DIR" "$@" >/dev/null
    cmake --build "$BUILD_DIR" -j "$(nproc)"
}

# Runs a command on the current display, or on a virtual one when there is none.
with_display() {
    if [ -n "${DISPLAY:-}" ]; then
        "$@"
    else
        xvfb-run -a -s "-screen 0 1024x768x24" "$@"
    fi
}
