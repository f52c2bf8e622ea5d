# Shared by ./run, ./test, .ci/run, bench/run and fuzz/run-fuzzer: installs what
# is missing from Debian's packages, configures, builds incrementally, and
# checks the sources' layout.
# shellcheck shell=bash

KORVEL_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Everything the program and its tests need, as Debian packages.
KORVEL_PACKAGES=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libqt6test6
    qt6-multimedia-dev libespeak-ng-dev libxkbcommon-dev libssl-dev libxxhash-dev
    fonts-liberation dbus-daemon
    libicu-dev
    libnatpmp-dev libminiupnpc-dev
    python3 clang-14 libclang-rt-14-dev
    iproute2 vde2 vde-wirefilter avahi-daemon nftables miniupnpd-nftables miniupnpc
    xvfb xauth at-spi2-core python3-pyatspi dbus-bin pulseaudio pulseaudio-utils
)
# What .ci/run needs besides: the layout check's clang-format.
KORVEL_CI_PACKAGES=(clang-format-14)

korvel_missing_packages() {
    local pkg missing=()
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$pkg")
        fi
    done
    echo "${missing[@]}"
}

korvel_install_packages() {
    local missing
    missing=$(korvel_missing_packages "$@")
    [ -z "$missing" ] && return 0
    echo "Installing missing packages: $missing"
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        sudo=(sudo)
    fi
    # shellcheck disable=SC2086
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
    # shellcheck disable=SC2086
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
}

# korvel_configure <source-dir> <build-dir> [extra cmake arguments...]
# Configures a build folder whose build files are missing (a folder never
# configured, or one whose configure failed: CMake writes its cache before it
# checks anything, so a failed one leaves a cache and no build.ninja). A cache
# left by a failed configure is removed first, with CMake's files beside it,
# since it would repeat what made it fail (a compiler not found, another
# generator). When this configure fails, its output is shown, its half-made
# cache is removed so that the next run starts afresh, and it returns
# non-zero. A folder already configured (build.ninja, or a Makefile of the
# other generator) is left as it is.
korvel_configure() {
    local source="$1" dir="$2" out
    shift 2
    if [ -f "$dir/build.ninja" ] || [ -f "$dir/Makefile" ]; then
        return 0
    fi
    if [ -f "$dir/CMakeCache.txt" ]; then
        echo "Configuring $dir afresh: its last configure did not finish (removing its cache)" >&2
    fi
    rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
    echo "Configuring $dir" >&2
    if ! out=$(cmake -S "$source" -B "$dir" -G Ninja "$@" 2>&1); then
        printf '%s\n' "$out" | tail -n 40 >&2
        # The logs CMake names stay in CMakeFiles/ until the next run.
        rm -f "$dir/CMakeCache.txt"
        echo "Configuring $dir failed (the reason is above); its half-made cache was removed," \
            "so the next run configures it afresh" >&2
        return 1
    fi
}

# korvel_build <build-dir> [extra cmake arguments...]
korvel_build() {
    local dir="$1"
    shift
    if [ -f "$dir/build.ninja" ] || [ -f "$dir/Makefile" ]; then
        cmake "$dir" "$@" >/dev/null
    else
        korvel_configure "$KORVEL_ROOT" "$dir" "$@"
    fi
    cmake --build "$dir" --parallel "$(nproc)"
}

# korvel_check_layout: lists every tracked C++ file (*.cpp, *.h) that
# clang-format-14 would change, as .clang-format lays it out, and returns
# non-zero when there is one. Outside a git checkout it checks the files of
# src, tests, bench and fuzz.
korvel_check_layout() {
    local files=() file checked=0 unformatted=()
    if git -C "$KORVEL_ROOT" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        mapfile -d '' files < <(git -C "$KORVEL_ROOT" ls-files -z -- '*.cpp' '*.h')
    else
        mapfile -d '' files < <(cd "$KORVEL_ROOT" &&
            find src tests bench fuzz -type f \( -name '*.cpp' -o -name '*.h' \) -print0)
    fi
    for file in "${files[@]}"; do
        # A tracked file deleted in the working tree has nothing to check.
        [ -f "$KORVEL_ROOT/$file" ] || continue
        checked=$((checked + 1))
        if ! clang-format-14 --dry-run --Werror "$KORVEL_ROOT/$file" >/dev/null 2>&1; then
            unformatted+=("$file")
        fi
    done
    if [ "${#unformatted[@]}" -gt 0 ]; then
        echo "These files are not laid out as .clang-format says (fix: clang-format-14 -i FILE...):" >&2
        printf '  %s\n' "${unformatted[@]}" >&2
        return 1
    fi
    echo "Layout: all $checked C++ files as .clang-format says"
}
