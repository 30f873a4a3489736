# Every file a run would write is checked against every input and every
# other output before anything is written, by file identity: numbered pages,
# --explain and --overlay included. A refused job writes nothing and the
# inputs keep their bytes. (pages.tif has 3 pages.)
fresh() { rm -rf "$OUT/w" && mkdir "$OUT/w" && cd "$OUT/w" || exit 1; }
same() { cmp -s "$1" "$2"; }

# A page of a multi-page input numbered onto another input.
fresh; cp "$FIX/pages.tif" a.tif; cp "$FIX/small.png" a-1.png
expect 6 "morvane: a.tif: output ./a-1.png would replace the input a-1.png
morvane: a-1.png: output ./a-1.png would replace the input
morvane: 0 of 2 files binarized, 2 failed" "$MORVANE" -j 1 a.tif a-1.png --format png -o ./
check same a-1.png "$FIX/small.png"
check test ! -e a-2.png

# -o scan.tif as PNG numbers the pages scan-1.tif ...: the input itself.
fresh; cp "$FIX/pages.tif" scan-1.tif
expect 6 "morvane: scan-1.tif: output scan-1.tif would replace the input" \
    "$MORVANE" scan-1.tif --format png -o scan.tif
check same scan-1.tif "$FIX/pages.tif"
check test ! -e scan-2.tif

# Two inputs of a batch whose numbered and plain names meet in one folder.
fresh; cp "$FIX/pages.tif" x.tif; cp "$FIX/small.png" x-1.png
expect 6 "*morvane: x-1.png: output out/x-1.png is already the output of x.tif
*morvane: 1 of 2 files binarized, 1 failed" "$MORVANE" -j 2 x.tif x-1.png --format png -o out/
check test -s out/x-3.png
check same x-1.png "$FIX/small.png"

# --explain onto the input: nothing runs.
fresh; cp "$FIX/small.png" x.png
expect 6 "morvane: --explain x.png would replace the input x.png" "$MORVANE" x.png --explain x.png
check same x.png "$FIX/small.png"
check test ! -e x-bw.png

# --explain onto the output.
fresh; cp "$FIX/small.png" x.png
expect 6 "morvane: --explain o.png is the same file as the output o.png of x.png" \
    "$MORVANE" x.png -o o.png --explain o.png
check test ! -e o.png

# --overlay onto the input, and onto the default output.
fresh; cp "$FIX/small.png" y.png
expect 6 "morvane: y.png: overlay y.png would replace the input" "$MORVANE" y.png --overlay y.png
check same y.png "$FIX/small.png"
fresh; cp "$FIX/small.png" z.png
expect 6 "morvane: z.png: overlay z-bw.png is the same file as the output z-bw.png" \
    "$MORVANE" z.png --overlay z-bw.png
check test ! -e z-bw.png

# The same file under other names: a symlink to the input, a hard link of
# it, a path through "..".
fresh; cp "$FIX/small.png" in.png; ln -s in.png link.png; ln in.png hard.png; mkdir sub
expect 6 "morvane: in.png: output link.png would replace the input" "$MORVANE" in.png -o link.png
expect 6 "morvane: in.png: output hard.png would replace the input" "$MORVANE" in.png -o hard.png
expect 6 "morvane: in.png: output sub/../in.png would replace the input" "$MORVANE" in.png -o sub/../in.png
check same in.png "$FIX/small.png"
check test -L link.png

# A file that does not exist yet, named two ways by one run.
fresh; cp "$FIX/small.png" a.png
expect 6 "morvane: a.png: overlay ./o.png is the same file as the output o.png" \
    "$MORVANE" a.png -o o.png --overlay ./o.png
check test ! -e o.png

# A folder that is not there yet, then "..": once the folder is made, the
# path is the input itself. Refused as with a folder that exists; the
# folder is not made.
fresh; cp "$FIX/small.png" a.png
expect 6 "morvane: a.png: output nosuch/../a.png would replace the input" \
    "$MORVANE" a.png -o nosuch/../a.png
check same a.png "$FIX/small.png"
check test ! -e nosuch
