#!/usr/bin/env bash
# Installs the Debian packages listed in scripts/packages/*.txt (or only the
# lists named as arguments, without .txt). As root it runs apt-get; otherwise
# it prints the command to run and fails.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
lists=()
if [ $# -eq 0 ]; then
  lists=("$here"/packages/*.txt)
else
  for name in "$@"; do lists+=("$here/packages/$name.txt"); done
fi

# Lists may need a foreign architecture (a line "arch:i386").
arches=$(grep -h '^arch:' "${lists[@]}" 2>/dev/null | sed 's/^arch://' | sort -u || true)
packages=$(grep -hv -e '^#' -e '^arch:' -e '^\s*$' "${lists[@]}" | sort -u)

missing=()
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing Debian packages. Install them with:" >&2
  for a in $arches; do echo "  sudo dpkg --add-architecture $a" >&2; done
  echo "  sudo apt-get update && sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
for a in $arches; do
  dpkg --print-foreign-architectures | grep -qx "$a" || dpkg --add-architecture "$a"
done
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
