"""The README's Python examples run as written and print what their comments say.

Every ```python block of README.md runs, in order, in one fresh interpreter
whose working directory is an empty temporary folder. A block that needs what
this machine may lack (a CUDA device) is marked by the line
``<!-- not run: reason -->`` right before its fence: it is only compiled.

A top-level expression whose line ends in a comment that starts with a value
(a Python literal, or ``array(``) is checked against it: either
the expression's repr is how the comment begins, or the comment begins with a
literal equal to the result (numpy arrays and tensors compared through
``tolist()``). Other comments are prose and not checked.
"""
import json
import pathlib
import re
import subprocess
import sys

import pytest

from conftest import subprocess_env

README = pathlib.Path(__file__).resolve().parent.parent / "README.md"
SKIP_MARK = re.compile(r"<!--\s*not run:.*-->")


def readme_blocks(text):
    """(number, first line, source, run) of each ```python block, in order."""
    blocks = []
    lines = text.splitlines()
    fence = None  # (info string, line number, body lines) of the open fence
    for no, line in enumerate(lines, 1):
        if not line.startswith("```"):
            if fence is not None:
                fence[2].append(line)
            continue
        info = line[3:].strip()
        if fence is None:
            fence = (info, no, [])
            continue
        if info:
            raise AssertionError(
                f"README.md line {no}: a ```{info} fence opens inside the "
                f"```{fence[0]} block of line {fence[1]}, which is never closed")
        if fence[0] == "python":
            above = lines[fence[1] - 2] if fence[1] >= 2 else ""
            run = not SKIP_MARK.fullmatch(above.strip())
            blocks.append((len(blocks) + 1, fence[1] + 1, "\n".join(fence[2]) + "\n", run))
        fence = None
    if fence is not None:
        raise AssertionError(f"README.md line {fence[1]}: the ```{fence[0]} block is never closed")
    return blocks


# Runs in the fresh interpreter: argv[1] is a JSON file of the blocks.
DRIVER = r'''
import ast, io, json, re, sys, tokenize, traceback

def comments_by_line(src):
    found = {}
    for tok in tokenize.generate_tokens(io.StringIO(src).readline):
        if tok.type == tokenize.COMMENT:
            found[tok.start[0]] = tok.string[1:].strip()
    return found


def plain(value):
    if isinstance(value, tuple):
        return tuple(plain(v) for v in value)
    if hasattr(value, "tolist") and not isinstance(value, (int, float, bool)):
        return value.tolist()
    try:
        import numpy
        arr = numpy.asarray(value)
        if arr.dtype != object:
            return arr.tolist()
    except Exception:
        pass
    return value


def leading_literal(comment):
    """The longest start of the comment that is a Python literal."""
    for end in range(len(comment), 0, -1):
        # A literal followed by words ("10 noisy curves") is prose.
        if end < len(comment) and not re.match(r"\s*[,:;(]", comment[end:]):
            continue
        try:
            return True, ast.literal_eval(comment[:end].strip())
        except Exception:
            continue
    return False, None


def check(value, comment):
    """An error text, or None when the comment agrees (or is prose)."""
    squash = lambda s: " ".join(s.split())
    if squash(comment).startswith(squash(repr(value))):
        return None
    ok, literal = leading_literal(comment)
    if not ok and not comment.startswith("array("):
        return None
    if ok:
        try:
            if plain(value) == plain(literal):
                return None
        except Exception:
            pass
    shown = repr(value)
    shown = shown if len(shown) < 300 else shown[:300] + " ..."
    return f"gives {shown}, but its comment says: {comment}"


def main():
    blocks = json.load(open(sys.argv[1]))
    ns = {"__name__": "__main__"}
    for number, first_line, src, run in blocks:
        where = f"README block {number} (line {first_line})"
        try:
            tree = ast.parse(src, filename=where)
            compile(tree, where, "exec")
        except SyntaxError:
            print(f"{where} does not compile:\n{traceback.format_exc()}", file=sys.stderr)
            sys.exit(1)
        if not run:
            continue
        comments = comments_by_line(src)
        for stmt in tree.body:
            module = ast.Module(body=[stmt], type_ignores=[])
            comment = comments.get(stmt.end_lineno)
            try:
                if isinstance(stmt, ast.Expr) and comment:
                    value = eval(compile(ast.Expression(stmt.value), where, "eval"), ns)
                    problem = check(value, comment)
                    if problem:
                        line = first_line + stmt.lineno - 1
                        print(f"{where}: line {line} {problem}", file=sys.stderr)
                        sys.exit(1)
                else:
                    exec(compile(module, where, "exec"), ns)
            except SystemExit:
                raise
            except BaseException:
                print(f"{where} failed:\n{traceback.format_exc()}", file=sys.stderr)
                sys.exit(1)
        sys.stdout.flush()


if __name__ == "__main__":
    main()
'''


def test_readme_fences_are_closed():
    with pytest.raises(AssertionError, match="never closed"):
        readme_blocks("```python\nx = 1\n\n## Heading\n\n```python\ny = 2\n```\n")
    with pytest.raises(AssertionError, match="never closed"):
        readme_blocks("text\n```sh\nls\n")
    marked = readme_blocks("<!-- not run: no device -->\n```python\nx\n```\n```python\ny\n```\n")
    assert [(b[2], b[3]) for b in marked] == [("x\n", False), ("y\n", True)]


def test_readme_python_blocks_run(tmp_path):
    blocks = readme_blocks(README.read_text())
    assert blocks, "README.md has no python blocks"
    spec = tmp_path / "blocks.json"
    spec.write_text(json.dumps(blocks))
    work = tmp_path / "cwd"
    work.mkdir()
    proc = subprocess.run([sys.executable, "-c", DRIVER, str(spec)], cwd=work,
                          env=subprocess_env(), capture_output=True, text=True, timeout=300)
    assert proc.returncode == 0, proc.stderr[-4000:]


@pytest.mark.parametrize("value, comment, fine", [
    (3.0, "3.0", True),
    (3.0, "9.0, the L1 distance", False),
    ("CPU", "'CPU'", True),
    ((3, "Waiting for gate"), "(3, 'Waiting for gate')", True),
    (True, "True (no NaN in the bars)", True),
    (False, "True: finished", False),
    ([1.0, 5.0], "[1, 5]: one value per Pcf", True),
    (12.0, "the number of bars longer than t", True),   # prose is not checked
    ((2, 3), "(n, 2) array of (birth, death)", True),
    (None, "10 noisy curves", True),
    ([1.0], "array([2.])", False),
])
def test_comment_check(value, comment, fine):
    ns = {"__name__": "readme_driver"}
    exec(DRIVER, ns)
    assert (ns["check"](value, comment) is None) == fine
