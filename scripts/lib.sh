# Shared set-up for scripts/run, scripts/test and scripts/bench: Debian
# packages, then a CMake build. Sourced, not run.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${MTP_BUILD_DIR:-$ROOT/build}"

# What building the program and showing it on a virtual display need: the
# packages of scripts/run (gettext compiles the catalogs; wx3.2-i18n has the
# toolkit's own).
RUN_PACKAGES=(
    build-essential cmake pkg-config libwxgtk3.2-dev libgtk-3-dev gettext wx3.2-i18n
    xvfb xauth x11-utils xdotool imagemagick openbox
    dbus dbus-x11 at-spi2-core python3 python3-pyatspi
)
# The headless Wayland sessions (scripts/run --wayland and --kde): GNOME Shell,
# mutter, and the tools the session script and drivers use (gdbus, ss, pgrep).
WAYLAND_PACKAGES=(mutter gnome-shell libglib2.0-bin iproute2 procps)
# The headless KDE Plasma compositor with Breeze's title bars, and what the
# project's fake-input client for it is built from (scripts/run --kde).
KDE_PACKAGES=(kwin-wayland kwin-style-breeze plasma-wayland-protocols libwayland-dev)
# What the tests need besides (scripts/test): Orca and its speech server for
# the screen-reader test among them, hardening-check (devscripts), diffoscope,
# patch, which plants the faults that the trace check must catch; and for the
# language tests, the locales' sources (locales), the C library's own
# translations (libc-l10n) and a Japanese font; and git, with which a program
# of the background task's tests fetches the piece (FetchContent).
TEST_PACKAGES=(
    "${RUN_PACKAGES[@]}" "${WAYLAND_PACKAGES[@]}" "${KDE_PACKAGES[@]}"
    libgtest-dev desktop-file-utils appstream appstream-compose dpkg-dev spin orca speech-dispatcher
    devscripts diffoscope-minimal patch locales libc-l10n fonts-vlgothic git
)

# What the Windows build needs besides the run packages: the toolkit's source
# (apt-get source comes with dpkg-dev), GoogleTest's sources to build for
# Windows, the MinGW-w64 compilers (posix thread model), Wine, and pefile to
# read the executable back.
WINDOWS_PACKAGES=(dpkg-dev googletest g++-mingw-w64-x86-64-posix wine64 python3-pefile)
# What building the toolkit for GTK from source needs (scripts/build-toolkit):
# the compiler, GTK 3 and the libraries that the toolkit's sources do not
# bring, and xz for the tarball.
TOOLKIT_PACKAGES=(build-essential pkg-config dpkg-dev libgtk-3-dev zlib1g-dev libpng-dev libpcre2-dev xz-utils)
DEB_SRC_FILE=/etc/apt/sources.list.d/mt-playground-src.sources

# shared_file PATH: prints where PATH lies in shared/, the folder beside the
# project with the sources that the project does not carry (the toolkit's 3.3
# series, the race detector): beside this checkout or, for a clone, beside
# the checkout it was cloned from. Fails if neither has it.
shared_file() {
    local checkout
    for checkout in "$ROOT" "$(git -C "$ROOT" remote get-url origin 2>/dev/null || true)"; do
        if [ -d "$checkout" ] && [ -e "$checkout/../shared/$1" ]; then
            echo "$(cd "$checkout/.." && pwd)/shared/$1"
            return 0
        fi
    done
    return 1
}

# ensure_packages PACKAGE...: installs those that are missing (as root), or
# says how to.
ensure_packages() {
    local missing=() pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing Debian packages. Install them with:" >&2
        echo "  sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
        exit 1
    fi
    echo "Installing: ${missing[*]}"
    apt-get update -qq
    apt_install "${missing[@]}"
}

# apt-get install, quiet but for a line at each tenth of the way through
# downloading and installing (read off apt's own status channel), so that a
# long install shows it is working. What apt says goes into a log, shown if
# it fails. Recommended packages are left out: what is needed is named.
apt_install() {
    local log status=0
    log="$(mktemp)"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
        -o APT::Status-Fd=3 "$@" 3>&1 >"$log" 2>&1 | apt_progress || status=$?
    if [ "$status" != 0 ]; then
        tail -30 "$log" >&2
    fi
    rm -f "$log"
    return "$status"
}

# Reads apt's status lines ("dlstatus:N:PERCENT:what" while downloading,
# "pmstatus:PACKAGE[:ARCH]:PERCENT:what" while installing) and prints a line
# each time one of them passes another tenth.
apt_progress() {
    local line kind tenth shown_downloading=0 shown_installing=0 shown
    while IFS= read -r line; do
        case "$line" in
            dlstatus:*) kind=downloading line=${line#dlstatus:*:} ;;
            pmstatus:*) kind=installing line=${line#pmstatus:} ;;
            *) continue ;;
        esac
        [[ $line =~ (^|:)([0-9]+)(\.[0-9]*)?: ]] || continue
        tenth=$((10#${BASH_REMATCH[2]} / 10))
        shown=shown_$kind
        [ "$tenth" -gt "${!shown}" ] || continue
        printf -v "$shown" %d "$tenth"
        echo "  $kind $((tenth * 10))%"
    done
}

# The toolkit the builds below use for GTK: Debian's, or the one that
# use_toolkit has built.
TOOLKIT_ARGS=()

# use_toolkit SOURCE: builds (or takes from the cache) the toolkit for GTK
# from SOURCE (a 3.3 tarball or tree); the builds below then use it, in
# build-wx<version>/.
use_toolkit() {
    local wx_prefix
    wx_prefix="$("$ROOT/scripts/build-toolkit" "$1")"
    BUILD_DIR="${MTP_BUILD_DIR:-$ROOT/build-wx$("$wx_prefix/bin/wx-config" --version)}"
    TOOLKIT_ARGS=("-DwxWidgets_CONFIG_EXECUTABLE=$wx_prefix/bin/wx-config")
}

# configure_and_build [extra cmake arguments...]
configure_and_build() {
    cmake -S "$ROOT" -B "$BUILD_DIR" "${TOOLKIT_ARGS[@]}" "$@" >/dev/null
    cmake --build "$BUILD_DIR" -j "$(nproc)"
}

# Only the program: what scripts/run needs, without the tests and benchmark.
configure_and_build_program() {
    cmake -S "$ROOT" -B "$BUILD_DIR" "${TOOLKIT_ARGS[@]}" "$@" >/dev/null
    cmake --build "$BUILD_DIR" -j "$(nproc)" --target mt-playground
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
    entry="$(/usr/bin/python3 "$ROOT/scripts/debian-sources" --type deb-src)"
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

# configure_and_build_windows [--toolkit SOURCE] [extra cmake arguments...]:
# builds (or takes from the cache) the toolkit for Windows, from Debian's
# source package or from SOURCE, then cross-builds the project against it in
# build-windows/ (build-windows-wx<version>/ for SOURCE).
configure_and_build_windows() {
    local source="" wx_prefix build=build-windows
    if [ "${1:-}" = --toolkit ]; then
        source=$2
        shift 2
    fi
    # The run packages (display, AT-SPI) are its callers' to ensure; both do.
    ensure_packages "${WINDOWS_PACKAGES[@]}"
    [ -n "$source" ] || ensure_deb_src
    wx_prefix="$("$ROOT/scripts/windows/build-toolkit" ${source:+"$source"})"
    [ -z "$source" ] || build="build-windows-wx$("$wx_prefix/bin/wx-config" --version)"
    BUILD_DIR="${MTP_BUILD_DIR:-$ROOT/$build}"
    configure_and_build --toolchain "$ROOT/cmake/mingw-w64-x86_64.cmake" \
        "-DwxWidgets_CONFIG_EXECUTABLE=$wx_prefix/bin/wx-config" "$@"
}
