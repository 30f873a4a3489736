# --contrast: auto by default (the contrast chosen per page; a page that is
# black and white already written as it is), or a fixed value, which runs
# the library on every page. auto is spelled in lower case alone.
cd "$OUT" || exit 1
for bad in autox Auto AUTO " auto" 1.5 3x 0x10 "-" "+"; do
    expect 2 "morvane: --contrast $bad: expected auto or an integer in -50 .. 50" \
        "$MORVANE" "$FIX/small.png" --contrast "$bad" -o x.png
done
check test ! -e x.png
expect 2 "morvane: --contrast +51 is outside -50 .. 50" "$MORVANE" "$FIX/small.png" --contrast +51
expect 0 "" "$MORVANE" "$FIX/small.png" --contrast +7 -o plus.png

# A tinted band behind strokes: contrast 0 blackens it, the default does not.
expect 0 "" "$MORVANE" "$FIX/band.pgm" -o band.pbm --explain band.json
expect 0 "" "$MORVANE" "$FIX/band.pgm" --contrast auto -o auto.pbm
expect 0 "" "$MORVANE" "$FIX/band.pgm" --contrast 0 -o zero.pbm --explain zero.json
check cmp -s band.pbm auto.pbm
check python3 - band.pbm zero.pbm band.json zero.json <<'PY'
import json, sys
def black_share(path, rows):
    data = open(path, "rb").read()
    assert data.startswith(b"P4\n240 160\n")
    bits = data[len(b"P4\n240 160\n"):]
    # The band's paper: rows 50 .. 109, between the strokes (columns 3 .. 8
    # of every 12).
    black = total = 0
    for r in rows:
        for c in range(240):
            if 3 <= c % 12 <= 8:
                total += 1
                black += bits[r * 30 + c // 8] >> (7 - c % 8) & 1
    return black / total
assert black_share(sys.argv[2], range(52, 108)) > 0.9, "contrast 0 keeps the band"
assert black_share(sys.argv[1], range(52, 108)) < 0.2, "auto blackens the band"
page = json.load(open(sys.argv[3]))["files"][0]["pages"][0]
assert page["contrastSource"] == "auto" and -50 <= page["contrast"] < 0, page["contrast"]
trials = page["trials"]
assert trials and trials[0]["contrast"] == -50
for t in trials:
    assert set(t) == {"contrast", "score"}
    assert isinstance(t["score"], float) or t["score"] in ("inf", "-inf"), t
assert page["thresholds"]["afterContrast"]["edge"] >= page["thresholds"]["beforeContrast"]["edge"]
zero = json.load(open(sys.argv[4]))["files"][0]["pages"][0]
assert (zero["contrast"], zero["contrastSource"], zero["trials"]) == (0, "given", [])
PY

# Black and white already: written as it is, from gray or 1-bit input, pass
# after pass; a fixed contrast runs the library, which thickens the strokes.
expect 0 "" "$MORVANE" "$FIX/bw.pbm" -o once.pbm --explain bw.json
expect 0 "" "$MORVANE" once.pbm -o twice.pbm
expect 0 "" "$MORVANE" "$FIX/bw.pgm" -o fromgray.pbm
check cmp -s "$FIX/bw.pbm" once.pbm
check cmp -s once.pbm twice.pbm
check cmp -s once.pbm fromgray.pbm
check grep -q '"contrast": null' bw.json
check grep -q '"contrastSource": "bilevel"' bw.json
expect 0 "" "$MORVANE" "$FIX/bw.pbm" --contrast 0 -o ran.pbm
check test -s ran.pbm
check bash -c "! cmp -s once.pbm ran.pbm"
# -v gives each page's contrast under auto, and none for a fixed one.
expect 0 "morvane: */bw.pbm: 1 page, 203 x 60, auto contrast as-is, * s, ok -> v.pbm" \
    "$MORVANE" -v "$FIX/bw.pbm" -o v.pbm
expect 0 "morvane: */band.pgm: 1 page, 240 x 160, auto contrast -[0-9]*, * s, ok -> v.pbm" \
    "$MORVANE" -v "$FIX/band.pgm" -o v.pbm
expect 0 "morvane: */band.pgm: 1 page, 240 x 160, [0-9]*.[0-9][0-9] s, ok -> v.pbm" \
    "$MORVANE" -v "$FIX/band.pgm" --contrast -3 -o v.pbm
# A PDF page the command renders takes the same path: a vector page drawn
# only in black on white is written as it is, an anti-aliased one gets the
# contrast chosen for it.
expect 0 "" "$MORVANE" "$FIX/vector.pdf" -o vector.pbm --explain vector.json
check grep -q '"contrastSource": "bilevel"' vector.json
expect 0 "" "$MORVANE" "$FIX/tinted.pdf" -o tinted.pbm --explain tinted.json
check grep -q '"contrastSource": "auto"' tinted.json
chosen=$(sed -n 's/^ *"contrast": \(-*[0-9]*\),$/\1/p' tinted.json | head -n1)
expect 0 "" "$MORVANE" "$FIX/tinted.pdf" --contrast "$chosen" -o fixed.pbm
check cmp -s tinted.pbm fixed.pbm
