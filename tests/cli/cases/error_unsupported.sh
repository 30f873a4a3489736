# exit: 4
# stderr: morvane: */notimage.png: unsupported format (not PNG, TIFF, JPEG, PDF, WebP or PGM/PPM/PBM)
run "$MORVANE" "$FIX/notimage.png" -o "$OUT/x.png"
