#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what building, testing, model checking, benchmarking, fuzzing and
# packaging pellmar need, where it is missing: Debian packages (through sudo when not
# run as root), then the npm packages of the viewer test, at the versions and
# checksums of its lock file. The one list of the project's prerequisites.
#
#   scripts/prerequisites.sh [--minimal]
#
# --minimal: only what building and installing the monitor and the programs
# needs (the compilers, CMake, make and pkg-config), none of the tools of
# the tests.
set -euo pipefail

usage="usage: scripts/prerequisites.sh [--minimal]"
minimal=false
for option in "$@"; do
    case "$option" in
        --minimal) minimal=true ;;
        --help) echo "$usage"; exit 0 ;;
        *) printf 'prerequisites: unknown option %q\n%s\n' "$option" "$usage" >&2; exit 2 ;;
    esac
done
cd "$(dirname "$0")/.."

minimal_packages=(
    g++ gcc cmake make pkgconf               # build, install, and pkg-config for programs that link the monitor
    libdw-dev                                # the explorer reads the monitor's line tables with elfutils' libdw
    libseccomp-dev                           # pellmar-explore's sandbox
)
packages=(
    "${minimal_packages[@]}"
    python3                                  # the suite's checks, the model's scripts
    libgtest-dev valgrind tmux chromium      # tests
    parallel                                 # sweep --commands and explore --commands, as the guide runs them
    python3-jsonschema                       # pellmar-explore --json's records checked against their schema
    spin python3-z3                          # the model check and the proof for every size
    libtsan2 libasan8 libubsan1              # the sanitizer suites
    groff-base mandoc man-db                 # man page checks
    libbenchmark-dev                         # benchmarks
    clang libclang-rt-14-dev                 # fuzzers
    dpkg-dev lintian piuparts mmdebstrap     # Debian packages, and their clean root for piuparts
)
if $minimal; then
    packages=("${minimal_packages[@]}")
elif ! command -v node > /dev/null || ! command -v npm > /dev/null; then
    # Node.js may come from elsewhere than Debian; Debian's is taken only
    # when there is none.
    packages+=(nodejs npm)
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
if ((${#missing[@]} > 0)); then
    as_root=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo > /dev/null || { echo "prerequisites: not root and no sudo to install ${missing[*]}" >&2; exit 1; }
        as_root=(sudo)
    fi
    echo "== installing: ${missing[*]}"
    "${as_root[@]}" apt-get update
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

if $minimal; then
    echo "prerequisites: all that building the monitor needs is present"
    exit 0
fi

viewer=tests/viewer
if [ ! -f "$viewer/node_modules/.package-lock.json" ] || [ "$viewer/package-lock.json" -nt "$viewer/node_modules/.package-lock.json" ]; then
    echo "== npm packages of the viewer test"
    npm ci --prefix "$viewer" --no-audit --no-fund
fi
echo "prerequisites: all present"
