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
