"""Writes the seed files of the file-reader fuzz target: one valid file per
save method, named after it, in tests/io_corpus. Run with the module on
PYTHONPATH:  python3 tests/fuzz/make_seed_corpus.py"""

import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))

from io_kinds import OBJECT_KINDS, TENSOR_KINDS, sample_tensor, saved  # noqa: E402

CORPUS = pathlib.Path(__file__).resolve().parent.parent / "io_corpus"


def seed_files():
    """(file name, bytes) for each of the save methods."""
    for kind in TENSOR_KINDS:
        shape = (2, 3) if kind.numeric else (2, len(kind.samples))
        yield kind.save + ".qtrf", saved(kind.save, sample_tensor(kind, shape))
    for kind in OBJECT_KINDS:
        yield kind.object_save() + ".qtrf", saved(kind.object_save(), kind.make(kind.samples[0]))


if __name__ == "__main__":
    for name, data in seed_files():
        (CORPUS / name).write_bytes(data)
