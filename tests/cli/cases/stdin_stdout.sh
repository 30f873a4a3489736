# "-" is standard input as an input and standard output as -o or --explain.
# The input's format comes from its bytes, never from a name.
pbm_of() { "$MORVANE" "$1" -o "$OUT/ref.pbm" && cat "$OUT/ref.pbm"; }
cd "$OUT" || exit 1

# A pipe in, PBM out to a pipe: the bits of the same file read by name.
expect 0 "" bash -c 'cat "$1" | "$0" - -o - --format pbm >piped.pbm' "$MORVANE" "$FIX/small.png"
check cmp -s piped.pbm <(pbm_of "$FIX/small.png")
# A TIFF in a pipe is found by its bytes; its pages all go to a named file.
expect 0 "" bash -c 'cat "$1" | "$0" - -o out.tif' "$MORVANE" "$FIX/pages.tif"
check cmp -s out.tif <("$MORVANE" "$FIX/pages.tif" -o "$OUT/ref.tif" && cat "$OUT/ref.tif")
# A redirected file; with no -o the result goes to standard output in the
# format the bytes would get beside it (PNM: PBM).
expect 0 "" bash -c '"$0" - <"$1" >redirected.pbm' "$MORVANE" "$FIX/small.pgm"
check cmp -s redirected.pbm <(pbm_of "$FIX/small.pgm")
# --explain - writes the record to standard output when the image goes to a file.
expect 0 "" bash -c '"$0" "$1" -o e.png --explain - >record.json' "$MORVANE" "$FIX/small.png"
check grep -q '"tool": "morvane"' record.json
check test -s e.png

# Refusals: both to standard output; standard output for several inputs;
# "-" twice; a PNG set of several pages to one stream; bytes of no format.
expect 2 "morvane: --explain - and the image would both go to standard output; give one of them a file" \
    bash -c '"$0" - --explain - <"$1"' "$MORVANE" "$FIX/small.png"
expect 2 "morvane: -o - (standard output) takes one input" "$MORVANE" "$FIX/small.png" "$FIX/second.png" -o -
expect 2 "morvane: - (standard input) is given more than once" "$MORVANE" - -
expect 2 "morvane: -: a PNG holds one page and 3 would go to standard output; pick one with --pages, or give --format tiff, pdf or pbm" \
    bash -c '"$0" - --format png <"$1"' "$MORVANE" "$FIX/pages.tif"
expect 0 "" bash -c '"$0" - --format png --pages 2 <"$1" >page2.png' "$MORVANE" "$FIX/pages.tif"
check cmp -s -n 8 page2.png <(printf '\x89PNG\r\n\x1a\n')
expect 4 "morvane: -: unsupported format (not PNG, TIFF, JPEG, PDF, WebP or PGM/PPM/PBM)" \
    bash -c 'echo hello | "$0" - -o x.png' "$MORVANE"
check test ! -e x.png
# A file called "-" is no longer taken for the input.
expect 0 "" bash -c 'cp "$1" ./- && "$0" - <"$2" -o fromstdin.pbm' "$MORVANE" "$FIX/small.png" "$FIX/small.pgm"
check cmp -s fromstdin.pbm <(pbm_of "$FIX/small.pgm")

# A reader that goes away ends the command as it ends other tools: by
# SIGPIPE (status 141), with nothing said and no temporary file left, for
# the image and for the record. The PBM (125 KB) is more than a pipe holds.
{ printf 'P5 1000 1000 255\n'; head -c 1000000 /dev/zero | tr '\0' '\200'; } >big.pgm
mkdir tmp
gone() { TMPDIR=$OUT/tmp bash -c '"$@" | true; exit "${PIPESTATUS[0]}"' gone "$@"; }
expect 141 "" gone "$MORVANE" big.pgm -o - --format pbm
expect 141 "" gone "$MORVANE" big.pgm -o big.pbm --explain -
check test "$(ls -A tmp)" = ""
# Standard files the caller closed: the command's own pipes and files never
# take their numbers. A closed standard output cannot take an image or a
# record; a closed standard input reads as an empty file.
expect 6 "morvane: standard output is closed" bash -c 'exec "$0" "$1" -o - >&-' "$MORVANE" "$FIX/small.png"
expect 6 "morvane: standard output is closed" \
    bash -c 'exec "$0" "$1" -o c.png --explain - >&-' "$MORVANE" "$FIX/small.png"
check test ! -e c.png
expect 4 "morvane: -: the file is empty" bash -c 'exec "$0" - -o c.png <&-' "$MORVANE"
expect 0 "" bash -c 'exec "$0" "$1" -o c.png 2>&-' "$MORVANE" "$FIX/small.png"
check test -s c.png
# A terminal gives no image and shows none: refused at once, not waited on.
expect 2 "morvane: - reads an image from standard input, which is a terminal; redirect a file or a pipe into it*" \
    bash -c 'timeout 20 script -qec "$0 - -o t.png" /dev/null >&2' "$MORVANE"
expect 2 "morvane: standard output is a terminal, where the image would be binary noise; redirect it to a file or a pipe, or give -o FILE*" \
    bash -c 'timeout 20 script -qec "$0 $1 -o -" /dev/null >&2' "$MORVANE" "$FIX/small.png"
check test ! -e t.png
