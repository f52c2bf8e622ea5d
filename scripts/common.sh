# Shared by ./run, ./test, .ci/run, bench/run and fuzz/run-fuzzer: installs what
# is missing from Debian's packages, configures, builds incrementally, and
# checks the sources' layout.
# shellcheck shell=bash

KORVEL_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# What the program needs to build and run, as Debian packages. Liberation Sans
# (fonts-liberation) is the font the windows are drawn in: it has Arial's
# metrics, which the windows' layout is measured in.
KORVEL_PROGRAM_PACKAGES=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libqt6test6
    qt6-multimedia-dev libespeak-ng-dev libxkbcommon-dev libssl-dev libxxhash-dev
    fonts-liberation
    libicu-dev
    libspeechd-dev
    libnatpmp-dev libminiupnpc-dev
)
# What the tests need besides.
KORVEL_TEST_PACKAGES=(
    dbus-daemon python3 clang-14 libclang-rt-14-dev
    iproute2 vde2 vde-wirefilter avahi-daemon nftables miniupnpd-nftables miniupnpc
    xvfb xauth xdotool at-spi2-core python3-pyatspi dbus-bin pulseaudio pulseaudio-utils
    orca speech-dispatcher speech-dispatcher-espeak-ng espeak-ng openbox x11-utils
)
# What making the Debian package needs (scripts/package), and what its test
# needs besides (a fresh Debian root to install it in).
KORVEL_PACKAGING_PACKAGES=(dpkg-dev file lintian)
KORVEL_PACKAGE_TEST_PACKAGES=(debootstrap)
# Both sets: what ./test installs.
KORVEL_PACKAGES=("${KORVEL_PROGRAM_PACKAGES[@]}" "${KORVEL_TEST_PACKAGES[@]}")
# What .ci/run needs besides: the layout check's clang-format, and what the
# package and its test need.
KORVEL_CI_PACKAGES=(clang-format-14 "${KORVEL_PACKAGING_PACKAGES[@]}"
    "${KORVEL_PACKAGE_TEST_PACKAGES[@]}")

korvel_missing_packages() {
    local pkg missing=()
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$pkg")
        fi
    done
    echo "${missing[@]}"
}

# korvel_as_root_command: prints how this user runs a command as root ("" for
# root, "sudo" for a user who has it), or fails, telling what to do, when
# neither.
korvel_as_root_command() {
    if [ "$(id -u)" -eq 0 ]; then
        echo ""
    elif command -v sudo >/dev/null 2>&1; then
        echo "sudo"
    else
        echo "Installing Debian's packages needs root, and sudo is not installed." >&2
        echo "Run this again as root (su -), or install sudo as root and add yourself" >&2
        echo "to the sudo group (apt-get install sudo; adduser $(id -un) sudo; then log in again)." >&2
        return 1
    fi
}

# korvel_install_packages <package...>: installs those that are missing, with
# apt-get, as root or through sudo.
korvel_install_packages() {
    local missing as_root
    missing=$(korvel_missing_packages "$@")
    [ -z "$missing" ] && return 0
    if ! as_root=$(korvel_as_root_command); then
        echo "(The missing packages: $missing)" >&2
        return 1
    fi
    echo "Installing missing packages: $missing"
    local sudo=()
    [ -n "$as_root" ] && sudo=("$as_root")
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

# korvel_build_program <build-dir>: builds the program alone. A folder not yet
# configured is configured without the tests (they need packages the program
# does not); one configured with them keeps them, for ./test.
korvel_build_program() {
    local dir="$1"
    if [ ! -f "$dir/build.ninja" ] && [ ! -f "$dir/Makefile" ]; then
        korvel_configure "$KORVEL_ROOT" "$dir" -DKORVEL_BUILD_TESTS=OFF
    fi
    cmake --build "$dir" --parallel "$(nproc)" --target korvelchat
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
