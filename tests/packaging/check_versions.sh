#!/usr/bin/env bash
# Every place that shows the library's version shows the one of the
# project() line: the header's macros, `morvane --version` and the Python
# module's __version__ (each checked when built; an empty argument skips it).
# The installed .pc file and CMake package are checked by
# install_and_consume.sh, the DLL's version resource by the Windows suite.
#   check_versions.sh SOURCE_DIR BUILD_DIR [MORVANE_COMMAND] [PYTHON PYTHON_MODULE_DIR]
set -euo pipefail
source_dir=$1
build_dir=$2
command=${3:-}
python=${4:-}
python_dir=${5:-}
version=$(sed -n 's/^project(Morvane VERSION \([0-9][0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
[ -n "$version" ] || { echo "no version in $source_dir/CMakeLists.txt" >&2; exit 1; }
failures=0
check() {  # what, shown, expected
  if [ "$2" = "$3" ]; then echo "$1: $2"; else echo "FAIL: $1 is '$2', not '$3'" >&2; failures=$((failures + 1)); fi
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '#include <morvane.h>\n#include <stdio.h>\nint main(void) { printf("%%d.%%d.%%d %%s", %s); return 0; }\n' \
  "MORVANE_VERSION_MAJOR, MORVANE_VERSION_MINOR, MORVANE_VERSION_PATCH, MORVANE_VERSION_STRING" >"$work/v.c"
cc -I "$source_dir/include" -I "$build_dir/include" "$work/v.c" -o "$work/v"
check "header macros" "$("$work/v")" "$version $version"

if [ -n "$command" ]; then
  check "morvane --version" "$("$command" --version)" "morvane $version"
fi
if [ -n "$python" ]; then
  check "Python __version__" \
    "$(PYTHONPATH="$python_dir" "$python" -c 'import morvane; print(morvane.__version__)')" "$version"
fi
[ "$failures" -eq 0 ]
