#!/usr/bin/env bash
# Installs quillmoth and what it needs, then runs a short demo.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
python3 -m pip install -q --no-build-isolation .
cd /tmp && python3 "$OLDPWD/examples/demo.py"
