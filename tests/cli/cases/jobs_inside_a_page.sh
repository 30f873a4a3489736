# -j threads inside a page: a file of two pages over 1 MP, alone, spreads
# them over the threads; a batch of fewer files than -j lends the spare
# threads to the pages in flight. The bytes are those of -j 1 every time.
for j in 1 2 3 8; do
    expect 0 "" "$MORVANE" -q -j "$j" "$FIX/large.pgm" -o "$OUT/large-$j.pbm"
    expect 0 "" "$MORVANE" -q -j "$j" "$FIX/large.pgm" --region 13,17,1201,1083 -o "$OUT/region-$j.tif"
    expect 0 "" "$MORVANE" -q -j "$j" "$FIX/large.pgm" "$FIX/small.png" "$FIX/pages.tif" -o "$OUT/batch-$j/"
done
for j in 2 3 8; do
    check cmp "$OUT/large-1.pbm" "$OUT/large-$j.pbm"
    check cmp "$OUT/region-1.tif" "$OUT/region-$j.tif"
    check diff -r "$OUT/batch-1" "$OUT/batch-$j"
done
check test "$(ls "$OUT/batch-8" | wc -l)" -eq 3
