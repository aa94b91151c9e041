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

# Modes. 7-Zip lists a folder before its files, so a read-only folder holding files shows
# whether folder modes wait until the folder's contents are written.
M=$WORK/modes
mkdir -p "$M/ro/sub"
echo 'in a read-only folder' > "$M/ro/a.txt"
echo 'deeper down' > "$M/ro/sub/b.txt"
chmod 644 "$M/ro/a.txt" "$M/ro/sub/b.txt"
chmod 555 "$M/ro/sub" "$M/ro"
rm -f "$OUT/readonly-folder.7z"
(cd "$M" && 7zz a -t7z -snl -mhc=off -m0=Copy "$OUT/readonly-folder.7z" ro > /dev/null)
chmod -R u+w "$M/ro"
# The same with the stored bytes of ro/a.txt damaged, after both folders were made.
cp "$OUT/readonly-folder.7z" "$OUT/readonly-folder-flipped.7z"
python3 - "$OUT/readonly-folder-flipped.7z" <<'PY'
import sys
path = sys.argv[1]
data = bytearray(open(path, 'rb').read())
data[32] ^= 0x55
open(path, 'wb').write(data)
PY

# Rewrites byte sequences that occur exactly once in an archive's plain header and fixes both
# CRCs; a pair is old=new, hex, of equal length.
patch_header() { # archive, old=new...
    python3 - "$@" <<'PY'
import struct, sys, zlib
path, pairs = sys.argv[1], sys.argv[2:]
data = bytearray(open(path, 'rb').read())
offset, size, _ = struct.unpack_from('<QQI', data, 12)
start = 32 + offset
header = bytes(data[start:start + size])
for pair in pairs:
    old, new = (bytes.fromhex(s) for s in pair.split('='))
    assert len(old) == len(new) and header.count(old) == 1, pair
    header = header.replace(old, new)
data[start:start + size] = header
struct.pack_into('<I', data, 28, zlib.crc32(header))
struct.pack_into('<I', data, 8, zlib.crc32(bytes(data[12:32])))
open(path, 'wb').write(data)
PY
}
# The attribute word of an entry: the Unix mode in the upper half behind the 0x8000 mark, and
# the Windows bits (0x10 folder, 0x20 archive) below; "none" leaves the Unix mode out.
attribute() { # mode (octal, with type), windows bits
    if [ "$1" = none ]; then
        printf '%08x' "$2"
    else
        printf '%08x' $(((8#$1 << 16) | 0x8000 | $2))
    fi | sed 's/\(..\)\(..\)\(..\)\(..\)/\4\3\2\1/'
}
header7z() { # name, sources... (run in the current folder)
    local name=$1
    shift
    rm -f "$OUT/$name"
    7zz a -t7z -snl -mhc=off -m0=Copy "$OUT/$name" "$@" > /dev/null
}

# Entries from a system without Unix modes (the mark and the mode removed): libarchive gives
# them 0666 and 0777. And entries that really store those modes.
mkdir -p "$M/plain" "$M/shared"
echo 'no mode stored' > "$M/plain/f.txt"
echo 'stored 0666' > "$M/shared/f.txt"
chmod 640 "$M/plain/f.txt"
chmod 750 "$M/plain"
chmod 666 "$M/shared/f.txt"
chmod 777 "$M/shared"
(cd "$M" && header7z no-mode.7z plain)
patch_header "$OUT/no-mode.7z" \
    "$(attribute 040750 0x10)=$(attribute none 0x10)" \
    "$(attribute 0100640 0x20)=$(attribute none 0x20)"
(cd "$M" && header7z world-writable.7z shared)

# A symbolic link with an empty target (no file system makes one): an empty file whose mode
# is rewritten to a link's.
mkdir -p "$M/el"
: > "$M/el/empty-link"
chmod 604 "$M/el/empty-link"
(cd "$M" && header7z empty-link.7z el)
patch_header "$OUT/empty-link.7z" "$(attribute 0100604 0x20)=$(attribute 0120777 0x20)"

# Entries that name the extraction target itself, "." and "./", beside a file; both folders
# carry a mode that must not reach the target.
mkdir -p "$M/dots/Q" "$M/dots/QQ"
echo 'beside the dots' > "$M/dots/a.txt"
chmod 700 "$M/dots/Q" "$M/dots/QQ"
(cd "$M/dots" && header7z dot-entries.7z a.txt Q QQ)
# The names follow one another, each ending in a zero character: "Q", then "QQ".
patch_header "$OUT/dot-entries.7z" "00510000005100510000=002e0000002e002f0000"

# The first volume of a split archive; alone it looks like a cut archive.
S=$WORK/split
mkdir -p "$S/dir"
head -c 3000 /dev/urandom > "$S/dir/random.bin"
rm -f "$OUT"/split.7z.*
(cd "$S" && 7zz a -t7z -m0=Copy -v1k "$S/split.7z" dir > /dev/null)
cp "$S/split.7z.001" "$OUT/split.7z.001"
