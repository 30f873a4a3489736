# A folder as input: its image files (found by their bytes, not their
# names) are binarized; -r walks its subfolders and mirrors them under -o;
# other files are left alone and counted.
cd "$OUT" || exit 1
mkdir -p scans/a/b scans/empty
cp "$FIX/small.png" scans/
cp "$FIX/second.png" scans/a/photo.dat      # an image under another name
cp "$FIX/small.pgm" scans/a/b/
printf 'notes\n' >scans/a/notes.txt
: >scans/a/b/empty.png                     # no bytes: no format either

# Without -r: the folder's own files only.
expect 0 "morvane: */small.png: 1 page, 200 x 150, * s, ok -> flat/small.png
morvane: 1 of 1 files binarized" "$MORVANE" scans -o flat
check test "$(find flat -type f | wc -l)" -eq 1
# -r: the tree mirrored, each file's line, the others counted and (-v) named.
expect 0 "morvane: scans/a/b/empty.png: skipped, not an image file the command reads
morvane: scans/a/notes.txt: skipped, not an image file the command reads
morvane: scans/a/b/small.pgm: 1 page, 200 x 150, * s, ok -> tree/a/b/small.pbm
morvane: scans/a/photo.dat: 1 page, 120 x 90, * s, ok -> tree/a/photo.png
morvane: scans/small.png: 1 page, 200 x 150, * s, ok -> tree/small.png
morvane: 3 of 3 files binarized; 2 other files left alone" "$MORVANE" -v -j 1 -r scans -o tree/
check test "$(find tree -type f | sort | tr '\n' ' ')" = "tree/a/b/small.pbm tree/a/photo.png tree/small.png "
# ... without -v the others are only counted; with -q nothing is said.
expect 0 "*
morvane: 3 of 3 files binarized; 2 other files left alone" "$MORVANE" -r scans -o tree2/
expect 0 "" "$MORVANE" -q -r scans -o tree3/
# An empty folder is an empty batch.
expect 0 "morvane: 0 of 0 files binarized" "$MORVANE" scans/empty -o none/
# A folder and one file name for -o: refused, as for several inputs.
expect 2 "morvane: -o one.png names one file, but there are several inputs; give a folder (one.png/)" \
    "$MORVANE" scans -o one.png
# No -o: the folder beside the one read ("beside/" -> "beside-bw"), the
# tree mirrored, nothing written into the folder read; a file named with
# the folder still goes beside itself. Run again with -n, every file is
# skipped (no output of the first run is taken for an input); without -n
# the outputs are replaced, not refused.
cp -r scans beside
cp "$FIX/third.png" lone.png
expect 0 "*morvane: 4 of 4 files binarized; 2 other files left alone" "$MORVANE" -r beside/ lone.png
check test "$(find beside-bw lone-bw.png -type f | sort | tr '\n' ' ')" = "beside-bw/a/b/small.pbm beside-bw/a/photo.png beside-bw/small.png lone-bw.png "
check diff -r scans beside
expect 0 "*morvane: 0 of 3 files binarized, 3 skipped (output exists); 2 other files left alone" \
    "$MORVANE" -n -r beside
expect 0 "*morvane: 3 of 3 files binarized; 2 other files left alone" "$MORVANE" -r beside
check test "$(find beside-bw -type f | wc -l)" -eq 3
# Without -r the folder's own files; "." is named by its absolute form.
expect 0 "morvane: ./small.png: 1 page, 200 x 150, * s, ok -> $OUT/beside-bw/small.png
morvane: 1 of 1 files binarized" bash -c 'cd beside && "$0" -v .' "$MORVANE"
# The root has no folder beside it.
expect 2 "morvane: /: a folder's outputs go to the folder beside it, which / has none; give -o FOLDER" \
    "$MORVANE" /
# -n over a finished tree: all skipped, exit 0.
expect 0 "*morvane: 0 of 3 files binarized, 3 skipped (output exists); 2 other files left alone" \
    "$MORVANE" -n -r scans -o tree/
# Name order is by folder, then name: a/ before a-b/ ('-' sorts before '/'
# as a character, not as a folder).
mkdir -p order/a order/a-b
cp "$FIX/small.png" order/a/x.png
cp "$FIX/small.png" order/a-b/x.png
expect 0 "morvane: order/a/x.png: * ok -> ordered/a/x.png
morvane: order/a-b/x.png: * ok -> ordered/a-b/x.png
morvane: 2 of 2 files binarized" "$MORVANE" -v -j 1 -r order -o ordered/

# What a folder holds but the run cannot read is a failed file with its
# reason, never passed over: a file and a subfolder without permission, a
# top folder that cannot be listed. (Run as nobody, since root reads all.)
as_user() {
    if [ "$(id -u)" -eq 0 ]; then setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; else "$@"; fi
}
chmod 755 "$OUT"
mkdir -p locked/sub locked/closed nb top
cp "$FIX/small.png" locked/ok.png
cp "$FIX/small.png" locked/secret.png
cp "$FIX/small.png" locked/closed/c.png
cp "$FIX/small.png" top/t.png
chmod 777 nb
chmod 000 locked/secret.png locked/closed top
expect 3 "morvane: locked/closed: cannot open: Permission denied
morvane: locked/ok.png: 1 page, 200 x 150, * s, ok -> nb/l/ok.png
morvane: locked/secret.png: cannot open: Permission denied
morvane: 1 of 3 files binarized, 2 failed" as_user "$MORVANE" -j 1 -r locked -o nb/l/
expect 3 "morvane: top: cannot open: Permission denied
morvane: 0 of 1 files binarized, 1 failed" as_user "$MORVANE" top -o nb/t/
chmod 755 locked/closed top
# A file deeper than a path can name (PATH_MAX, 4096 bytes) is not read as
# if it were no image: it fails with its reason.
part=$(printf 'd%.0s' $(seq 1 200))
(mkdir deep && cd deep && for _ in $(seq 1 21); do mkdir "$part" && cd "$part" || exit 1; done &&
    cp "$FIX/small.png" far.png) || status=1
expect 3 "morvane: deep/*: cannot open: File name too long
morvane: 0 of 1 files binarized, 1 failed" "$MORVANE" -r deep -o far/
rm -rf deep
