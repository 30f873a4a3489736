#!/usr/bin/env bash
# Finishes the packages cpack made, as debhelper would have left them:
#   - no postinst or postrm that only call ldconfig: the library package's
#     ldconfig trigger does that work;
#   - no .comment section (compiler names) in the shipped binaries;
#   - each -dbgsym package with its debug files 0644, its doc folder as a
#     link to the package it serves, and an md5sums file of its own files
#     (cpack's lists them by their path in the build folder).
#   finish_packages.sh PACKAGE...
set -euo pipefail
for package in "$@"; do
  work=$(mktemp -d)
  dpkg-deb -R "$package" "$work/root"
  control="$work/root/DEBIAN"
  name=$(sed -n 's/^Package: //p' "$control/control")
  for script in postinst postrm; do
    [ -f "$control/$script" ] || continue
    # cpack's scripts: ldconfig, inside an if on the script's argument.
    if grep -vqE '^(#!/bin/sh|set -e|#.*|\s*ldconfig|if \[ "\$1" = "[a-z]+" \]; then|fi|\s*)$' \
      "$control/$script"; then
      echo "finish_packages.sh: $name's $script does more than call ldconfig" >&2
      exit 1
    fi
    rm "$control/$script"
  done
  case "$package" in
    *.ddeb)
      find "$work/root/usr/lib/debug" -type f -exec chmod 0644 {} +
      mkdir -p "$work/root/usr/share/doc"
      ln -s "$(sed -n 's/^Depends: \([^ ]*\) .*/\1/p' "$control/control")" \
        "$work/root/usr/share/doc/$name"
      ;;
    *)
      while IFS= read -r -d '' file; do
        if [ "$(head -c 4 "$file")" = $'\x7fELF' ]; then
          objcopy --remove-section=.comment "$file"
        fi
      done < <(find "$work/root/usr/bin" "$work/root/usr/lib" -type f -print0 2>/dev/null)
      ;;
  esac
  (cd "$work/root" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | LC_ALL=C sort -z |
     xargs -0 -r md5sum >"$control/md5sums")
  [ -s "$control/md5sums" ] || rm "$control/md5sums"
  dpkg-deb --root-owner-group -Zxz --build "$work/root" "$package" >/dev/null
  rm -rf "$work"
done
