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
# A thread count must be 1 or more, given with -j or as the cap of the
# default in MORVANE_THREADS (which -j overrides); the bytes do not change.
expect 2 "morvane: -j 0: expected a positive number of threads" "$MORVANE" -j 0 "$FIX/small.png"
expect 2 "morvane: -j -3: expected a positive number of threads" "$MORVANE" -j -3 "$FIX/small.png"
expect 2 "morvane: MORVANE_THREADS=0: expected a positive number of threads" \
    env MORVANE_THREADS=0 "$MORVANE" "$FIX/small.png"
expect 0 "" env MORVANE_THREADS=0 "$MORVANE" -j 2 "$FIX/large.pgm" -o "$OUT/env-j.pbm"
expect 0 "" env MORVANE_THREADS=3 "$MORVANE" "$FIX/large.pgm" -o "$OUT/env.pbm"
check cmp "$OUT/large-1.pbm" "$OUT/env.pbm"
check cmp "$OUT/large-1.pbm" "$OUT/env-j.pbm"
