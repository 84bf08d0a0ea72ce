"""quillmoth: piecewise constant functions of time.

The extension modules are imported explicitly, for example
``from quillmoth import _qm_cpu``; only one of them can be loaded into one
interpreter.
"""
