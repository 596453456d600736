"""The cluster example on a LocalCluster of 2 worker processes against
`oldfmt convert -r` on the same folder: the same output bytes, a line per
file with the command's fields and values, the same summary and exit status."""

import json
import os
import pathlib
import subprocess

from conftest import COMMAND_KEYS, PYTHON, RELEASE, ROOT, program, python_env

EXAMPLE = ROOT / "examples" / "python" / "cluster_convert.py"


def tree_of(folder):
    return {p.relative_to(folder): p.read_bytes() for p in sorted(folder.rglob("*")) if p.is_file()}


def test_cluster_example_converts_as_the_command(samples, tmp_path):
    folder, files = samples
    src = tmp_path / "in"
    (src / "a" / "b").mkdir(parents=True)
    for i, (name, data) in enumerate(files.items()):
        (src / ("a/b" if i % 3 == 0 else "a" if i % 3 == 1 else ".") / name).write_bytes(data)
    (src / "a" / os.fsdecode(b"odd\xff\nname.bin")).write_bytes(files["keyss_v13.bin"])
    (src / "left.bin.oldfmt-tmp.ABC123").write_bytes(files["keyss_v13.bin"])  # never taken
    (src / "link.bin").symlink_to(folder / "keyss_v13.bin")
    (src / "damaged.bin").write_bytes(files["setup_v11.bin"][:-7])
    single = tmp_path / "single.bin"
    single.write_bytes(files["dmess_v9.bin"])

    args = ["--release", RELEASE, "-r"]
    cmd = subprocess.run([program("oldfmt"), "convert", "--json", *args, "-o", str(tmp_path / "by_command"),
                          str(src), str(single)], stdout=subprocess.PIPE, check=False)
    ex = subprocess.run([PYTHON, str(EXAMPLE), *args, "-o", str(tmp_path / "by_cluster"), "--workers", "2",
                         str(src), str(single)], stdout=subprocess.PIPE, env=python_env(), check=False)
    assert ex.returncode == cmd.returncode == 1
    assert tree_of(tmp_path / "by_cluster") == tree_of(tmp_path / "by_command")

    theirs = [json.loads(line) for line in cmd.stdout.splitlines()]
    ours = [json.loads(line) for line in ex.stdout.splitlines()]
    assert len(ours) == len(theirs) == len(files) + 4
    assert ours[-1] == theirs[-1] and theirs[-1]["links_not_followed"] == 1
    for mine, line in zip(ours[:-1], theirs[:-1]):
        line["output"] = line["output"] and line["output"].replace("by_command", "by_cluster")
        if "output_hex" in line:
            line["output_hex"] = os.fsencode(line["output"].replace("\ufffd", "\udcff")).hex()
        assert set(line) <= set(mine), line["path"]
        assert {k: mine[k] for k in line} == line
    assert any("path_hex" in line for line in ours)


SCHEDULER_RUN = """
import subprocess, sys
from dask.distributed import LocalCluster

if __name__ == "__main__":
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
        run = subprocess.run([sys.executable, *sys.argv[1:], "--scheduler", cluster.scheduler_address])
    sys.exit(run.returncode)
"""


def test_cluster_example_with_a_running_scheduler(samples, tmp_path):
    folder, _ = samples
    script = tmp_path / "with_scheduler.py"  # a file: worker processes start from their parent's main module
    script.write_text(SCHEDULER_RUN)
    cmd = subprocess.run([program("oldfmt"), "convert", "--json", "--release", RELEASE, "-o", str(tmp_path / "by_command"),
                          "-r", str(folder)], stdout=subprocess.PIPE, check=False)
    ex = subprocess.run([PYTHON, str(script), str(EXAMPLE), "--release", RELEASE, "-o", str(tmp_path / "by_cluster"),
                         "-r", str(folder)], stdout=subprocess.PIPE, env=python_env(), check=False)
    assert ex.returncode == cmd.returncode
    assert tree_of(tmp_path / "by_cluster") == tree_of(tmp_path / "by_command")
    assert ex.stdout.splitlines()[-1] == cmd.stdout.splitlines()[-1]
