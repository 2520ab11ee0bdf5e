#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the two Debian packages, lints them, has piuparts install, remove
# and purge both in a clean Debian 12 root, and uses them as a user would:
# libpellmar-dev installed alone (it needs nothing of the programs) builds
# the C and C++ programs of a user and test-pellmar of a user's monitor
# through find_package and pkg-config, and its examples, and its
# pellmar-explore proves a C and a C++ monitor (also unpacked into a scratch
# root first, as a user without root would); then pellmar installed beside
# it runs (a monitor of one's own too), shows its man pages and completes in
# bash; then both are removed. Needs root: it changes the system's packages.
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

step "piuparts: both installed, removed and purged in a clean Debian 12 root"
# The root: Debian 12 minbase, made by mmdebstrap; piuparts takes the
# packages' dependencies from the mirror.
mirror=${PELLMAR_DEBIAN_MIRROR:-http://deb.debian.org/debian}
piuparts_dir=$(mktemp -d)
started=$(date +%s)
mmdebstrap --quiet --variant=minbase bookworm "$piuparts_dir/bookworm.tar.gz" "deb $mirror bookworm main" \
    > /dev/null
if ! piuparts --basetgz="$piuparts_dir/bookworm.tar.gz" --distribution=bookworm --mirror="$mirror main" \
        --log-file="$piuparts_dir/piuparts.log" "$programs" "$library" > /dev/null 2>&1; then
    echo "piuparts failed; the end of its log:" >&2
    tail -n 40 "$piuparts_dir/piuparts.log" >&2
    rm -rf "$piuparts_dir"
    exit 1
fi
rm -rf "$piuparts_dir"
echo "piuparts: both pass, in $(($(date +%s) - started)) s with the making of the root"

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
tests/packaging/examples_check.sh /usr/share/doc/libpellmar-dev/examples pellmar-explore
man -w 3 pellmar > /dev/null
scratch=$(mktemp -d)
tests/explore/installed_explore_check.sh pellmar-explore "$PWD" "$scratch"
rm -rf "$scratch"
man -w pellmar-explore > /dev/null

step "pellmar beside it"
apt_get install -y "./$programs"
test-pellmar 3 2 2 20 1 1 | pellmar-trace check 3 2 2 20 1 1
pellmar-trace run 3 2 2 20 1 1 > /dev/null
pellmar-trace run --monitor tests/driver/monitors/cpp_monitor.cpp 3 2 2 20 1 1 > /dev/null
man -w test-pellmar pellmar-trace > /dev/null
tests/packaging/completion_check.sh /usr/share/bash-completion/completions pellmar-trace pellmar-explore

step "remove both"
apt_get remove -y pellmar libpellmar-dev
trap - EXIT
for path in /usr/bin/test-pellmar /usr/include/pellmar.h /usr/lib/x86_64-linux-gnu/libpellmar.a \
    /usr/lib/x86_64-linux-gnu/libpellmar-driver.a /usr/lib/x86_64-linux-gnu/pkgconfig/pellmar-driver.pc \
    /usr/bin/pellmar-explore /usr/lib/x86_64-linux-gnu/libpellmar-explore.a \
    /usr/share/bash-completion/completions/pellmar-trace /usr/share/doc/libpellmar-dev/examples; do
    if [ -e "$path" ]; then
        echo "$path is left after removing the packages" >&2
        exit 1
    fi
done
echo "deb check: $(basename "$programs") and $(basename "$library") lint clean, install, work and are removed cleanly"
