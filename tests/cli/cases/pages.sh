# --pages picks pages of a multi-page input, counted from 1. pages.tif has
# pages of 200, 180 and 160 columns, 150 rows each.
cd "$OUT" || exit 1
pages_of() { "$MORVANE" -v "$1" -o "$OUT/probe.pbm" 2>&1 | sed 's/.*: \([0-9]* pages\{0,1\}, [0-9]* x [0-9]*\),.*/\1/'; }

# From the end, as qpdf counts: z the last page, rN the Nth from the end,
# N- to the end; a page before the first selects nothing, as one past the end.
for row in "2|1 page, 180 x 150" "1,3|2 pages, 200 x 150" "3-5|1 page, 160 x 150" "2-3,1|3 pages, 200 x 150" "1-1000000000|3 pages, 200 x 150" \
    "z|1 page, 160 x 150" "r1|1 page, 160 x 150" "r2|1 page, 180 x 150" "r3-r2|2 pages, 200 x 150" \
    "2-|2 pages, 180 x 150" "3-|1 page, 160 x 150" "2-,1|3 pages, 200 x 150" "1-r2|2 pages, 200 x 150" \
    "r9-z|3 pages, 200 x 150" "r4,z|1 page, 160 x 150"; do
    expect 0 "" "$MORVANE" "$FIX/pages.tif" --pages "${row%%|*}" -o sel.tif
    check test "$(pages_of sel.tif)" = "${row#*|}"
done
# The PBM of pages 1 and 3 is the whole file's PBM without page 2.
"$MORVANE" "$FIX/pages.tif" -o all.pbm || status=1
expect 0 "" "$MORVANE" "$FIX/pages.tif" --pages 1,3 -o some.pbm
check cmp -s some.pbm <(head -c $((11 + 150 * 25)) all.pbm; tail -c $((11 + 150 * 20)) all.pbm)
# A PNG set keeps the pages' own numbers.
expect 0 "" "$MORVANE" "$FIX/pages.tif" --pages 2-3 -o set.png
check test -s set-2.png
check test -s set-3.png
check test ! -e set-1.png
# One page taken is one file, with the name as given.
expect 0 "" "$MORVANE" "$FIX/pages.tif" --pages 2 -o two.png
check test -s two.png
# A list that selects no page of the file: exit 5; a page outside the
# pages only matters when none is left. A one-page file is page 1.
expect 5 "morvane: */pages.tif: --pages 4 selects none of its 3 pages" "$MORVANE" "$FIX/pages.tif" --pages 4 -o none.tif
check test ! -e none.tif
expect 5 "morvane: */small.png: --pages 2-9 selects none of its 1 page" "$MORVANE" "$FIX/small.png" --pages 2-9 -o none.png
expect 0 "" "$MORVANE" "$FIX/small.png" --pages 1 -o one.png
# Lists that are not page numbers: nothing runs.
expect 2 "morvane: --pages 0: pages are counted from 1" "$MORVANE" "$FIX/pages.tif" --pages 0
expect 2 "morvane: --pages 3-2: the range 3-2 runs backwards" "$MORVANE" "$FIX/pages.tif" --pages 3-2
for bad in "1," ",1" "-2" "a" "1;2" "2--3" "99999999999999999999" "zz" "r" "r-1" "1-x" "1x" "3-5z"; do
    expect 2 "morvane: --pages $bad: expected page numbers such as 1,3-5, 7- or r2-z" "$MORVANE" "$FIX/pages.tif" --pages "$bad"
done
expect 2 "morvane: --pages r0: pages from the end are counted from r1 (z)" "$MORVANE" "$FIX/pages.tif" --pages r0
expect 2 "morvane: --pages r1-r2: the range r1-r2 runs backwards" "$MORVANE" "$FIX/pages.tif" --pages r1-r2
expect 0 "" "$MORVANE" "$FIX/pages.tif" --pages r2-r2 -o rr.tif
expect 2 "morvane: --pages 1,z-2: the range z-2 counts its start from the end and its end from the start; end it at z or rN" \
    "$MORVANE" "$FIX/pages.tif" --pages 1,z-2
# A PNG set named by pages counted from the end keeps their own numbers.
expect 0 "" "$MORVANE" "$FIX/pages.tif" --pages r2- -o end.png
check test -s end-2.png
check test -s end-3.png
check test ! -e end-1.png
# A region that runs past a page names the page and its size.
expect 5 "morvane: */pages.tif: page 3: region 0,0,170,100 is outside the image (160 x 150)" \
    "$MORVANE" "$FIX/pages.tif" --region 0,0,170,100 -o r.tif
expect 0 "" "$MORVANE" "$FIX/pages.tif" --region 0,0,170,100 --pages 1-2 -o r.tif
