#!/usr/bin/env bash
# Makes the 7z fixtures of the archive tests, once; the results are committed.
#
# The readable fixtures come from the real 7-Zip command line (Debian package 7zip, command
# 7zz), one per compression method, all from the same small tree, which manifest.txt
# describes (path, type, mode, modification time, SHA-1 or link target).
# The hostile fixtures are 7zz archives with an uncompressed header whose names are then
# rewritten in place (same length, CRCs fixed), plus a damaged and a cut archive.
set -euo pipefail

OUT=$(cd "$(dirname "$0")" && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export TZ=UTC

# The sample tree: text, random bytes, an empty file and folder, an executable, a link and a
# non-ASCII name.
T=$WORK/tree
mkdir -p "$T/dir/sub" "$T/dir/emptydir"
for i in $(seq 1 60); do echo "line $i of the sample text, repeated to compress well"; done \
    > "$T/dir/a.txt"
head -c 1500 /dev/urandom > "$T/dir/sub/b.bin"
: > "$T/dir/empty.txt"
printf '#!/bin/sh\necho hi\n' > "$T/dir/run.sh"
echo 'non-ascii' > "$T/dir/übersicht-日本.txt"
ln -s a.txt "$T/dir/link"
chmod 644 "$T/dir/a.txt" "$T/dir/sub/b.bin" "$T/dir/empty.txt" "$T/dir/übersicht-日本.txt"
chmod 755 "$T/dir/run.sh" "$T/dir" "$T/dir/sub" "$T/dir/emptydir"
stamp=1700000000
for f in a.txt sub/b.bin empty.txt run.sh übersicht-日本.txt link; do
    touch -h -d "@$stamp" "$T/dir/$f"
    stamp=$((stamp + 3601))
done

(
    cd "$T"
    find dir -mindepth 0 | LC_ALL=C sort | while read -r p; do
        mode=$(stat -c %a "$p")
        mtime=$(stat -c %Y "$p")
        if [ -L "$p" ]; then
            echo "$p|link|$mode|$mtime|$(readlink "$p")"
        elif [ -d "$p" ]; then
            echo "$p|dir|$mode|$mtime|"
        else
            echo "$p|file|$mode|$mtime|$(sha1sum < "$p" | cut -d' ' -f1)"
        fi
    done
) > "$OUT/manifest.txt"

make7z() { # name, 7zz switches...
    local name=$1
    shift
    rm -f "$OUT/$name"
    (cd "$T" && 7zz a -t7z -snl "$@" "$OUT/$name" dir > /dev/null)
}

make7z lzma.7z -m0=LZMA
make7z lzma2.7z -m0=LZMA2
make7z lzma2-nonsolid.7z -m0=LZMA2 -ms=off
make7z copy.7z -m0=Copy
make7z ppmd.7z -m0=PPMd -mf=off
make7z bzip2.7z -m0=BZip2
make7z bcj-lzma2.7z -m0=BCJ -m1=LZMA2
# BCJ2 in the stream layout 7-Zip documents; libarchive refuses other bindings.
make7z bcj2.7z -m0=BCJ2 -m1=LZMA:d25 -m2=LZMA:d19 -m3=LZMA:d19 -mb0:1 -mb0s1:2 -mb0s2:3
make7z delta-lzma2.7z -m0=Delta:4 -m1=LZMA2
# No modification times stored at all.
make7z no-times.7z -m0=LZMA2 -mtm-
# Methods the reader does not support; they must fail cleanly.
# libarchive breaks BCJ+PPMd after its first 256 KiB, so that one needs a longer file.
P=$WORK/ppmd
mkdir -p "$P/dir"
yes 'the same line of text, again and again' | head -c 400000 > "$P/dir/repeated.txt" || true
rm -f "$OUT/bcj-ppmd.7z"
(cd "$P" && 7zz a -t7z -m0=BCJ -m1=PPMd "$OUT/bcj-ppmd.7z" dir > /dev/null)
make7z deflate64.7z -m0=Deflate64

# Rewrites equal-length UTF-16 names in an archive with a plain header and fixes both CRCs.
rename_entries() { # archive, old=new...
    python3 - "$@" <<'PY'
import struct, sys, zlib
path, pairs = sys.argv[1], sys.argv[2:]
data = bytearray(open(path, 'rb').read())
offset, size, _ = struct.unpack_from('<QQI', data, 12)
start = 32 + offset
header = bytes(data[start:start + size])
for pair in pairs:
    old, new = (s.encode('utf-16-le') for s in pair.split('='))
    assert len(old) == len(new) and old in header, pair
    header = header.replace(old, new)
data[start:start + size] = header
struct.pack_into('<I', data, 28, zlib.crc32(header))
struct.pack_into('<I', data, 8, zlib.crc32(bytes(data[12:32])))
open(path, 'wb').write(data)
PY
}

H=$WORK/hostile
hostile7z() { # name, sources...
    local name=$1
    shift
    rm -f "$OUT/$name"
    (cd "$H" && 7zz a -t7z -snl -mhc=off -m0=Copy "$OUT/$name" "$@" > /dev/null)
}
mkdir -p "$H/zz" "$H/ab/cd/ef" "$H/bbb"
echo evil > "$H/zz/evil-dotdot.txt"
echo evil > "$H/ab/cd/ef/evil-inner.txt"
echo evil > "$H/xsandrel-evil-absolute.txt"
echo evil > "$H/bbb/evil-through-link.txt"
ln -s ../outside "$H/aaa"

hostile7z dotdot.7z zz/evil-dotdot.txt
rename_entries "$OUT/dotdot.7z" "zz/evil-dotdot.txt=../evil-dotdot.txt"
hostile7z dotdot-inner.7z ab/cd/ef/evil-inner.txt
rename_entries "$OUT/dotdot-inner.7z" "ab/cd/ef/evil-inner.txt=ab/../../evil-inner.txt"
hostile7z absolute.7z xsandrel-evil-absolute.txt
rename_entries "$OUT/absolute.7z" "xsandrel-evil-absolute.txt=/sandrel-evil-absolute.txt"
# A link that points out of the target, then a file written through it.
hostile7z link-out.7z aaa bbb/evil-through-link.txt
rename_entries "$OUT/link-out.7z" "bbb=aaa"

# One byte of stored data flipped: the CRC of the entry no longer matches.
cp "$OUT/copy.7z" "$OUT/flipped.7z"
python3 - "$OUT/flipped.7z" <<'PY'
import sys
path = sys.argv[1]
data = bytearray(open(path, 'rb').read())
data[32 + 40] ^= 0x55
open(path, 'wb').write(data)
PY
# An archive cut in the middle, and an empty file.
head -c $(($(stat -c %s "$OUT/lzma2.7z") / 2)) "$OUT/lzma2.7z" > "$OUT/truncated.7z"
: > "$OUT/empty.7z"
# A file of another format that the archive layer must not read.
printf 'not an archive\n' | xz -c > "$OUT/plain.xz"
