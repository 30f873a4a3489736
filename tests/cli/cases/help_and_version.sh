# --help lists the options on stdout; --version names the release.
# exit: 0
run "$MORVANE" --help
check grep -q -- '--region' "$OUT/stdout"
check grep -q -- '--explain' "$OUT/stdout"
check test "$("$MORVANE" --version)" = "morvane 1.0.0"
