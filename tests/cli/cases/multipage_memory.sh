# A multi-page TIFF is read, binarized and written a page at a time: eight
# pages of 8192 x 8192 (512 MB of gray together) go through within 512 MB
# of address space. (Not limited under AddressSanitizer, as in hostile_files.)
# exit: 0
limited() {
    if ldd "$MORVANE" 2>/dev/null | grep -q libasan; then "$@"; else (ulimit -v 524288 && "$@"); fi
}
run limited "$MORVANE" "$FIX/big_pages.tif" -o "$OUT/big.tif" --explain "$OUT/big.json"
check test "$(grep -c '"page":' "$OUT/big.json")" -eq 8
