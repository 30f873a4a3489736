# The bash completion offers every option --help lists, and the values of
# --format; the manual page (made by help2man from --help at build time,
# where the build has help2man) describes every option too.
completion=$(dirname "$case_file")/../../../cli/morvane.bash-completion
help_options() { "$MORVANE" --help | grep -o -- '--[a-z][a-z-]*' | sort -u; }
offered() {
    # shellcheck disable=SC1090
    source "$completion"
    COMP_WORDS=("$@") COMP_CWORD=$(($# - 1))
    _morvane
    printf '%s\n' "${COMPREPLY[@]}"
}
expect 0 "" true
check test -n "$(help_options)"
check diff <(help_options) <(offered morvane -- | grep -- '^--' | sort -u)
check test "$(offered morvane --format "" | tr '\n' ' ')" = "png tiff pdf pbm "
check test "$(offered morvane --no-c | tr '\n' ' ')" = "--no-clobber "
check test "$(offered morvane --contrast a | tr '\n' ' ')" = "auto "
mkdir "$OUT/scans" && touch "$OUT/scans/a.png"
check test "$(offered morvane -o "$OUT/scans/" | tr '\n' ' ')" = "$OUT/scans/a.png "

page=$(dirname "$MORVANE")/../man/morvane.1.gz
if [ -f "$page" ]; then
    check diff <(help_options) <(zcat "$page" | sed 's/\\-/-/g' | grep -o -- '--[a-z][a-z-]*' | sort -u | grep -Fx -f <(help_options))
    check test "$(zcat "$page" | grep -c '^\.TH MORVANE')" -eq 1
fi
