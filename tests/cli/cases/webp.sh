# WebP input: small.webp holds small.png's gray losslessly, so it gives the
# same bits; beside it the output is PNG; a short file is refused.
cd "$OUT" || exit 1
expect 0 "" "$MORVANE" "$FIX/small.png" -o from-png.pbm
expect 0 "" "$MORVANE" "$FIX/small.webp" -o from-webp.pbm
check cmp -s from-png.pbm from-webp.pbm
cp "$FIX/small.webp" scan.webp
expect 0 "" "$MORVANE" scan.webp
check cmp -s -n 8 scan-bw.png <(printf '\x89PNG\r\n\x1a\n')
expect 0 "" bash -c 'cat "$1" | "$0" - -o - --format pbm >piped.pbm' "$MORVANE" "$FIX/small.webp"
check cmp -s piped.pbm from-png.pbm
head -c 100 "$FIX/small.webp" >short.webp
expect 4 "morvane: short.webp: truncated WebP: the data ends before the image does" "$MORVANE" short.webp -o short.png
check test ! -e short.png
