#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the two Debian packages, lints them, and uses them as a user would:
# libpellmar-dev installed alone (it needs nothing of the programs) builds
# the C and C++ programs of a user through find_package and pkg-config, and
# its pellmar-explore proves a C and a C++ monitor (also unpacked into a
# scratch root first, as a user without root would); then pellmar installed
# beside it runs and shows its man pages; then both are removed. Needs root:
# it changes the system's packages.
#
#   tests/packaging/deb_check.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ "$(id -u)" -ne 0 ]; then
    echo "deb_check.sh installs packages: run it as root" >&2
    exit 2
fi
for package in pellmar libpellmar-dev; do
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        echo "$package is already installed; not touching it" >&2
        exit 2
    fi
done

step() { echo "== $*" >&2; }
apt_get() { DEBIAN_FRONTEND=noninteractive apt-get "$@" > /dev/null; }

step "build both packages"
rm -rf build/package
cmake --preset package > /dev/null
cmake --build --preset package > /dev/null
(cd build/package && cpack -G DEB > /dev/null)
programs=$(ls build/package/pellmar_*_amd64.deb)
library=$(ls build/package/libpellmar-dev_*_amd64.deb)
for deb in "$programs" "$library"; do
    dpkg-deb --field "$deb" Package Version Section Depends Maintainer
done

step "lintian: no error and no warning"
lintian --fail-on error,warning "$programs" "$library"

step "libpellmar-dev unpacked into a scratch root: pellmar-explore there"
scratch=$(mktemp -d)
dpkg-deb -x "$library" "$scratch/root"
tests/explore/installed_explore_check.sh "$scratch/root/usr/bin/pellmar-explore" "$PWD" "$scratch/work"
rm -rf "$scratch"

trap 'apt_get remove -y pellmar libpellmar-dev' EXIT
step "libpellmar-dev alone"
apt_get install -y "./$library"
if command -v test-pellmar > /dev/null; then
    echo "test-pellmar is installed with libpellmar-dev alone" >&2
    exit 1
fi
tests/packaging/downstream/check_downstream.sh "$PWD"
man -w 3 pellmar > /dev/null
scratch=$(mktemp -d)
tests/explore/installed_explore_check.sh pellmar-explore "$PWD" "$scratch"
rm -rf "$scratch"
man -w pellmar-explore > /dev/null

step "pellmar beside it"
apt_get install -y "./$programs"
test-pellmar 3 2 2 20 1 1 | pellmar-trace check 3 2 2 20 1 1
pellmar-trace run 3 2 2 20 1 1 > /dev/null
man -w test-pellmar pellmar-trace > /dev/null

step "remove both"
apt_get remove -y pellmar libpellmar-dev
trap - EXIT
for path in /usr/bin/test-pellmar /usr/include/pellmar.h /usr/lib/x86_64-linux-gnu/libpellmar.a \
    /usr/bin/pellmar-explore /usr/lib/x86_64-linux-gnu/libpellmar-explore.a; do
    if [ -e "$path" ]; then
        echo "$path is left after removing the packages" >&2
        exit 1
    fi
done
echo "deb check: $(basename "$programs") and $(basename "$library") lint clean, install, work and are removed cleanly"
