#!/usr/bin/env bash
# Installs what building and testing quillmoth needs, skipping what is there.
set -euo pipefail

apt_packages=(libtbb-dev ccache ninja-build cmake g++ libgtest-dev clang-14 libclang-rt-14-dev)
missing=()
for p in "${apt_packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi

python_packages=("pybind11==3.0.4" "numpy>=2" "pytest>=8" "scikit-build-core>=0.10" "scipy>=1.11" "gudhi>=3.9")
# The probe only answers yes or no: a missing package is the expected case on
# a fresh machine, not an error to show.
if ! python3 - 2>/dev/null <<'PY'
import importlib.metadata as md
import sys
try:
    ok = md.version("pybind11") == "3.0.4"
    for name in ("numpy", "pytest", "scikit-build-core", "scipy", "gudhi"):
        md.version(name)
except md.PackageNotFoundError:
    ok = False
sys.exit(0 if ok else 1)
PY
then
  echo "Installing Python packages: ${python_packages[*]}"
  python3 -m pip install -q "${python_packages[@]}"
fi
