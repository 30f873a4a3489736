# A scan made searchable by ocrmypdf, binarized into a PDF: the same
# document (its text layer in the page's content, as the PDF/A output has
# it, or in a form of its own, as the plain PDF output grafts it), its text layer found by pdftotext as before, the same pages and
# boxes, and its image 1-bit Group 4 at the scan's own 150 dpi.
cat > "$OUT/text.pdf" <<'PDF'
%PDF-1.4
1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj
2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj
3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 300 120] /Contents 4 0 R
  /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>
endobj
4 0 obj << >> stream
BT /F1 20 Tf 20 70 Td (Binarized scans keep) Tj 0 -30 Td (their searchable text) Tj ET
endstream endobj
trailer << /Root 1 0 R >>
%%EOF
PDF
pdftoppm -q -gray -r 150 -png -singlefile "$OUT/text.pdf" "$OUT/scan"
ocrmypdf -q --image-dpi 150 "$OUT/scan.png" "$OUT/ocr.pdf"
ocrmypdf -q --image-dpi 150 --output-type pdf "$OUT/scan.png" "$OUT/grafted.pdf"
for name in ocr grafted; do
    in=$OUT/$name.pdf kept=$OUT/$name-kept.pdf
    expect 0 "" "$MORVANE" "$in" -o "$kept"
    check qpdf --check "$kept"
    check grep -q "searchable text" <(pdftotext "$kept" -)
    check cmp <(pdftotext "$in" -) <(pdftotext "$kept" -)
    check cmp <(pdfinfo -box "$in" | grep -v 'File size') <(pdfinfo -box "$kept" | grep -v 'File size')
    # page num type width height color comp bpc enc interp object x-ppi y-ppi
    check test "$(pdfimages -list "$kept" | awk 'NR > 2 {print $4, $5, $6, $8, $9, $13, $14}')" \
        = "625 250 gray 1 ccitt 150 150"
done
