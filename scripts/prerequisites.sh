#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what building, testing, model checking, benchmarking, fuzzing and
# packaging pellmar need, where it is missing: Debian packages (through sudo when not
# run as root), then the npm packages of the viewer test, at the versions and
# checksums of its lock file. The one list of the project's prerequisites.
#
#   scripts/prerequisites.sh
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
    g++ gcc cmake make pkgconf python3       # build
    libgtest-dev valgrind tmux chromium      # tests
    parallel                                 # sweep --commands, as the README runs it
    spin python3-z3                          # the model check and the proof for every size
    libtsan2 libasan8 libubsan1              # the sanitizer suites
    groff-base mandoc man-db                 # man page checks
    libbenchmark-dev                         # benchmarks
    clang libclang-rt-14-dev                 # fuzzers
    dpkg-dev lintian                         # Debian packages
)
# Node.js may come from elsewhere than Debian; Debian's is taken only when
# there is none.
if ! command -v node > /dev/null || ! command -v npm > /dev/null; then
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

viewer=tests/viewer
if [ ! -f "$viewer/node_modules/.package-lock.json" ] || [ "$viewer/package-lock.json" -nt "$viewer/node_modules/.package-lock.json" ]; then
    echo "== npm packages of the viewer test"
    npm ci --prefix "$viewer" --no-audit --no-fund
fi
echo "prerequisites: all present"
