#!/usr/bin/env bash
# The Windows script as users run it, and the fixture the Windows tests use.
# A TERM mid-build ends the whole build with the script, leaving nothing in
# its TMPDIR, and a second run is refused while the first one works in the
# folder. It builds into a folder of its own inside the output directory,
# twice (the second time from a copy of the checkout, sharing the output
# directory, with the libraries it made the first), prints the zip's and
# the installer's paths as its last two lines, and leaves whatever else is
# in the output directory, or in its folder, as it was; it refuses a folder
# of that name that it did not make.
#
#   tests/windows_script_test.sh DIR    (DIR is this test's own: made afresh)
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$repo/tests/output_folder_checks.sh"
out="${1:?usage: windows_script_test.sh DIR}"
scratch="$(mktemp -d)"
first=""
stamper=""
trap '[ -z "$first" ] || kill -KILL "$first" 2> /dev/null
[ -z "$stamper" ] || kill -TERM "$stamper" 2> /dev/null
rm -rf "$scratch"' EXIT

# The second checkout: this one's files as they are on disk.
copy="$scratch/another checkout"
mkdir "$copy"
copy_checkout "$repo" "$copy"
# The script under test (of this checkout or of the copy) dies with this
# one, however this one ends.
windows() { setpriv --pdeathsig KILL "$1/scripts/windows.sh" "${@:2}"; }

rm -rf "$out"
mkdir -p "$out"
echo "a user's notes" > "$out/notes.txt"
before="$(user_files "$out" marvolasol-windows)"
work="$out/marvolasol-windows"
version="$(sed -n 's/^project(MarvolaSol VERSION \([0-9.]*\) .*/\1/p' "$repo/CMakeLists.txt")"

# TERM while the libraries build. (Not through the function: $! must be
# the script itself.)
mkdir "$scratch/first-tmp"
TMPDIR="$scratch/first-tmp" setpriv --pdeathsig KILL "$repo/scripts/windows.sh" --output "$out" \
    > "$scratch/first.out" 2>&1 &
first=$!
expect_build_ends_with_its_script "$first" "$work" "$work/build.log" 'Building C object' \
    windows "$repo" --output "$out"
first=""
expect_nothing_left_in "$scratch/first-tmp" "the TERMed build"

folder="$work/build"
for checkout in "$repo" "$copy"; do
    windows "$checkout" --output "$out" > "$scratch/out"
    last_two="$(tail -n2 "$scratch/out")"
    want="$(printf '%s\n%s' "$folder/MarvolaSol-$version-win64.zip" "$folder/MarvolaSol-$version-win64.exe")"
    [ "$last_two" = "$want" ] || {
        echo "from $checkout: the last two lines are not the zip's and the installer's paths:" >&2
        cat "$scratch/out" >&2
        exit 1
    }
    expect_unchanged "$before" "$(user_files "$out" marvolasol-windows)" "the run from $checkout"
    if [ "$checkout" = "$repo" ]; then
        # A user's files in the script's folder, one like what it makes.
        echo "mine" > "$work/notes-of-mine.txt"
        echo "an old one of mine" > "$folder/MarvolaSol-0.9.0-win64.zip"
        mine="$(sha256sum "$work/notes-of-mine.txt" "$folder/MarvolaSol-0.9.0-win64.zip")"
    fi
done
[ "$(sha256sum "$work/notes-of-mine.txt" "$folder/MarvolaSol-0.9.0-win64.zip")" = "$mine" ] || {
    echo "the second run changed the user's files in its folder" >&2
    exit 1
}
rm "$folder/MarvolaSol-0.9.0-win64.zip"

# Signed for Windows (Authenticode) with a certificate of the test's own,
# its key's passphrase in a file: the program (in the zip) and the
# installer verify against it, a copy with one byte changed does not; signed
# again, with the passphrase the first line of a longer file, the same
# bytes; time-stamped by a time-stamping authority of the test's own, both
# stamps verify against it; a signing of the installer that fails leaves no
# installer under its name; built again unsigned, the same bytes as before
# (each from the copy of the checkout, the last one built).
sums() { sha256sum "$folder/MarvolaSol-$version-win64.zip" "$folder/MarvolaSol-$version-win64.exe"; }
unsigned="$(sums)"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$scratch/signer.key" -out "$scratch/signer.pem" \
    -subj "/CN=MarvolaSol test signer" -days 2 2> /dev/null
echo "a passphrase" > "$scratch/signer pass"
openssl pkcs12 -export -in "$scratch/signer.pem" -inkey "$scratch/signer.key" \
    -out "$scratch/signer.p12" -passout "file:$scratch/signer pass"
signed_windows() {
    windows "$1" --output "$out" --authenticode "$scratch/signer.p12" \
        --authenticode-pass "$scratch/signer pass" "${@:2}" > "$scratch/out"
}
# program_and_installer: the program as the zip holds it (taken out), and
# the installer.
program_and_installer() {
    unzip -p "$folder/MarvolaSol-$version-win64.zip" "MarvolaSol-$version-win64/bin/MarvolaSol.exe" \
        > "$scratch/program.exe"
    printf '%s\n' "$scratch/program.exe" "$folder/MarvolaSol-$version-win64.exe"
}
signed_windows "$copy"
signed="$(sums)"
[ "$signed" != "$unsigned" ] || { echo "--authenticode signed nothing" >&2; exit 1; }
while IFS= read -r file; do
    osslsigncode verify -in "$file" -CAfile "$scratch/signer.pem" > "$scratch/verify.out" 2>&1 || {
        echo "the signature of $file does not verify:" >&2
        cat "$scratch/verify.out" >&2
        exit 1
    }
    cp "$file" "$scratch/changed.exe"
    byte="$(od -An -tu1 -j 4096 -N1 "$scratch/changed.exe" | tr -d ' ')"
    printf "\\$(printf %03o $((255 - byte)))" |
        dd of="$scratch/changed.exe" bs=1 seek=4096 conv=notrunc 2> /dev/null
    if osslsigncode verify -in "$scratch/changed.exe" -CAfile "$scratch/signer.pem" > /dev/null 2>&1; then
        echo "a copy of $file with a byte changed still verifies" >&2
        exit 1
    fi
done < <(program_and_installer)
# (osslsigncode takes the whole of a passphrase file.)
printf 'a passphrase\nkept here for the test\n' > "$scratch/signer pass"
signed_windows "$copy" ||
    { echo "signing with the passphrase the first of two lines failed" >&2; exit 1; }
[ "$(sums)" = "$signed" ] || { echo "signed twice with one certificate, other bytes" >&2; exit 1; }

mkdir "$scratch/authority"
setpriv --pdeathsig KILL python3 "$repo/tests/support/time_stamp_server.py" "$scratch/authority" \
    > "$scratch/authority.out" 2>&1 &
stamper=$!
for _ in $(seq 200); do
    grep -q '^listening on' "$scratch/authority.out" && break
    sleep 0.1
done
stamps="http://127.0.0.1:$(sed -n 's/^listening on //p' "$scratch/authority.out")/"
signed_windows "$copy" --authenticode-timestamp "$stamps"
# (osslsigncode 2.9 says the first; Debian 12's 2.5 the second.)
while IFS= read -r file; do
    osslsigncode verify -in "$file" -CAfile "$scratch/signer.pem" \
        -TSA-CAfile "$scratch/authority/ca.pem" > "$scratch/verify.out" 2>&1 &&
        grep -qE '^(Timestamp verified using|Timestamp Server Signature verification: ok)' \
            "$scratch/verify.out" || {
        echo "the time stamp of $file does not verify:" >&2
        cat "$scratch/verify.out" >&2
        exit 1
    }
done < <(program_and_installer)
kill -TERM "$stamper"
wait "$stamper" 2> /dev/null || true
stamper=""

# osslsigncode failing on the installer (a stand-in first on PATH, the
# real one for the rest): the run fails, and no installer is left under
# the installer's name.
mkdir "$scratch/failing-bin"
cat > "$scratch/failing-bin/osslsigncode" << 'STANDIN'
#!/usr/bin/env bash
case "$*" in
*win64.exe.unsigned*) echo "osslsigncode: the signing failed (the test's stand-in)" >&2; exit 1 ;;
esac
exec /usr/bin/osslsigncode "$@"
STANDIN
chmod +x "$scratch/failing-bin/osslsigncode"
if PATH="$scratch/failing-bin:$PATH" signed_windows "$copy" 2> "$scratch/failed.err"; then
    echo "a failed signing of the installer ended with status 0" >&2
    exit 1
fi
[ ! -e "$folder/MarvolaSol-$version-win64.exe" ] || {
    echo "a failed signing left an installer under the installer's name" >&2
    exit 1
}

windows "$copy" --output "$out" > "$scratch/out"
[ "$(sums)" = "$unsigned" ] || { echo "built unsigned again, other bytes than before" >&2; exit 1; }

expect_foreign_folder_refused "$scratch" marvolasol-windows windows "$repo"
echo "windows: a TERM ended the build; built from two checkouts into one folder beside the" \
    "user's files, which stayed; signed for Windows, verified, a changed byte caught, the same" \
    "bytes signed twice (a passphrase file of two lines) and unsigned again; time-stamped and" \
    "verified; a failed signing leaving no installer; a foreign folder refused"
