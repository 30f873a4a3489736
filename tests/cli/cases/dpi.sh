# --dpi sets the resolution written to the outputs; without it the input's
# is kept. small.png says 200 dpi.
cd "$OUT" || exit 1
phys() { od -An -tx1 "$1" | tr -d ' \n' | grep -o '70485973.\{16\}'; }
expect 0 "" "$MORVANE" "$FIX/small.png" -o kept.png
check test "$(phys kept.png)" = 7048597300001ec200001ec2
expect 0 "" "$MORVANE" "$FIX/small.png" --dpi 300 -o set.png
check test "$(phys set.png)" = 7048597300002e2300002e23
# Into a TIFF, every page; read back, it is carried on.
expect 0 "" "$MORVANE" "$FIX/pages.tif" --dpi 300 -o set.tif
expect 0 "" "$MORVANE" set.tif --pages 3 -o back.png
check test "$(phys back.png)" = 7048597300002e2300002e23
for bad in 0 -5 100001; do
    expect 2 "morvane: --dpi *" "$MORVANE" "$FIX/small.png" --dpi "$bad"
done
expect 2 "morvane: Could not convert: --dpi = abc (see --help)" "$MORVANE" "$FIX/small.png" --dpi abc
expect 0 "" "$MORVANE" "$FIX/small.png" --dpi 100000 -o high.png
expect 0 "" "$MORVANE" "$FIX/small.png" --dpi 1 -o low.png
