#!/usr/bin/env bash
# The apt configuration of the scripts' own that reads another release
# beside the machine's (for Wine where this release has none) keeps the
# machine's pins: with the machine pinning that release at -1, none of its
# packages is a candidate. The release is a small local archive here, with
# one package, and the machine's configuration a folder of the test's own.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$repo/scripts/common.sh"
scratch="$(mktemp -d)"
on_exit 'rm -rf "$scratch"'
fail() { echo "apt_pins_test.sh: $*" >&2; exit 1; }
arch="$(dpkg --print-architecture)"

# The archive: unstable, one package, its lists unsigned (which this
# test's apt accepts).
mkdir -p "$scratch/package/DEBIAN" "$scratch/archive/dists/unstable/main/binary-$arch" \
    "$scratch/archive/pool"
printf 'Package: marvola-probe\nVersion: 1.0\nArchitecture: all\nMaintainer: Test <test@example.org>\nDescription: probe\n' \
    > "$scratch/package/DEBIAN/control"
dpkg-deb --root-owner-group -b "$scratch/package" "$scratch/archive/pool/probe.deb" > /dev/null
(cd "$scratch/archive" && dpkg-scanpackages pool /dev/null 2> /dev/null) \
    > "$scratch/archive/dists/unstable/main/binary-$arch/Packages"
packages="main/binary-$arch/Packages"
cat > "$scratch/archive/dists/unstable/Release" << RELEASE
Origin: Debian
Suite: unstable
Codename: sid
Architectures: $arch
Components: main
SHA256:
 $(sha256sum < "$scratch/archive/dists/unstable/$packages" | cut -d' ' -f1) $(stat -c %s "$scratch/archive/dists/unstable/$packages") $packages
RELEASE
echo 'Acquire::AllowInsecureRepositories "true";' > "$scratch/apt.conf"
export APT_CONFIG="$scratch/apt.conf"
debian_mirrors() { echo "file:$scratch/archive"; }

# The machine: no sources of its own, and unstable pinned away, in a part
# and (as a second case) in the preferences file.
for where in part file; do
    APT_ETC="$scratch/etc-$where"
    mkdir -p "$APT_ETC/preferences.d" "$APT_ETC/sources.list.d"
    pin='Package: *\nPin: release a=unstable\nPin-Priority: -1\n'
    if [ "$where" = part ]; then
        printf "$pin" > "$APT_ETC/preferences.d/no-unstable.pref"
    else
        printf "$pin" > "$APT_ETC/preferences"
    fi
    beside_the_machine_apt "$scratch/apt-$where" unstable 2> /dev/null
    policy="$(apt-cache "${APT_OPTIONS[@]}" policy marvola-probe)"
    grep -q 'Candidate: (none)' <<< "$policy" ||
        fail "with the machine's pin in its preferences $where, the package is a candidate: $policy"
done
# Without the pin, it is one, at 100.
APT_ETC="$scratch/etc-none"
mkdir -p "$APT_ETC"
beside_the_machine_apt "$scratch/apt-none" unstable 2> /dev/null
policy="$(apt-cache "${APT_OPTIONS[@]}" policy marvola-probe)"
grep -q 'Candidate: 1.0' <<< "$policy" && grep -q ' 100 file:' <<< "$policy" ||
    fail "without a pin, the package is no candidate at 100: $policy"
echo "apt beside the machine: the machine's pin (a part, the file) holds; without one, 100"
