"""The C++ folders under src/ are layers: each includes only its own and the
ones beneath it, so a Pcf never depends on the tensors built from it.

From the bottom: module (the runtime: executor, jobs, interrupt polls), pcf,
tensor, then the subsystems on top of them, then the bindings.
"""
import pathlib
import re

SRC = pathlib.Path(__file__).resolve().parent.parent / "src"

LAYERS = ["module", "pcf", "tensor", "matrix", "random", "pcf_tensor", "ph",
          "cuda", "io", "python"]

# Includes that go up on purpose.
ALLOWED_UPWARD = {
    # The module file sits on top of everything: it registers the bindings.
    ("module/module_body.cpp", "*"),
    # The tensor element types are defined beside the subsystems that use
    # them; the tensor layer lists them once.
    ("tensor/element_types.h", "matrix/distance_matrix.h"),
    ("tensor/element_types.h", "matrix/symmetric_matrix.h"),
    ("tensor/element_types.h", "ph/barcode.h"),
    ("tensor/seeded_walk.h", "random/random_generator.h"),
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/([^"]+)"', re.M)


def test_no_folder_includes_a_layer_above_it():
    wrong = []
    for path in sorted(SRC.rglob("*")):
        if path.suffix not in {".h", ".cpp", ".c", ".cu"}:
            continue
        rel = path.relative_to(SRC).as_posix()
        folder = rel.split("/")[0]
        for target, rest in INCLUDE.findall(path.read_text()):
            if target not in LAYERS:
                continue
            included = f"{target}/{rest}"
            if LAYERS.index(target) <= LAYERS.index(folder):
                continue
            if (rel, included) in ALLOWED_UPWARD or (rel, "*") in ALLOWED_UPWARD:
                continue
            wrong.append(f"{rel} includes {included}")
    assert wrong == []
