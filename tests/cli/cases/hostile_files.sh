# Headers that claim pages of 32768 x 32768 (a gigabyte and more) from files
# of a few bytes: refused as the short files they are, within 512 MB of
# address space, before any buffer of the claimed size is taken. Nothing is
# written. (Under AddressSanitizer, whose shadow memory needs more address
# space, the limit is left out.)
limited() {
    if ldd "$MORVANE" 2>/dev/null | grep -q libasan; then "$@"; else (ulimit -v 524288 && "$@"); fi
}
for file in claim.png claim_interlaced16.png claim.tif claim.jpg claim.pgm; do
    expect 4 "morvane: */$file: truncated *: the data ends before the image does" \
        limited "$MORVANE" "$FIX/$file" -o "$OUT/out.tif"
done
# Eight such pages: the first is refused and none of the others is read.
expect 4 "morvane: */claim_pages.tif: page 1: truncated TIFF: the data ends before the image does" \
    limited "$MORVANE" "$FIX/claim_pages.tif" -o "$OUT/out.tif"
# Progressive JPEG needs its whole image up front: bounded by the file's size.
expect 4 "morvane: */claim_progressive.jpg: JPEG: a progressive image of 32768 x 32768 pixels needs more memory than a file of this size can fill" \
    limited "$MORVANE" "$FIX/claim_progressive.jpg" -o "$OUT/out.tif"
# Several at once, each its own worker.
expect 4 "*
morvane: 0 of 4 files binarized, 4 failed" limited "$MORVANE" -j 4 "$FIX"/claim.png \
    "$FIX"/claim_interlaced16.png "$FIX"/claim_pages.tif "$FIX"/claim_progressive.jpg -o "$OUT/batch/"
check test -z "$(ls -A "$OUT" | grep -v -e '^row\.' -e '^stdout$' -e '^stderr$' -e '^batch$')"
check test -z "$(ls -A "$OUT/batch")"

# A device without end is read up to the memory budget, no further.
expect 4 "morvane: /dev/zero: more than 16 MB from a stream or device, over the memory budget" \
    limited "$MORVANE" /dev/zero --memory 16 -o "$OUT/zero.png"

# Damaged entropy-coded data (8 flipped bytes) is refused, not guessed around.
expect 4 "morvane: */damaged.jpg: damaged JPEG: Corrupt JPEG data: *" \
    "$MORVANE" "$FIX/damaged.jpg" -o "$OUT/damaged.png"
check test ! -e "$OUT/damaged.png"

# Group 4 data for 200 rows of a page that declares 10 000: truncated, not
# 9 800 rows of white made up; in a TIFF and as a PDF's image.
expect 4 "morvane: */short_g4.tif: truncated TIFF: the data ends before the image does" \
    "$MORVANE" "$FIX/short_g4.tif" -o "$OUT/g4.tif"
expect 4 "morvane: */short_g4.pdf: truncated PDF: an image's data end before the image does" \
    "$MORVANE" "$FIX/short_g4.pdf" -o "$OUT/g4.tif"
check test ! -e "$OUT/g4.tif"
# A JPEG of 12-bit samples is a variant the reader does not take, not a
# damaged file.
expect 4 "morvane: */twelve_bit.jpg: unsupported JPEG: 12-bit samples (8-bit JPEG is read)" \
    "$MORVANE" "$FIX/twelve_bit.jpg" -o "$OUT/j.png"

# Names that are not text: a byte that is no UTF-8 goes into the --explain
# record as \xNN, and a newline in a name does not split its -v line.
mkdir "$OUT/names"
bad="$OUT/names/$(printf 'bad\xff.png')"
cp "$FIX/small.png" "$bad"
expect 0 "" "$MORVANE" "$bad" -o "$OUT/names/b.png" --explain "$OUT/names/b.json"
check grep -q '"input": ".*/names/bad\\\\xff.png"' "$OUT/names/b.json"
nl="$OUT/names/$(printf 'two\nlines.png')"
cp "$FIX/small.png" "$nl"
expect 0 "morvane: */names/two\\\\x0alines.png: 1 page, 200 x 150, * s, ok -> */n.png" \
    "$MORVANE" -v "$nl" -o "$OUT/names/n.png"
rm -r "$OUT/names"

# Rendered PDF pages are costed before poppler draws them: forty nested forms
# (2^40 draws) and an image claiming 100000 x 100000 pixels are refused at
# once; --pdf-operations sets the limit (the vector page's rectangle fill
# takes its operators: "0 g", "re", "f").
expect 4 "morvane: */nested_forms.pdf: PDF page: drawing it takes more than 50000000 operations (--pdf-operations)" \
    "$MORVANE" "$FIX/nested_forms.pdf" -o "$OUT/nested.pbm"
expect 4 "morvane: */claim_rendered.pdf: PDF image declares 100000 x 100000 pixels, over the limit *" \
    "$MORVANE" "$FIX/claim_rendered.pdf" -o "$OUT/claim.pbm"
expect 4 "morvane: */vector.pdf: PDF page: drawing it takes more than 2 operations (--pdf-operations)" \
    "$MORVANE" "$FIX/vector.pdf" --pdf-operations 2 -o "$OUT/vector2.pbm"
expect 0 "" "$MORVANE" "$FIX/vector.pdf" --pdf-operations 3 -o "$OUT/vector3.pbm"
expect 2 "morvane: --pdf-operations 0: expected at least 1" \
    "$MORVANE" "$FIX/vector.pdf" --pdf-operations 0 -o "$OUT/vector0.pbm"
check test ! -e "$OUT/nested.pbm"
check test ! -e "$OUT/claim.pbm"
