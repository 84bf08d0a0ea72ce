#!/usr/bin/env bash
# Installs quillmoth and what it needs into the checkout's virtual
# environment .venv, then runs a short demo with it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh
py="$PWD/.venv/bin/python"
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
# The same compilers and paths as the test command's build, so that the
# compiler cache serves one build from the other: the build would otherwise
# take the compilers Python was built with, under other names.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CC="${CC:-cc}" CXX="${CXX:-c++}"
echo "Building quillmoth and installing it into .venv (minutes the first time)"
# Without a locale Python sets one for its children (LC_CTYPE), and the cache
# would take the compiler then for another.
PYTHONCOERCECLOCALE=0 "$py" -m pip install -q --no-build-isolation .
# Outside the checkout, so that the demo imports the installed package.
cd /tmp
"$py" -c 'import pathlib, quillmoth
built = sorted(p.name.split(".")[0] for p in pathlib.Path(quillmoth.__file__).parent.glob("_qm_*.so"))
print("Installed the modules", " and ".join(built))'
"$py" "$OLDPWD/examples/demo.py"
