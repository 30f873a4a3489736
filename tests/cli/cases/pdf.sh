# A scanned PDF to a Group 4 PDF: every page, beside the input by default,
# each page taken at its image's pixels, the same bits as any other output,
# and a file that qpdf checks clean.
cp "$FIX/scan.pdf" "$OUT/scan.pdf"
expect 0 "" "$MORVANE" "$OUT/scan.pdf" --explain "$OUT/scan.json"
check qpdf --check "$OUT/scan-bw.pdf"
check test "$(grep -c '"page":' "$OUT/scan.json")" -eq 2
check test "$(pdfimages -list "$OUT/scan-bw.pdf" | grep -c ' ccitt ')" -eq 2
# The second page is turned: 160 wide, 200 tall.
check grep -q '"imageWidth": 160' "$OUT/scan.json"
# The document is kept: its images, as poppler decodes them, are the bits
# of a PBM of the scan, the turned page's in the image's own orientation
# under the page's /Rotate.
expect 0 "" "$MORVANE" "$OUT/scan.pdf" --pages 1 -o "$OUT/direct.pbm"
pdfimages "$OUT/scan-bw.pdf" "$OUT/image"
check cmp "$OUT/direct.pbm" "$OUT/image-000.pbm"
check test "$(head -c 11 "$OUT/image-001.pbm")" = "$(printf 'P4\n200 160')"
check test "$(pdfinfo -f 2 -l 2 "$OUT/scan-bw.pdf" | grep -c 'rot: *90')" -eq 1
# A page region, and --format.
expect 0 "" "$MORVANE" "$OUT/scan.pdf" --region 10,10,100,100 --format pdf -o "$OUT/part.out"
check qpdf --check "$OUT/part.out"

# A vector page is rendered at 300 dpi, and -v says so.
expect 0 "morvane: */vector.pdf: rendered by poppler at 300 dpi: its content is not one image over the page" \
    "$MORVANE" -v "$FIX/vector.pdf" -o "$OUT/vector.pbm"
check test "$(head -c 11 "$OUT/vector.pbm")" = "$(printf 'P4\n300 225')"
# --dpi draws it at that resolution instead: 150 dpi, half the pixels a side.
expect 0 "morvane: */vector.pdf: rendered by poppler at 150 dpi: *" \
    "$MORVANE" -v --dpi 150 "$FIX/vector.pdf" -o "$OUT/vector-150.pbm"
check test "$(head -c 11 "$OUT/vector-150.pbm")" = "$(printf 'P4\n150 113')"

# A file that needs a password, and one cut short: exit 4, nothing written.
expect 4 "morvane: */locked.pdf: encrypted PDF: it needs a password to open" \
    "$MORVANE" "$FIX/locked.pdf" -o "$OUT/locked-bw.pdf"
head -c 2000 "$FIX/scan.pdf" > "$OUT/cut.pdf"
expect 4 "morvane: */cut.pdf: *" "$MORVANE" "$OUT/cut.pdf" -o "$OUT/cut-bw.pdf"
check test ! -e "$OUT/locked-bw.pdf"
check test ! -e "$OUT/cut-bw.pdf"
