# A job writes all its files or none. (pages.tif: pages of 200, 180 and 160
# columns.)
# Page 2 of a PNG set cannot be written (a folder has its name): page 1
# does not stay.
mkdir "$OUT/p-2.png"
expect 6 "morvane: */pages.tif: output */p-2.png: cannot write: Is a directory" \
    "$MORVANE" "$FIX/pages.tif" -o "$OUT/p.png"
check test ! -e "$OUT/p-1.png"
rmdir "$OUT/p-2.png"
# A region that fits page 1 only: no page of the PNG set stays.
expect 5 "morvane: */pages.tif: page 2: region 0,0,190,100 is outside the image (180 x 150)" \
    "$MORVANE" "$FIX/pages.tif" --region 0,0,190,100 -o "$OUT/p.png"
check test -z "$(ls -A "$OUT" | grep -v '^row\.')"
# An overlay that cannot be written: the output is not written either.
expect 6 "morvane: */small.png: output */nofolder/o.png: cannot write: No such file or directory" \
    "$MORVANE" "$FIX/small.png" -o "$OUT/x.png" --overlay "$OUT/nofolder/o.png"
check test ! -e "$OUT/x.png"
# The same in a TIFF: nothing of the file appears.
expect 5 "morvane: */pages.tif: page 2: region 0,0,190,100 is outside the image (180 x 150)" \
    "$MORVANE" "$FIX/pages.tif" --region 0,0,190,100 -o "$OUT/p.tif"
check test -z "$(ls -A "$OUT" | grep -v '^row\.')"
# A disk that fills at page 3 of a PNG set (a tmpfs of two pages' room, where
# the process may mount one): pages 1 and 2 are not renamed into place, so
# that -n later finds no part of the set to take for the whole.
mkdir "$OUT/full"
if mount -t tmpfs -o size=8k tmpfs "$OUT/full" 2>/dev/null; then
    expect 6 "morvane: */pages.tif: output */full/set-3.png: cannot write: No space left on device" \
        "$MORVANE" "$FIX/pages.tif" --format png -o "$OUT/full/set.png"
    check test -z "$(ls -A "$OUT/full")"
    umount "$OUT/full"
else
    echo "note: no tmpfs could be mounted; the full-disk row did not run" >&2
fi
rmdir "$OUT/full"
# The file size limit (ulimit -f, in KB) is a write error like a full disk,
# not a death by SIGXFSZ: the temporary file goes, and so does standard
# output's spool in $TMPDIR.
mkdir "$OUT/limit" "$OUT/spool"
expect 6 "morvane: */big_pages.tif: output */limit/big.tif: cannot write: File too large" \
    bash -c 'ulimit -f 8 && exec "$0" "$1" -o "$2"' "$MORVANE" "$FIX/big_pages.tif" "$OUT/limit/big.tif"
expect 6 "morvane: */big_pages.tif: output /dev/stdout: cannot write: File too large" \
    bash -c 'ulimit -f 8 && TMPDIR=$3 exec "$0" "$1" --format pbm -o - >"$2"' \
    "$MORVANE" "$FIX/big_pages.tif" "$OUT/limit/big.pbm" "$OUT/spool"
check test -z "$(ls -A "$OUT/limit" | grep -v '^big\.pbm$')"
check test -z "$(ls -A "$OUT/spool")"
rmdir "$OUT/spool"
rm -r "$OUT/limit"
# The PDF writer's spool of page data is made in $TMPDIR: a folder that is
# not there is an error, and a spool that cannot grow is said once, as the
# writer's.
expect 6 "morvane: */small.png: output */s.pdf: PDF writer: cannot make a temporary file in $OUT/none: No such file or directory" \
    env TMPDIR="$OUT/none" "$MORVANE" "$FIX/small.png" -o "$OUT/s.pdf"
# The same for a PDF written from a PDF, which keeps the input's document.
expect 6 "morvane: */scan.pdf: output */k.pdf: PDF writer: cannot make a temporary file in $OUT/none: No such file or directory" \
    env TMPDIR="$OUT/none" "$MORVANE" "$FIX/scan.pdf" -o "$OUT/k.pdf"
expect 6 "morvane: */big_pages.tif: output */b.pdf: PDF writer: temporary file: File too large" \
    bash -c 'ulimit -f 8 && exec "$0" "$1" -o "$2"' "$MORVANE" "$FIX/big_pages.tif" "$OUT/b.pdf"
check test -z "$(ls -A "$OUT" | grep -v '^row\.')"
