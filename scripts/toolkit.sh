# Shared by the scripts that build the toolkit, scripts/build-toolkit (GTK)
# and scripts/windows/build-toolkit: how a source tarball or tree is known
# and unpacked, and a cached build's life from its work folder to its mark
# of completion. Sourced, not run.
source "$(dirname "${BASH_SOURCE[0]}")/windows/common.sh"

log() { echo "build-toolkit: $*" >&2; }

# source_hash SOURCE: the source's identity, a tarball's bytes or every file
# of a tree.
source_hash() {
    if [ -d "$1" ]; then
        (cd "$1" && find . -type f ! -path './.git/*' -print0 | LC_ALL=C sort -z |
            xargs -0 sha256sum) | sha256sum | cut -d' ' -f1
    else
        sha256sum "$1" | cut -d' ' -f1
    fi
}

# source_version SOURCE: the version that its wx/version.h names (3.3.1).
source_version() {
    local header name
    if [ -d "$1" ]; then
        header="$(cat "$1/include/wx/version.h")"
    else
        header="$(tar -xOf "$1" --wildcards '*/include/wx/version.h')"
    fi
    for name in MAJOR_VERSION MINOR_VERSION RELEASE_NUMBER; do
        sed -n "s/^#define wx${name} *\([0-9]*\).*/\1/p" <<<"$header"
    done | paste -sd.
}

# unpack_source SOURCE DEST: a copy of the tree, or the tarball unpacked,
# in DEST: the caller's source stays read-only where it lies.
unpack_source() {
    if [ -d "$1" ]; then
        cp -a "$1" "$2"
    else
        mkdir "$2"
        tar -xf "$1" -C "$2" --strip-components=1
    fi
}

# begin_build PREFIX: prints PREFIX and ends the script if a whole build is
# there already. Otherwise removes what a half build left there, and makes a
# work folder, $work, whose logs are kept beside PREFIX if the script fails;
# the build itself goes in $work/src.
begin_build() {
    prefix=$1
    # One build of PREFIX at a time: a second caller waits for the first and
    # takes its result (CI builds the toolkits in the background while its
    # steps, which call these scripts too, run). The lock goes with this
    # script's processes, also when they are killed.
    mkdir -p "$(dirname "$prefix")"
    exec {lock}>"$prefix.lock"
    if ! flock -n "$lock"; then
        log "waiting for the build of $prefix that is under way"
        flock "$lock"
    fi
    if [ -f "$prefix/.complete" ]; then
        log "cached: $prefix"
        echo "$prefix"
        exit 0
    fi
    work="$(mktemp -d)"
    logs="$prefix.logs"
    trap end_failed_build EXIT
    rm -rf "$prefix" "$logs"
}

end_failed_build() {
    local status=$?
    if [ "$status" != 0 ] && ls "$work"/*.log >/dev/null 2>&1; then
        rm -rf "$logs" && mkdir -p "$logs" && cp "$work"/*.log "$logs/"
        cp "$work/src/config.log" "$logs/" 2>/dev/null || true
        log "failed; the logs are in $logs"
    fi
    rm -rf "$work"
}

# configure_make_install [configure arguments...]: in the current folder,
# each step's output in its log in $work, and a failure's end shown.
configure_make_install() {
    ./configure --prefix="$prefix" "$@" >"$work/configure.log" 2>&1 ||
        { tail -40 "$work/configure.log" >&2; return 1; }
    log "configured; compiling"
    make -j"$(nproc)" >"$work/make.log" 2>&1 ||
        { grep -B5 -A5 -m5 ' error: ' "$work/make.log" >&2; return 1; }
    make install >"$work/install.log" 2>&1 || { tail -20 "$work/install.log" >&2; return 1; }
}

# end_build: marks the build whole and prints where it is.
end_build() {
    touch "$prefix/.complete"
    log "done: $prefix"
    echo "$prefix"
}
