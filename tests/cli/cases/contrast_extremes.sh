# +50 drives the edge threshold to 0, -50 to 255 and the gray thresholds to 0.
# exit: 0
run "$MORVANE" "$FIX/small.png" --contrast 50 -o "$OUT/p.png" --explain "$OUT/p.json"
"$MORVANE" "$FIX/small.png" --contrast -50 -o "$OUT/m.png" --explain "$OUT/m.json" || status=1
check grep -q '"contrast": 50' "$OUT/p.json"
check grep -Pzq '"afterContrast": \{\s*"base": \d+,\s*"global": \d+,\s*"edge": 0\s*\}' "$OUT/p.json"
check grep -Pzq '"afterContrast": \{\s*"base": 0,\s*"global": 0,\s*"edge": 255\s*\}' "$OUT/m.json"
check test -s "$OUT/m.png"
