# What -o and --overlay name. Several inputs need a folder; one input's
# missing folder is made; the overlay's extension picks its format.
cd "$OUT" || exit 1
is_png() { cmp -s -n 8 "$1" <(printf '\x89PNG\r\n\x1a\n'); }
is_jpeg() { test "$(od -An -tx1 -N3 "$1" | tr -d ' ')" = ffd8ff; }

# Several inputs and an image name, a stream, or a file that is there: refused, nothing made.
expect 2 "morvane: -o single.png names one file, but there are several inputs; give a folder (single.png/)" \
    "$MORVANE" "$FIX/small.png" "$FIX/second.png" -o single.png
check test ! -e single.png
expect 2 "morvane: -o /dev/null names one file, but there are several inputs; give a folder (/dev/null/)" \
    "$MORVANE" "$FIX/small.png" "$FIX/second.png" -o /dev/null
touch taken
expect 2 "morvane: -o taken names one file, but there are several inputs; give a folder (taken/)" \
    "$MORVANE" "$FIX/small.png" "$FIX/second.png" -o taken
# ... a new name with no image extension is the folder to make, as is one ending in /.
expect 0 "*2 of 2 files binarized" "$MORVANE" "$FIX/small.png" "$FIX/second.png" -o made
check is_png made/second.png
expect 0 "*2 of 2 files binarized" "$MORVANE" "$FIX/small.png" "$FIX/second.png" -o made2.png/
check is_png made2.png/small.png

# One input: the output's missing folders are made.
expect 0 "" "$MORVANE" "$FIX/small.png" -o archive/2024/scan.tif
check test "$(head -c 4 archive/2024/scan.tif)" = "II*"
# ... but a job that fails leaves no output (its folder may stay).
expect 4 "morvane: */truncated.png: *" "$MORVANE" "$FIX/truncated.png" -o broken/scan.tif
check test ! -e broken/scan.tif

# --overlay: .png is PNG, .jpg and .jpeg are JPEG, any other name is refused
# before anything runs.
expect 0 "" "$MORVANE" "$FIX/small.png" -o o1.png --overlay ov.PNG
check is_png ov.PNG
expect 0 "" "$MORVANE" "$FIX/small.png" -o o2.png --overlay ov.jpg
check is_jpeg ov.jpg
expect 0 "" "$MORVANE" "$FIX/small.png" -o o3.png --overlay ov.JPEG
check is_jpeg ov.JPEG
for name in ov.gif ov.tif ov; do
    expect 2 "morvane: --overlay $name: name it .png, or .jpg for a JPEG" \
        "$MORVANE" "$FIX/small.png" -o o4.png --overlay "$name"
done
check test ! -e o4.png
