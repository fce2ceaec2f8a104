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
    desktop-file-utils appstream dpkg-dev spin
    mutter gnome-shell libglib2.0-bin iproute2
)

# What the Windows build needs besides (apt-get source comes with dpkg-dev,
# above): the MinGW-w64 compilers (posix thread model), Wine, and pefile to
# read the executable back.
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix wine64 python3-pefile)
DEB_SRC_FILE=/etc/apt/sources.list.d/mt-playground-src.sources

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

# Runs CTest in the current build folder: on a virtual display when there is
# none, but for a Windows build, whose tests make their own desktops under Wine.
run_ctest() {
    if grep -q "^CMAKE_TOOLCHAIN_FILE:.*mingw" CMakeCache.txt; then
        ctest "$@"
    else
        with_display ctest "$@"
    fi
}

# The toolkit for Windows is built from Debian's source package, which needs
# deb-src entries. They mirror the machine's own Debian entries (its mirror or
# proxy, suites, components and keyring) and go into a file of their own.
ensure_deb_src() {
    if apt-cache showsrc wxwidgets3.2 2>/dev/null | grep -q '^Version:'; then
        return 0
    fi
    local entry
    entry="$(/usr/bin/python3 "$ROOT/scripts/deb-src-entry")"
    if [ "$(id -u)" -ne 0 ]; then
        echo "Debian's source packages are not enabled. As root, create $DEB_SRC_FILE with:" >&2
        echo >&2
        echo "$entry" >&2
        echo >&2
        echo "and run apt-get update." >&2
        exit 1
    fi
    echo "Enabling Debian's source packages in $DEB_SRC_FILE"
    echo "$entry" >"$DEB_SRC_FILE"
    apt-get update -qq
}

# Builds (or takes from the cache) the toolkit for Windows, then cross-builds
# the project in build-windows/ against it.
configure_and_build_windows() {
    ensure_packages "${WINDOWS_PACKAGES[@]}"
    ensure_deb_src
    local wx_prefix
    wx_prefix="$("$ROOT/scripts/windows/build-toolkit")"
    BUILD_DIR="${MTP_BUILD_DIR:-$ROOT/build-windows}"
    configure_and_build --toolchain "$ROOT/cmake/mingw-w64-x86_64.cmake" \
        "-DwxWidgets_CONFIG_EXECUTABLE=$wx_prefix/bin/wx-config" "$@"
}
