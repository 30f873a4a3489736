# What is at an output path is respected: a symlink stays and its target is
# replaced; a hard link stays shared; a FIFO and /dev/null are written to,
# not replaced; an existing file keeps its mode; a new one follows the umask.
fresh() { rm -rf "$OUT/w" && mkdir "$OUT/w" && cd "$OUT/w" || exit 1; }
is_png() { cmp -s -n 8 "$1" <(printf '\x89PNG\r\n\x1a\n'); }
mode() { stat -c %a "$1"; }

# Symlink: the link is kept, the file it names gets the result.
fresh; cp "$FIX/small.jpg" target.png; ln -s target.png link.png
expect 0 "" "$MORVANE" "$FIX/small.png" -o link.png
check test -L link.png
check is_png target.png

# Dangling symlink: the file it names is created.
fresh; ln -s made.png link.png
expect 0 "" "$MORVANE" "$FIX/small.png" -o link.png
check test -L link.png
check is_png made.png

# A symlink that loops is no name to make a file at: the link stays.
fresh; ln -s loop.png loop.png
expect 6 "morvane: */small.png: output loop.png: cannot write: Too many levels of symbolic links" \
    "$MORVANE" "$FIX/small.png" -o loop.png
check test -L loop.png
check test -z "$(ls -A | grep -v '^loop\.png$')"

# Hard link: both names still share one file, which holds the result.
fresh; cp "$FIX/small.jpg" out.png; ln out.png other.png
expect 0 "" "$MORVANE" "$FIX/small.png" -o out.png
check test out.png -ef other.png
check is_png other.png

# Modes: an existing file keeps its own; a new file is 0666 less the umask.
fresh; cp "$FIX/small.jpg" private.png; chmod 600 private.png
expect 0 "" "$MORVANE" "$FIX/small.png" -o private.png
check test "$(mode private.png)" = 600
expect 0 "" bash -c 'umask 077 && exec "$0" "$1" -o new077.png' "$MORVANE" "$FIX/small.png"
check test "$(mode new077.png)" = 600
expect 0 "" bash -c 'umask 022 && exec "$0" "$1" -o new022.png' "$MORVANE" "$FIX/small.png"
check test "$(mode new022.png)" = 644

# A read-only file is not the command's to replace, unless the process may
# write it anyway (root); then it keeps its mode.
fresh; cp "$FIX/small.jpg" ro.png; chmod 444 ro.png
if [ "$(id -u)" -eq 0 ]; then
    expect 0 "" "$MORVANE" "$FIX/small.png" -o ro.png
    check is_png ro.png
    check test "$(mode ro.png)" = 444
else
    expect 6 "morvane: */small.png: output ro.png: cannot write: Permission denied" \
        "$MORVANE" "$FIX/small.png" -o ro.png
fi

# /dev/null stays the device; its format comes from the input.
expect 0 "" "$MORVANE" "$FIX/small.png" -o /dev/null
check test -c /dev/null

# A FIFO is written to in order; with no reader it is an error, at once.
fresh; mkfifo pipe
expect 6 "morvane: */small.png: output pipe: cannot write: no process is reading the FIFO" \
    "$MORVANE" "$FIX/small.png" -o pipe
timeout 20 cat pipe >from-pipe.pbm &
reader=$!
# The command refuses a FIFO that no process holds open for reading: wait
# until cat is inside its open of the FIFO (blocked there, it counts as a
# reader) before the command looks.
for _ in $(seq 1 500); do
    cat_pid=$(pgrep -P "$reader" -x cat || true)
    [ -n "$cat_pid" ] && [ "$(cat "/proc/$cat_pid/wchan" 2>/dev/null)" = wait_for_partner ] && break
    sleep 0.01
done
expect 0 "" "$MORVANE" "$FIX/small.png" -o pipe --format pbm
wait "$reader"
check test -p pipe
check test "$(head -c 11 from-pipe.pbm)" = "$(printf 'P4\n200 150\n')"
check test "$(stat -c %s from-pipe.pbm)" -eq $((11 + 150 * 25))

# Standard output as a path, a pipe here.
fresh
"$MORVANE" "$FIX/small.png" -o /dev/stdout --format pbm >stdout.pbm </dev/null || status=1
check test "$(stat -c %s stdout.pbm)" -eq $((11 + 150 * 25))

# A name as long as the folder allows (255 bytes): its temporary file,
# hidden and longer by its suffix, is cut to fit; one byte more is the
# file system's own refusal.
fresh
long=$(printf 'n%.0s' $(seq 1 251))
expect 0 "" "$MORVANE" "$FIX/small.png" -o "$long.png"
check is_png "$long.png"
check test "$(ls -A)" = "$long.png"
expect 6 "morvane: */small.png: output ${long}n.png: cannot write: File name too long" \
    "$MORVANE" "$FIX/small.png" -o "${long}n.png"
