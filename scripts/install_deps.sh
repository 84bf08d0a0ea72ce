#!/usr/bin/env bash
# Installs what building and testing quillmoth needs, skipping what is there:
# Debian's packages, then the checkout's virtual environment .venv with the
# Python packages. Debian's own Python refuses installs into itself, so the
# Python packages always go into .venv, whichever python3 comes first on PATH.
set -euo pipefail
cd "$(dirname "$0")/.."

# python3-venv: Debian's Python makes no virtual environment without it.
# python3-dev: the headers the extension modules are compiled against.
# clang-14, libclang-rt-14-dev: the fuzz target of the file readers.
apt_packages=(libtbb-dev ccache ninja-build cmake g++ libgtest-dev python3-venv python3-dev clang-14 libclang-rt-14-dev)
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

is_py311() {
  "$1" -c 'import sys; sys.exit(sys.version_info[:2] != (3, 11))' >/dev/null 2>&1
}

# An environment left by an interpreter that has since gone is made anew.
if [ -e .venv ] && ! is_py311 .venv/bin/python; then
  echo "Replacing .venv: its Python no longer runs or is not 3.11"
  rm -rf .venv
fi
if [ ! -e .venv ]; then
  base=""
  for p in python3 python3.11 /usr/bin/python3.11; do
    if command -v "$p" >/dev/null 2>&1 && is_py311 "$p"; then
      base=$p
      break
    fi
  done
  if [ -z "$base" ]; then
    echo "error: quillmoth needs Python 3.11 (python3 on PATH is $(python3 --version 2>&1))" >&2
    exit 1
  fi
  echo "Creating .venv with $(command -v "$base") ($("$base" --version 2>&1))"
  "$base" -m venv .venv
fi
py=.venv/bin/python

python_packages=("pybind11==3.0.4" "numpy>=2" "pytest>=8" "scikit-build-core>=0.11" "scipy>=1.11" "gudhi>=3.9")
# The probe only answers yes or no: a missing package is the expected case on
# a fresh machine, not an error to show.
if ! "$py" - 2>/dev/null <<'PY'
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
  echo "Installing Python packages into .venv: ${python_packages[*]}"
  "$py" -m pip install -q "${python_packages[@]}"
fi
