#!/usr/bin/env bash
# Builds the Debian package, installs it with apt-get as a user would, runs
# the installed programs, reads a man page, and removes the package again.
# Needs root: it changes the system's packages.
#
#   tests/deb_check.sh
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then
    echo "deb_check.sh installs a package: run it as root" >&2
    exit 2
fi
if dpkg-query -W -f='${Status}' pellmar 2>/dev/null | grep -q 'install ok installed'; then
    echo "pellmar is already installed; not touching it" >&2
    exit 2
fi

cmake --preset package > /dev/null
cmake --build --preset package > /dev/null
(cd build/package && cpack -G DEB > /dev/null)
deb=$(ls build/package/pellmar_*_amd64.deb)
dpkg-deb --field "$deb" Package Version Section Depends

trap 'DEBIAN_FRONTEND=noninteractive apt-get remove -y pellmar > /dev/null' EXIT
DEBIAN_FRONTEND=noninteractive apt-get install -y "./$deb" > /dev/null
test-pellmar 3 2 2 20 1 1 | pellmar-trace check 3 2 2 20 1 1
man -w test-pellmar pellmar-trace 3 pellmar > /dev/null
pkg-config --modversion pellmar
echo "deb check: $(basename "$deb") installs, runs and is removed cleanly"
