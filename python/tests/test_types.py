"""The types a checker uses: the records' TypedDicts against the JSON
schema, key for key and type for type; `mypy --strict` on the module and on
a user's script that uses every call (and its errors on a wrong one); the
typed attributes of a Result."""

import ast
import json
import shutil
import subprocess
import sys
import typing

import pytest

import oldfmt
from conftest import PYTHON, RELEASE, ROOT, python_env

SCHEMA = json.loads((ROOT / "schemas" / "oldfmt-output.schema.json").read_text())


def resolve(node):
    while "$ref" in node and len(node) == 1 or "$ref" in node and "properties" not in node and "anyOf" not in node:
        node = SCHEMA["$defs"][node["$ref"].rsplit("/", 1)[1]]
    return node


def schema_types(node):
    """What a schema lets a value be: "str", "int", "bool", "None", "dict",
    ("list", items) or ("literal", value)."""
    node = resolve(node)
    if "enum" in node:
        return frozenset("None" if v is None else ("literal", v) for v in node["enum"])
    if "const" in node:
        return frozenset({("literal", node["const"])})
    for combined in ("anyOf", "oneOf"):
        if combined in node:
            return frozenset().union(*(schema_types(n) for n in node[combined]))
    names = node["type"] if isinstance(node["type"], list) else [node["type"]]
    atoms = set()
    for name in names:
        if name == "array":
            atoms.add(("list", schema_types(node["items"])))
        else:
            atoms.add({"string": "str", "integer": "int", "boolean": "bool", "null": "None", "object": "dict"}[name])
    return frozenset(atoms)


def annotation_types(annotation):
    origin, args = typing.get_origin(annotation), typing.get_args(annotation)
    if origin is typing.Union:
        return frozenset().union(*(annotation_types(a) for a in args))
    if origin is typing.Literal:
        return frozenset(("literal", a) for a in args)
    if origin is list:
        return frozenset({("list", annotation_types(args[0]))})
    if annotation is type(None):
        return frozenset({"None"})
    if typing.is_typeddict(annotation):
        return frozenset({"dict"})
    return frozenset({{str: "str", int: "int", bool: "bool"}[annotation]})


def object_of(node):
    """The object branch of a schema node: its properties and required keys."""
    node = resolve(node)
    if "properties" in node:
        return node
    return next(object_of(n) for n in node["anyOf"] if n.get("type") != "null")


DEFS = SCHEMA["$defs"]
PAIRS = [
    (oldfmt.InfoRecord, DEFS["info_fields"]),
    (oldfmt.CheckRecord, DEFS["check_fields"]),
    (oldfmt.ConvertRecord, DEFS["convert_fields"]),
    (oldfmt.Plan, DEFS["info_fields"]["properties"]["plans"]["items"]),
    (oldfmt.Overrides, DEFS["convert_fields"]["properties"]["overrides"]),
    (oldfmt.Losses, DEFS["losses"]),
    (oldfmt.Loss, DEFS["loss"]),
]


@pytest.mark.parametrize("typed, node", PAIRS, ids=[t.__name__ for t, _ in PAIRS])
def test_records_are_typed_as_the_schema_describes_them(typed, node):
    schema = object_of(node)
    hints = typing.get_type_hints(typed)
    assert set(hints) == set(schema["properties"]) == set(schema["required"])
    assert typed.__required_keys__ == frozenset(hints)
    for key, annotation in hints.items():
        assert annotation_types(annotation) == schema_types(schema["properties"][key]), key


def test_the_record_types_hold_real_records(samples):
    """Every key of a real record is typed, and its value is of its type."""
    _, files = samples

    def holds(value, types):
        return any(
            (t == "None" and value is None) or (t == "str" and isinstance(value, str))
            or (t == "int" and isinstance(value, int) and not isinstance(value, bool))
            or (t == "bool" and isinstance(value, bool)) or (t == "dict" and isinstance(value, dict))
            or (isinstance(t, tuple) and t[0] == "literal" and value == t[1] and type(value) is type(t[1]))
            or (isinstance(t, tuple) and t[0] == "list" and isinstance(value, list)) for t in types)

    for data in files.values():
        for record, typed in ((oldfmt.convert_unread(RELEASE).record, oldfmt.ConvertRecord),
                              (_record(oldfmt.convert, data, RELEASE, losses=True), oldfmt.ConvertRecord),
                              (_record(oldfmt.check, data, RELEASE), oldfmt.CheckRecord),
                              (_record(oldfmt.info, data), oldfmt.InfoRecord)):
            hints = typing.get_type_hints(typed)
            assert set(record) == set(hints)
            for key, value in record.items():
                assert holds(value, annotation_types(hints[key])), (key, value)


def _record(call, *args, **kwargs):
    try:
        return call(*args, **kwargs).record
    except oldfmt.Error as e:
        return e.result.record


def test_the_status_classes_a_checker_sees_are_the_librarys():
    tree = ast.parse((ROOT / "python" / "oldfmt" / "__init__.py").read_text())
    declared = {node.name for block in ast.walk(tree) if isinstance(block, ast.If)
                and ast.unparse(block.test) == "TYPE_CHECKING" for node in block.body if isinstance(node, ast.ClassDef)}
    made = {c.__name__ for c in vars(oldfmt).values()
            if isinstance(c, type) and issubclass(c, oldfmt.Error) and c.status}
    assert declared == made


def test_typed_attributes(samples):
    _, files = samples
    r = oldfmt.convert(files["keyss_v13.bin"], RELEASE)
    assert (r.status, r.error, r.errno, r.action, r.kind, r.losses) == (
        "ok", None, None, "convert", "keyss", r.record["losses"])
    c = oldfmt.check(files["keyss_v13.bin"], RELEASE)
    assert (c.action, c.kind, c.losses) == (c.record["action"], "keyss", c.record["losses"])
    i = oldfmt.info(files["keyss_v13.bin"])
    assert (i.status, i.error, i.errno) == ("ok", None, None)
    for name in ("action", "kind", "losses"):
        with pytest.raises(AttributeError, match=name):
            getattr(i, name)


MYPY = shutil.which("mypy")
WRONG = '''
import oldfmt
r = oldfmt.convert(b"", "5.45")
size: str = r.record["out_size"]
r.record["no_such_key"]
oldfmt.info(b"").record["action"]
oldfmt.convert("text", "5.45")
oldfmt.convert(b"", None)
oldfmt.check_file(3, "5.45")
version: str = oldfmt.check(b"", "5.45").record["version_ok"]
'''


@pytest.mark.skipif(MYPY is None, reason="mypy (Debian's) is not installed: scripts/install-deps.sh installs it")
def test_mypy_strict_passes_on_the_module_and_a_user_script(samples, tmp_path):
    env = python_env(MYPYPATH=str(ROOT / "python"))
    args = [MYPY, "--strict", "--no-incremental", "--cache-dir", str(tmp_path / "cache")]
    run = subprocess.run([*args, str(ROOT / "python" / "oldfmt"), str(ROOT / "python" / "tests" / "typed_user.py")],
                         env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, check=False)
    assert run.returncode == 0, run.stdout
    # The types are precise: each wrong line of a script is an error.
    (tmp_path / "wrong.py").write_text(WRONG)
    run = subprocess.run([*args, str(tmp_path / "wrong.py")], env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True, check=False)
    lines = {int(line.split(":")[1]) for line in run.stdout.splitlines() if ": error:" in line}
    assert lines == set(range(4, 11)), run.stdout
    # And the user's script runs.
    run = subprocess.run([PYTHON, str(ROOT / "python" / "tests" / "typed_user.py"), str(samples[0]), str(tmp_path / "out")],
                         env=python_env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, check=False)
    assert run.returncode == 0 and "missing: 2 " in run.stdout, run.stderr
