#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Tries the README's two commands as a new user of Debian 12 would: makes a
# minimal Debian 12 root with mmdebstrap (minbase, with git), clones the
# committed project into it, runs the two commands of the README's "Set up
# and run", read from README.md so that they cannot part, each as written,
# in a clean environment, and reports each one's time and the first failure,
# and whether they left the source tree as it was cloned.
# Run as root (mmdebstrap and chroot); needs the network to reach Debian.
#
#   scripts/fresh_machine_check.sh [--keep] [DIRECTORY]
#
# DIRECTORY (default build/fresh-machine) holds the root and a log of each
# command; the root is removed at the end unless --keep. Exit status: 0 both
# commands passed, 1 one failed, 2 the check itself could not run.
set -euo pipefail

usage="usage: scripts/fresh_machine_check.sh [--keep] [DIRECTORY]"
keep=false
directory=
for argument in "$@"; do
    case "$argument" in
        --keep) keep=true ;;
        --help) echo "$usage"; exit 0 ;;
        -*) printf 'fresh_machine_check: unknown option %q\n%s\n' "$argument" "$usage" >&2; exit 2 ;;
        *) directory=$argument ;;
    esac
done
source_dir=$(cd "$(dirname "$0")/.." && pwd)
directory=$(realpath -m "${directory:-$source_dir/build/fresh-machine}")
say() { echo "fresh_machine_check: $*" >&2; }

[ "$(id -u)" -eq 0 ] || { say "run it as root (mmdebstrap and chroot need root)"; exit 2; }
for tool in mmdebstrap git unshare chroot; do
    command -v "$tool" > /dev/null || { say "no $tool on PATH (as root: apt-get install mmdebstrap git)"; exit 2; }
done

# The README's two commands: the one-line sh blocks of "Set up and run".
mapfile -t commands < <(python3 - "$source_dir/README.md" <<'EOF'
import re, sys
text = open(sys.argv[1], encoding="utf-8").read()
section = text.split("\n## Set up and run\n", 1)[1].split("\n## ", 1)[0].split("\n### ", 1)[0]
for block in re.findall(r"^```sh\n(.*?)^```", section, flags=re.S | re.M)[:2]:
    lines = block.strip().splitlines()
    if len(lines) != 1:
        sys.exit("a command of Set up and run is not one line")
    print(lines[0])
EOF
)
((${#commands[@]} == 2)) || { say "README.md's Set up and run does not give two commands"; exit 2; }

root=$directory/root
rm -rf "$root"
mkdir -p "$directory"
mirror=${PELLMAR_DEBIAN_MIRROR:-http://deb.debian.org/debian}
security=${PELLMAR_DEBIAN_SECURITY:-http://deb.debian.org/debian-security}
started=$(date +%s)
say "making a minbase Debian 12 root in $root"
if ! mmdebstrap --quiet --variant=minbase --include=git bookworm "$root" \
        "deb $mirror bookworm main" "deb $mirror bookworm-updates main" \
        "deb $security bookworm-security main" > "$directory/mmdebstrap.log" 2>&1; then
    say "mmdebstrap failed: see $directory/mmdebstrap.log"
    tail -n 20 "$directory/mmdebstrap.log" >&2
    exit 2
fi
cleanup() { $keep || rm -rf "$root"; }
trap cleanup EXIT
# The root reaches the network as this machine does: its name servers, and
# the certificate authorities it adds to Debian's (ca-certificates takes
# them in when the commands install it).
cp /etc/resolv.conf "$root/etc/resolv.conf"
if [ -d /usr/local/share/ca-certificates ]; then
    mkdir -p "$root/usr/local/share/ca-certificates"
    cp -r /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/"
fi
root_seconds=$(($(date +%s) - started))
say "root made in $root_seconds s"

# The committed project, cloned by the root's own git.
git -C "$source_dir" bundle create "$root/tmp/pellmar.bundle" HEAD 2> /dev/null
commit=$(git -C "$source_dir" rev-parse --short HEAD)

# Runs a command in the root, as root, in a login's environment and no
# more (none of this machine's PATH, Node.js or Python settings), in a
# mount and process namespace of its own: its mounts go, and every process
# it left ends, when it ends.
in_root() {
    unshare --mount --pid --fork --propagation private bash -c '
        root=$1; shift
        mount -t proc proc "$root/proc"
        mount --rbind /dev "$root/dev"
        mount --rbind /sys "$root/sys"
        exec chroot "$root" env -i HOME=/root TERM="${TERM:-xterm}" LANG=C.UTF-8 \
            PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
    ' in_root "$root" "$@"
}

in_root git -c advice.detachedHead=false clone --quiet /tmp/pellmar.bundle /root/pellmar
result=0
report=()
for i in 0 1; do
    command=${commands[$i]}
    log=$directory/command-$((i + 1)).log
    say "command $((i + 1)): $command"
    begin=$(date +%s)
    status=0
    in_root bash -c "cd /root/pellmar && $command" > "$log" 2>&1 < /dev/null || status=$?
    seconds=$(($(date +%s) - begin))
    if [ "$status" -eq 0 ]; then
        report+=("command $((i + 1)): passed in $seconds s")
        continue
    fi
    report+=("command $((i + 1)): failed (status $status) after $seconds s; log $log")
    if [ "$result" -eq 0 ]; then
        result=1
        # The first failure: the tests CTest lists as failed, else the
        # end of the command's output.
        first=$(sed -n '/The following tests FAILED:/,$p' "$log" | sed -n '2,12p')
        [ -n "$first" ] || first=$(tail -n 12 "$log")
        report+=("first failure, in command $((i + 1)):" "$first")
    fi
done

# What the commands left in the clone beyond what git ignores (build/,
# the viewer's npm packages): a source tree that stays as cloned.
left=$(in_root git -C /root/pellmar status --porcelain --untracked-files=all)
if [ -n "$left" ]; then
    report+=("the commands changed the source tree:" "$(head -n 10 <<< "$left")")
    result=1
else
    report+=("the source tree is as cloned")
fi

echo "fresh machine check of $commit: Debian 12 minbase root made in $root_seconds s; $(($(date +%s) - started)) s in all"
printf '%s\n' "${report[@]}"
exit "$result"
