#!/usr/bin/env bash
# The quality report's measures (F-measure, pseudo-F-measure, PSNR, DRD) on
# hand-scored pages. Needs only numpy and pytest; the report itself
# (bash bench/quality/run.sh) is not run here.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
bash scripts/install-deps.sh python
PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -m pytest -q -p no:cacheprovider \
  bench/quality/test_metrics.py
