"""Prints the tests of a unittest script, one "Class.method" a line, in the
order they stand, so that the build can make each a ctest test of its own
(the tests of one script then run side by side)."""
import ast
import sys


def test_names(path):
    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read(), path)
    for node in tree.body:
        if not isinstance(node, ast.ClassDef):
            continue
        bases = [ast.unparse(b) for b in node.bases]
        if not any(b.split(".")[-1] == "TestCase" for b in bases):
            continue
        for item in node.body:
            if isinstance(item, (ast.FunctionDef, ast.AsyncFunctionDef)) and item.name.startswith("test"):
                yield node.name + "." + item.name


if __name__ == "__main__":
    print("\n".join(test_names(sys.argv[1])))
