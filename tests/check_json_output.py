#!/usr/bin/env python3
"""check_json_output.py OLDFMT OLDFMT_SAMPLE SCHEMA: runs `oldfmt info`, `check`,
`convert` and `kinds` with --json over sample files of every kind and over
damaged, unreadable and oddly named files, and validates every line printed
against the command's definition in SCHEMA, and each file's line without the
keys that only the command adds (path, output, dry_run) against the library's
record ($defs/info_report, check_report, convert_report). It also checks that the runs met
every status and action the schema names for convert that a run can reach
without a failing disk, so that a status added to the program but not to the
schema is caught. Exit status 0 when every line is valid."""
import io
import json
import os
import tarfile
import subprocess
import sys
import tempfile

try:
    import jsonschema
except ImportError:
    sys.exit("check_json_output.py: python3-jsonschema is missing (scripts/install-deps.sh installs it)")


def main():
    oldfmt, sample, schema_path = sys.argv[1:4]
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validators = {}
    for name in ("info", "check", "convert", "kinds", "info_report", "check_report", "convert_report"):
        sub = {"$schema": schema["$schema"], "$defs": schema["$defs"], "$ref": "#/$defs/" + name}
        validators[name] = jsonschema.Draft202012Validator(sub)
    command_keys = ("path", "path_hex", "output", "output_hex", "dry_run", "renamed_to", "renamed_to_hex",
                    "kept_unchanged", "mode_bits_dropped")

    # The schema is strict enough to refuse a line that renames a status or
    # drops a field.
    good = {"kind": "keyss", "tool": "oldfmt_layerscene", "container": "compressed", "target_version": 9,
            "source_version": 13, "identified": True}
    assert validators["kinds"].is_valid(good)
    for bad in ({**good, "container": "zlib"}, {k: v for k, v in good.items() if k != "identified"},
                {**good, "extra": 1}):
        assert not validators["kinds"].is_valid(bad), bad
    # A record is exactly the library's: the command's keys are not in it, and
    # a line lacks none of them.
    record = {"action": "skip", "checksum_ok": None, "container_ok": None, "errno": "EISDIR", "error": "is a folder",
              "kind": None,
              "layout": None, "losses": None, "ok": False, "release": "5.45", "status": "unreadable",
              "target_version": None, "version": None, "version_ok": None}
    assert validators["check_report"].is_valid(record)
    assert validators["check"].is_valid({**record, "path": "x"})
    for bad in ({**record, "path": "x"}, {**record, "extra": 1}, {k: v for k, v in record.items() if k != "status"},
                {**record, "errno": 21}, {k: v for k, v in record.items() if k != "errno"}):
        assert not validators["check_report"].is_valid(bad), bad
    for bad in (record, {**record, "path": "x", "extra": 1}):
        assert not validators["check"].is_valid(bad), bad

    errors = []
    seen = {"status": set(), "action": set(), "layout": set(), "outcome": set(), "errno": set()}

    # The schema's kinds are the program's (the list of kinds), in its order.
    listed = [json.loads(line)["kind"] for line in
              subprocess.run([oldfmt, "kinds", "--json"], capture_output=True, check=True).stdout.decode().splitlines()]
    if schema["$defs"]["kind"]["enum"] != listed:
        errors.append(f"the schema's kinds {schema['$defs']['kind']['enum']} are not the list's {listed}")

    def run(command, args):
        p = subprocess.run([oldfmt, command, "--json"] + args, capture_output=True)
        lines = p.stdout.decode("utf-8").splitlines()
        if not lines:
            errors.append(f"{command} {args}: no output (exit {p.returncode}, stderr {p.stderr!r})")
        for line in lines:
            obj = json.loads(line)
            for e in validators[command].iter_errors(obj):
                errors.append(f"{command}: {e.message} at {list(e.absolute_path)} in {line}")
            if command != "kinds" and "summary" not in obj:
                report = {k: v for k, v in obj.items() if k not in command_keys}
                for e in validators[command + "_report"].iter_errors(report):
                    errors.append(f"{command}_report: {e.message} at {list(e.absolute_path)} in {line}")
            for key in seen:
                if command in ("convert", "check") and key in obj:
                    seen[key].add(obj[key])
        return lines

    with tempfile.TemporaryDirectory(prefix="oldfmt-json-") as tmp:
        samples = os.path.join(tmp, "in")
        subprocess.run([sample, samples], check=True, capture_output=True)
        names = sorted(os.listdir(samples))

        def path(name):
            return os.path.join(samples, name)

        def damaged(name, new_name, change):
            with open(path(name), "rb") as f:
                data = bytearray(f.read())
            change(data)
            with open(path(new_name), "wb") as f:
                f.write(data)

        damaged("keyss_v13.bin", "damaged_checksum.bin", lambda d: d.__setitem__(37, d[37] ^ 1))
        damaged("snapshot_v13.bin", "cut_short.bin", lambda d: d.__delitem__(slice(len(d) // 2, None)))
        damaged("snapshot_v13.bin", "garbage.bin", lambda d: d.__setitem__(slice(0, None), b"\xab" * 10))
        damaged("dmess_v9.bin", b"latin\xff.bin".decode("utf-8", "surrogateescape"), lambda d: None)
        files = [path(n) for n in sorted(os.listdir(samples))] + [path("missing.bin")]

        os.symlink(path("keyss_v13.bin"), os.path.join(tmp, "link.bin"))
        os.symlink(samples, os.path.join(tmp, "linked"))

        run("kinds", [])
        run("info", ["-r", tmp])
        run("check", ["--release", "5.45", "-r", tmp])
        run("info", files)
        run("info", ["--losses"] + files)
        run("check", ["--release", "5.45"] + files)
        run("check", ["--release", "5.45", "--losses"] + files)
        run("check", ["--release", "5.45", "--kind", "tonebank"] + files)
        run("check", ["--release", "5.45", "--kind", "keyss"] + files)
        out = os.path.join(tmp, "out")
        run("convert", ["--release", "5.45", "-r", "-j", "2", "-o", out, samples, path("missing.bin")])
        run("convert", ["--release", "5.45", "-r", "--dry-run", "-o", out, tmp])
        run("convert", ["--release", "5.45", "--dry-run", "--ignore-checksum", "-o", out] + files)
        run("convert", ["--release", "5.45", "--kind", "keyframe", "-o", out] + files)
        run("convert", ["--release", "5.45", "--kind", "keyss", "--force", "-o", out] + files)
        run("convert", ["--release", "5.45", "--kind", "initstat", "--force", "-o", out] + files)
        run("convert", ["--release", "5.45", "--lossless", "--dry-run", "-o", out] + files)
        # Again over the outputs of the first run: every one of them up to date.
        run("convert", ["--release", "5.45", "-r", "--update", "-o", out, samples])

        # An archive: entries under names taken twice (one not UTF-8), one
        # refused for its name, one that is no data file, kept unchanged.
        archive = os.path.join(tmp, "a.tar")
        with tarfile.open(archive, "w", format=tarfile.GNU_FORMAT) as t:
            for name, source in (("x.bin", "dmess_v9.bin"), ("x.bin", "dmess_v9.bin"),
                                 (b"l\xffn.bin".decode("utf-8", "surrogateescape"), "keyss_v13.bin"),
                                 (b"l\xffn.bin".decode("utf-8", "surrogateescape"), "keyss_v13.bin"),
                                 ("../up.bin", "keyss_v13.bin"), ("notes.txt", None)):
                data = open(path(source), "rb").read() if source else b"notes\n"
                info = tarfile.TarInfo(name)
                info.size = len(data)
                t.addfile(info, io.BytesIO(data))
        # A build without archives gives the archive one result, which says so.
        archives = any("!" in json.loads(line).get("path", "") for line in run("info", [archive]))
        if archives:
            run("convert", ["--release", "5.45", "--keep-others", archive, "-o", os.path.join(tmp, "out.zip")])
            run("check", ["--release", "5.45", archive])

    expected = {
        "status": {"ok", "unknown_kind", "ambiguous_kind", "kind_mismatch", "checksum_mismatch", "unreadable",
                   "unsupported_version", "cannot_convert", "lossy"} - {"ambiguous_kind"},  # no sample is ambiguous
        "action": {"convert", "copy", "skip", "keep", "none"},
        "layout": {"holds", "mismatch", "not_checked", "unknown"},
        "outcome": {"converted", "copied", "skipped", "failed", "up_to_date"},
        "errno": {None, "ENOENT"},  # missing.bin
    }
    if archives:
        expected["status"].add("unsafe_name")
    for key, values in expected.items():
        missing = values - seen[key]
        if missing:
            errors.append(f"no output line had {key} {sorted(missing)}: the runs above no longer reach them")
    for e in errors:
        print(e)
    print(f"check_json_output.py: {len(errors)} problems")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
