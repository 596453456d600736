"""The module's build backend (PEP 517), in the standard library alone: pip
builds the wheel from this tree with no package to fetch, so that
`pip install ./python` works offline in any Python, and it writes nothing
into the tree (no egg-info, no build folder, no bytecode of its own).

The wheel holds the module; the one `make wheel` builds holds the shared
library beside it too, which the module then loads first:

    python3 wheel_backend.py wheel OUT_DIR [--library PATH/liboldfmt.so.2]
    python3 wheel_backend.py dist-info OUT_DIR    (what a Debian package ships)
"""

import base64
import hashlib
import importlib.util
import os
import re
import sys
import sysconfig
import zipfile

# pip imports this module from the tree itself: take back the bytecode the
# import has just written beside it, and write none for what follows.
try:
    _cache = importlib.util.cache_from_source(__file__)
    os.remove(_cache)
    os.rmdir(os.path.dirname(_cache))
except (OSError, NotImplementedError):
    pass
sys.dont_write_bytecode = True

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE = "oldfmt"
LIBRARY = "liboldfmt.so.2"  # the name the module looks for beside it
# A fixed time for every entry, so that a wheel of the same files has the same bytes.
ZIP_TIME = (2020, 1, 1, 0, 0, 0)


def project():
    """The [project] table of pyproject.toml: its strings and string lists."""
    with open(os.path.join(HERE, "pyproject.toml"), encoding="utf-8") as f:
        text = f.read()
    table = text.split("[project]", 1)[1].split("\n[", 1)[0]
    fields = {}
    for key, value in re.findall(r"^([\w-]+)\s*=\s*(.+?)\s*$", table, re.M):
        if value.startswith('"'):
            fields[key] = value.strip('"')
        elif value.startswith("["):
            fields[key] = re.findall(r'"([^"]*)"', value)
        elif value.startswith("{"):
            fields[key] = dict(re.findall(r'(\w+)\s*=\s*"([^"]*)"', value))
    return fields


def metadata():
    """The METADATA file (core metadata 2.1) of the project."""
    p = project()
    lines = [
        "Metadata-Version: 2.1",
        f"Name: {p['name']}",
        f"Version: {p['version']}",
        f"Summary: {p['description']}",
        f"License: {p['license']['text']}",
        f"Requires-Python: {p['requires-python']}",
    ]
    lines += [f"Classifier: {c}" for c in p.get("classifiers", [])]
    lines.append("Description-Content-Type: text/markdown")
    with open(os.path.join(HERE, p["readme"]), encoding="utf-8") as f:
        readme = f.read()
    return "\n".join(lines) + "\n\n" + readme


def dist_info_name():
    p = project()
    return f"{p['name']}-{p['version']}.dist-info"


def module_files():
    """(path in the wheel, path here) of each file of the module."""
    folder = os.path.join(HERE, PACKAGE)
    names = sorted(n for n in os.listdir(folder) if n.endswith(".py") or n == "py.typed")
    return [(f"{PACKAGE}/{n}", os.path.join(folder, n)) for n in names]


def platform_tag():
    return re.sub(r"[^A-Za-z0-9]", "_", sysconfig.get_platform())


def _digest(data):
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode("ascii")


def write_wheel(out_dir, library=None, editable_path=None):
    """Writes the wheel into out_dir and returns its file name: pure
    (py3-none-any) without a library, else tagged for this platform with
    the library beside the module. editable_path: a wheel that only points
    Python at the module in this tree."""
    p = project()
    tag = f"py3-none-{platform_tag() if library else 'any'}"
    name = f"{p['name']}-{p['version']}-{tag}.whl"
    entries = []  # (name, bytes, mode)
    if editable_path:
        entries.append((f"{p['name']}.pth", (editable_path + "\n").encode("utf-8"), 0o644))
    else:
        for arcname, path in module_files():
            with open(path, "rb") as f:
                entries.append((arcname, f.read(), 0o644))
        if library:
            with open(library, "rb") as f:
                entries.append((f"{PACKAGE}/{LIBRARY}", f.read(), 0o755))
    info = dist_info_name()
    wheel = f"Wheel-Version: 1.0\nGenerator: oldfmt wheel_backend\nRoot-Is-Purelib: {'false' if library else 'true'}\nTag: {tag}\n"
    entries += [
        (f"{info}/METADATA", metadata().encode("utf-8"), 0o644),
        (f"{info}/WHEEL", wheel.encode("utf-8"), 0o644),
        (f"{info}/top_level.txt", f"{PACKAGE}\n".encode("utf-8"), 0o644),
    ]
    record = "".join(f"{n},{_digest(data)},{len(data)}\n" for n, data, _ in entries) + f"{info}/RECORD,,\n"
    entries.append((f"{info}/RECORD", record.encode("utf-8"), 0o644))
    os.makedirs(out_dir, exist_ok=True)
    target = os.path.join(out_dir, name)
    temporary = target + ".part"
    with zipfile.ZipFile(temporary, "w", zipfile.ZIP_DEFLATED) as z:
        for arcname, data, mode in entries:
            entry = zipfile.ZipInfo(arcname, ZIP_TIME)
            entry.external_attr = (0o100000 | mode) << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(entry, data)
    os.replace(temporary, target)
    return name


def write_dist_info(out_dir):
    """The dist-info folder that an installed copy of the module carries,
    so that importlib.metadata knows it: METADATA and top_level.txt."""
    folder = os.path.join(out_dir, dist_info_name())
    os.makedirs(folder, exist_ok=True)
    for name, text in (("METADATA", metadata()), ("top_level.txt", f"{PACKAGE}\n")):
        with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
            f.write(text)
    return folder


# ---- PEP 517 and PEP 660 hooks -------------------------------------------------


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    return write_wheel(wheel_directory)


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    return write_wheel(wheel_directory, editable_path=HERE)


def main(argv):
    if len(argv) >= 2 and argv[0] == "wheel":
        library = argv[argv.index("--library") + 1] if "--library" in argv else None
        print(os.path.join(argv[1], write_wheel(argv[1], library)))
        return 0
    if len(argv) == 2 and argv[0] == "dist-info":
        print(write_dist_info(argv[1]))
        return 0
    print(__doc__.split("\n\n")[-1], file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
