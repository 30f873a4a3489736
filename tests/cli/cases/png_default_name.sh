# Without -o the result lands beside the input as NAME-bw.png, 1-bit, same size.
# exit: 0
cp "$FIX/small.png" "$OUT/in.png"
run "$MORVANE" "$OUT/in.png"
check cmp -s -n 8 "$OUT/in-bw.png" <(printf '\x89PNG\r\n\x1a\n')
# IHDR: width 200, height 150, bit depth 1, colour type 0 (gray)
check test "$(od -An -tx1 -j16 -N10 "$OUT/in-bw.png" | tr -d ' \n')" = "000000c8000000960100"
