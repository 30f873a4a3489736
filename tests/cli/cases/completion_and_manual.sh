# The bash completion offers every option --help lists, and the values of
# --format; the manual page (made by help2man from --help at build time,
# where the build has help2man) describes every option too, each in an
# entry of its own, and has the sections --help lacks, its exit statuses
# and examples those of docs/cli.md.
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
    check test "$(zcat "$page" | grep -c '^\.HP')" -eq 0
    for section in '"EXIT STATUS"' EXAMPLES ENVIRONMENT FILES '"SEE ALSO"'; do
        check grep -qx ".SH $section" <(zcat "$page")
    done
    reference=$(dirname "$case_file")/../../../docs/cli.md
    statuses() { sed -n '/^## Exit codes/,/^## /s/^| \([0-9]*\) | .*/\1/p' "$reference"; }
    check test -n "$(statuses)"
    check diff <(statuses) <(zcat "$page" | sed -n '/^\.SH "EXIT STATUS"/,/^\.SH/p' | grep -A1 -x '\.TP' | grep -x '[0-9]*')
    check grep -qF 'morvane \-r scans/ \-o out/ \-n' <(zcat "$page")
    check grep -q "MORVANE_THREADS" <(zcat "$page")
fi
