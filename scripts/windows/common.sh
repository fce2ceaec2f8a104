# Shared by the Windows scripts and the toolkit's builds: where the built
# toolkits and the Wine prefix are kept, outside any checkout. Sourced, not run.
if [ -z "${MTP_CACHE_DIR:-}" ]; then
    if [ "$(id -u)" -eq 0 ]; then
        MTP_CACHE_DIR=/var/cache/mt-playground
    else
        MTP_CACHE_DIR="${XDG_CACHE_HOME:-$HOME/.cache}/mt-playground"
    fi
fi
export MTP_CACHE_DIR
