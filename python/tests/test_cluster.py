"""The cluster example on a LocalCluster of 2 worker processes against
`oldfmt convert -r --json` on the same folder, at the same paths: the same
lines byte for byte (the summary included), the same exit status and the
same files with the same times, over a run with filters and an --update run
after it, and one without -r; its refusals (one line, exit status 2); and a clean close."""

import os
import shutil
import socket
import subprocess

import pytest

from conftest import PYTHON, RELEASE, ROOT, program, python_env

EXAMPLE = ROOT / "examples" / "python" / "cluster_convert.py"
ODD = os.fsdecode(b"odd\xff\nname.bin")
PAST = 1_600_000_000_000_000_000


def snapshot(folder):
    found = {}
    for top, _, names in os.walk(os.fsencode(folder)):
        for name in names:
            path = os.path.join(top, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, os.fsencode(folder))] = (f.read(), os.stat(path).st_mtime_ns)
    return found


@pytest.fixture
def tree(samples, tmp_path):
    folder, files = samples
    src = tmp_path / "template"
    (src / "a" / "b").mkdir(parents=True)
    for i, (name, data) in enumerate(files.items()):
        (src / ("a/b" if i % 3 == 0 else "a" if i % 3 == 1 else ".") / name).write_bytes(data)
    (src / "a" / ODD).write_bytes(files["keyss_v13.bin"])
    (src / "left.bin.oldfmt-tmp.ABC123").write_bytes(files["keyss_v13.bin"])  # another writer's: never taken
    (src / "link.bin").symlink_to(folder / "keyss_v13.bin")
    (src / "damaged.bin").write_bytes(files["setup_v11.bin"][:-7])
    for path in src.rglob("*"):
        if not path.is_symlink():
            os.utime(path, ns=(PAST, PAST))
    single = tmp_path / "single.bin"
    single.write_bytes(files["dmess_v9.bin"])
    return src, single


def newer(work):
    os.utime(work / "in" / "a" / ODD, ns=(PAST + 10**9, PAST + 10**9))


RUNS = [
    ["-r", "--include", "*/", "--exclude", "dmess*", "--include", "*.bin", "--exclude", "*"],
    newer,
    ["-r", "--update"],
    ["--update"],  # the folder, not walked, is a failed line
]


def run_example(args, **kwargs):
    return subprocess.run([PYTHON, str(EXAMPLE), *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=python_env(), check=False, timeout=300, **kwargs)


def test_cluster_example_converts_as_the_command(tree, tmp_path):
    template, single = tree
    work = tmp_path / "work"
    sides = {}
    for side in ("command", "cluster"):
        if work.exists():
            shutil.rmtree(work)
        shutil.copytree(template, work / "in", symlinks=True)
        runs = []
        for step in RUNS:
            if callable(step):
                step(work)
                continue
            args = ["--release", RELEASE, *step, "-o", str(work / "out"), str(work / "in"), str(single)]
            if side == "command":
                run = subprocess.run([program("oldfmt"), "convert", "--json", *args], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, check=False)
            else:
                run = run_example([*args, "--workers", "2", "--batch", "3"])
                # Workers closed in order are never killed.
                assert b"Traceback" not in run.stderr and b"still alive" not in run.stderr, run.stderr.decode()
                assert b"killing" not in run.stderr, run.stderr.decode()
            runs.append((run.returncode, run.stdout))
        sides[side] = runs, snapshot(work)
    (cmd_runs, cmd_files), (ex_runs, ex_files) = sides["command"], sides["cluster"]
    assert [status for status, _ in cmd_runs] == [1, 1, 1]
    for (cmd_status, cmd_out), (ex_status, ex_out) in zip(cmd_runs, ex_runs):
        assert ex_status == cmd_status
        assert ex_out.split(b"\n") == cmd_out.split(b"\n")
    assert b'"up_to_date":0' not in cmd_runs[1][1].split(b"\n")[-2]  # the --update run found outputs done
    assert b"path_hex" in cmd_runs[1][1] and b'"links_not_followed":1' in cmd_runs[1][1]
    assert ex_files == cmd_files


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
    cmd = subprocess.run([program("oldfmt"), "convert", "--json", "--release", RELEASE, "-o", str(tmp_path / "out"),
                          "-r", str(folder)], stdout=subprocess.PIPE, check=False)
    by_command = snapshot(tmp_path / "out")
    shutil.rmtree(tmp_path / "out")
    ex = subprocess.run([PYTHON, str(script), str(EXAMPLE), "--release", RELEASE, "-o", str(tmp_path / "out"),
                         "-r", str(folder)], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=python_env(),
                        check=False, timeout=300)
    assert ex.returncode == cmd.returncode
    assert snapshot(tmp_path / "out") == by_command
    assert ex.stdout == cmd.stdout
    assert b"Traceback" not in ex.stderr and b"still alive" not in ex.stderr, ex.stderr.decode()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.mark.parametrize("args", [
    ["--workers", "0"], ["--workers", "-2"], ["--workers", "two"], ["--workers", ""], ["--batch", "0"],
    ["--timeout", "0"], ["--scheduler", f"tcp://127.0.0.1:{free_port()}", "--timeout", "1"],
    ["--scheduler", "nowhere:not-a-port", "--timeout", "1"],
    ["--kind", "nonesuch"], ["--force"], ["--release", "9.99"],
])
def test_cluster_example_refuses_in_one_line(samples, tmp_path, args):
    folder, _ = samples
    if "--release" not in args:
        args = ["--release", RELEASE, *args]
    run = run_example([*args, "-r", "-o", str(tmp_path / "out"), str(folder)])
    assert run.returncode == 2
    lines = run.stderr.decode().splitlines()
    assert len(lines) == 1 and lines[0].startswith("cluster_convert.py: "), lines
    assert not (tmp_path / "out").exists()


def test_cluster_example_refuses_a_plan_as_the_command(samples, tmp_path):
    files = samples[1]
    for folder in ("a", "b"):
        (tmp_path / folder).mkdir()
        (tmp_path / folder / "x.bin").write_bytes(files["keyss_v13.bin"])
    args = ["--release", RELEASE, "-o", str(tmp_path / "out"), str(tmp_path / "a" / "x.bin"), str(tmp_path / "b" / "x.bin")]
    cmd = subprocess.run([program("oldfmt"), "convert", *args], stderr=subprocess.PIPE, check=False)
    ex = run_example(args)
    assert ex.returncode == cmd.returncode == 2
    assert ex.stderr.replace(b"cluster_convert.py: ", b"") == cmd.stderr.replace(b"oldfmt: convert: ", b"")
    assert not (tmp_path / "out").exists()
