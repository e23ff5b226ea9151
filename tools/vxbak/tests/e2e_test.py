#!/usr/bin/env python3
"""End-to-end tests of the vxbak program: it runs as a user runs it, each test
with a quarantine of its own (--data-dir), and the tests read what it prints,
its exit code and the files it leaves.

    e2e_test.py --program BUILD/bin/vxbak [--wine scripts/wine-run.sh]
                [--build-dir BUILD] [unittest arguments, e.g. CheckTest]

With --wine the program is the Windows build, run under Wine; paths are then
given and printed in Windows form (Z:\\...), and the quarantine is the Wine
prefix's own, as --data-dir exists on Linux only.
"""

import argparse
import hashlib
import json
import os
import pty
import re
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import fcntl
import unittest
import zipfile
import zlib

PROGRAM = None
WINE = None
BUILD_DIR = None

# The module's default archive password, a documented setting.
ARCHIVE_PASSWORD = b"{3F7B2C19-D4E6-4A8B-B5C1-9E0F6D2A7B34}"
# A harmless file that anti-malware products treat as a detection.
EICAR = rb"X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*"
ARCHIVE_NAME = re.compile(r"^[0-9a-f]{40}\.zqb$")


class Result:
    def __init__(self, code, out, err):
        self.code, self.out, self.err = code, out, err

    def __repr__(self):
        return f"exit {self.code}\n--- stdout\n{self.out}\n--- stderr\n{self.err}"


def program_environment():
    env = dict(os.environ)
    # The run's own settings only: nothing from the caller's environment.
    for name in ("VXBAK_ARCHIVE_PASSWORD", "VXBAK_CONNECTION_TAG", "VXBAK_COMMON_APPDATA", "VXBAK_DRIVES"):
        env.pop(name, None)
    env["LC_ALL"] = "C.UTF-8"
    return env


def run_program(args, data_dir=None, stdin_text=None):
    command = ([WINE] if WINE else []) + [PROGRAM]
    if data_dir is not None:
        command += ["--data-dir", data_dir]
    completed = subprocess.run(command + list(args), input=(stdin_text or "").encode(), capture_output=True,
                               env=program_environment(), timeout=300)
    return Result(completed.returncode, completed.stdout.decode("utf-8", "replace"),
                  completed.stderr.decode("utf-8", "replace"))


def program_path(path):
    """A host path in the form the program takes and prints."""
    if WINE:
        return "Z:" + path.replace("/", "\\")
    return path


class CliTest(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="vxbak-e2e-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.data = os.path.join(self.root, "data")
        self.quarantine = os.path.join(self.data, "VradQuarantine")
        self.files = os.path.join(self.root, "files")
        os.makedirs(self.files)

    def vxbak(self, *args, stdin_text=None):
        return run_program(args, data_dir=None if WINE else self.data, stdin_text=stdin_text)

    def ok(self, *args, **kwargs):
        result = self.vxbak(*args, **kwargs)
        self.assertEqual(result.code, 0, result)
        return result

    def fails(self, code, *args, message=None, hex_code=None, **kwargs):
        result = self.vxbak(*args, **kwargs)
        self.assertEqual(result.code, code, result)
        if message is not None:
            self.assertIn(message, result.err, result)
        if hex_code is not None:
            self.assertIn(f"({hex_code})", result.err, result)
        return result

    def make_file(self, name, content=b"sample content\n", folder=None):
        path = os.path.join(folder or self.files, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)
        return path

    def backup(self, *paths, threat="Test.Threat", level=None):
        args = ["backup", *[program_path(p) for p in paths], "--threat", threat]
        if level is not None:
            args += ["--level", str(level)]
        result = self.ok(*args)
        ids = {}
        for line in result.out.splitlines():
            number, shown = line.split("\t", 1)
            ids[shown] = int(number)
        self.assertEqual(sorted(ids), sorted(program_path(p) for p in paths), result)
        return [ids[program_path(p)] for p in paths]

    def list_json(self):
        return json.loads(self.ok("list", "--json").out)

    def show_json(self, backup_id):
        return json.loads(self.ok("show", str(backup_id), "--json").out)

    def archives(self):
        return sorted(n for n in os.listdir(self.quarantine) if ARCHIVE_NAME.match(n))


class UsageTest(CliTest):
    """Parsing, help and the exit code 2 for every kind of usage error."""

    COMMANDS = ["backup", "list", "show", "restore", "remove", "clear", "purge", "export", "check", "zip", "unzip"]

    def test_help_for_the_program_and_each_command_has_an_example(self):
        result = self.ok("--help")
        for command in self.COMMANDS:
            self.assertIn(command, result.out)
            sub = self.ok(command, "--help")
            self.assertIn("Example", sub.out, command)
            self.assertIn("vxbak " + command, sub.out, command)

    def test_version(self):
        self.assertRegex(self.ok("--version").out, r"^vxbak \d+\.\d+\.\d+")

    def test_usage_errors_exit_2_with_a_message(self):
        cases = [
            ([], "subcommand is required"),
            (["frobnicate"], "frobnicate"),
            (["list", "--no-such-option"], "--no-such-option"),
            (["backup", "x.exe"], "--threat"),
            (["backup", "x.exe", "--threat", "T", "--md5", "00" * 16], "--crc32"),
            (["backup", "x.exe", "--threat", "T", "--md5", "zz", "--crc32", "00000000"], "hexadecimal"),
            (["backup", "a", "b", "--threat", "T", "--md5", "00" * 16, "--crc32", "00000000"], "exactly one FILE"),
            (["--threads", "0", "list"], "--threads"),
            (["show", "twelve"], "twelve"),
            (["show", "0"], "ID"),
            (["restore", "1", "--as", "sub/name"], "--as"),
            (["zip", "only-archive.zip"], "FILE"),
        ]
        for args, fragment in cases:
            with self.subTest(args=args):
                result = self.vxbak(*args)
                self.assertEqual(result.code, 2, result)
                self.assertIn(fragment, result.err, result)
                self.assertIn("--help", result.err, result)

    def test_global_options_may_follow_the_command(self):
        if WINE:
            self.skipTest("--data-dir exists on Linux only")
        result = run_program(["check", "--data-dir", self.data, "--json"])
        self.assertEqual(result.code, 0, result)
        self.assertEqual(json.loads(result.out)["quarantine"], self.quarantine)


class ArchiveToolsTest(CliTest):
    """zip and unzip: the module's archive writer and reader on their own."""

    def names(self):
        return ["plain.txt", "with space.txt", "Ünïcödé ファイル.bin", "UPPER.EXE"]

    def make_samples(self):
        return [self.make_file(name, (name * 1000).encode()) for name in self.names()]

    def test_round_trip_with_password_and_interop(self):
        sources = self.make_samples()
        archive = os.path.join(self.root, "out dir", "sämples.zip")
        os.makedirs(os.path.dirname(archive))
        result = self.ok("zip", program_path(archive), *[program_path(s) for s in sources], "--password", "s3cret")
        self.assertIn("4 files", result.out)
        self.assertNotIn("s3cret", result.out + result.err)
        # Other tools read it under the password. Names are UTF-8 without the
        # language-encoding flag, so Python decodes them as code page 437.
        with zipfile.ZipFile(archive) as z:
            items = {i.filename.encode("cp437").decode("utf-8"): i for i in z.infolist()}
            self.assertEqual(sorted(items), sorted(self.names()))
            for source in sources:
                with open(source, "rb") as f:
                    self.assertEqual(z.read(items[os.path.basename(source)], pwd=b"s3cret"), f.read())
        # No temporary file is left beside the archive.
        self.assertEqual(os.listdir(os.path.dirname(archive)), ["sämples.zip"])

        # The password may come from a file, out of the process list.
        password_file = self.make_file("password.txt", b"s3cret\n", folder=self.root)
        target = os.path.join(self.root, "extracted")
        result = self.ok("unzip", program_path(archive), "--to", program_path(target), "--password-file",
                         program_path(password_file))
        self.assertIn("extracted 4 files", result.out)
        for source in sources:
            with open(source, "rb") as a, open(os.path.join(target, os.path.basename(source)), "rb") as b:
                self.assertEqual(a.read(), b.read())

    def test_unzip_reads_archives_other_tools_wrote(self):
        archive = os.path.join(self.root, "other.zip")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("sub/inner.txt", b"inner" * 100)
            z.writestr("top.txt", b"top")
        target = os.path.join(self.root, "x")
        self.ok("unzip", program_path(archive), "--to", program_path(target))
        with open(os.path.join(target, "sub", "inner.txt"), "rb") as f:
            self.assertEqual(f.read(), b"inner" * 100)

    def test_unzip_failures(self):
        sources = self.make_samples()[:2]
        archive = os.path.join(self.root, "a.zip")
        self.ok("zip", program_path(archive), *[program_path(s) for s in sources], "--password", "right")
        target = os.path.join(self.root, "t")

        # A wrong password extracts nothing and leaves no half-written file.
        self.fails(1, "unzip", program_path(archive), "--to", program_path(target), "--password-file", "-",
                   stdin_text="wrong\n", message="wrong password", hex_code="0x80004005")
        self.assertEqual(os.listdir(target) if os.path.isdir(target) else [], [])

        self.ok("unzip", program_path(archive), "--to", program_path(target), "--password", "right")
        with open(os.path.join(target, "plain.txt"), "wb") as f:
            f.write(b"mine")
        # Existing files stay unless --overwrite.
        self.fails(1, "unzip", program_path(archive), "--to", program_path(target), "--password", "right",
                   message="--overwrite", hex_code="0x80070050")
        with open(os.path.join(target, "plain.txt"), "rb") as f:
            self.assertEqual(f.read(), b"mine")
        self.ok("unzip", program_path(archive), "--to", program_path(target), "--password", "right", "--overwrite")
        with open(os.path.join(target, "plain.txt"), "rb") as f:
            self.assertEqual(f.read(), ("plain.txt" * 1000).encode())

        not_archive = self.make_file("not-a.zip", b"this is no archive" * 50)
        self.fails(1, "unzip", program_path(not_archive), message="cannot be opened as an archive",
                   hex_code="0x80004005")

    def test_zip_goes_on_after_a_missing_file(self):
        good = self.make_file("good.txt")
        archive = os.path.join(self.root, "b.zip")
        result = self.fails(1, "zip", program_path(archive), program_path(os.path.join(self.files, "missing.txt")),
                            program_path(good), message="no such file", hex_code="0x80070002")
        self.assertIn("1 file", result.out)
        with zipfile.ZipFile(archive) as z:
            self.assertEqual(z.namelist(), ["good.txt"])
        # Nothing at all to add: no archive.
        empty = os.path.join(self.root, "c.zip")
        self.fails(1, "zip", program_path(empty), program_path(self.files), message="is a folder")
        self.assertFalse(os.path.exists(empty))


class BackupListShowTest(CliTest):
    """backup, list and show: ids, JSON, paths in the host's form."""

    def test_backup_list_show(self):
        paths = [self.make_file("plain.exe", b"one"), self.make_file("with space/Ünï ファイル.exe", b"two"),
                 self.make_file("UPPER/CASE.EXE", b"three")]
        ids = self.backup(*paths, threat="Trojan.Test", level=7)
        self.assertEqual(len(set(ids)), 3)

        listed = {item["id"]: item for item in self.list_json()}
        self.assertEqual(sorted(listed), sorted(ids))
        for backup_id, path in zip(ids, paths):
            item = listed[backup_id]
            self.assertEqual(item["path"], program_path(path))
            self.assertEqual(item["threat"], "Trojan.Test")
            self.assertEqual(item["level"], 7)
            self.assertEqual(item["size"], os.path.getsize(path))
            self.assertRegex(item["backup_time"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
            with open(path, "rb") as f:
                content = f.read()
            self.assertEqual(item["md5"], hashlib.md5(content).hexdigest())
            self.assertEqual(item["crc32"], "%08x" % zlib.crc32(content))
            self.assertEqual(sorted(item), ["backup_time", "crc32", "id", "level", "md5", "path", "size", "threat"])

        table = self.ok("list").out
        self.assertRegex(table.splitlines()[0], r"^\s*ID\s+BACKED UP\s+THREAT\s+LEVEL\s+SIZE\s+PATH$")
        for path in paths:
            self.assertIn(program_path(path), table)

        # The upper-case file is found again through its canonical (lower-cased) path.
        shown = self.show_json(ids[2])
        self.assertEqual(shown["path"], program_path(paths[2]))
        self.assertEqual(shown["original_path"].lower(), program_path(paths[2]).lower())
        self.assertEqual(shown["file"].lower(), "case.exe")
        self.assertEqual(shown["size"], 5)
        self.assertFalse(shown["digests_from_caller"])
        self.assertRegex(shown["archive"], ARCHIVE_NAME)
        self.assertGreater(shown["archive_size"], 0)
        self.assertIn("modified", shown)
        text = self.ok("show", str(ids[1])).out
        self.assertIn(program_path(paths[1]), text)
        self.assertIn("Trojan.Test", text)

    def test_batch_goes_on_after_failures(self):
        good = self.make_file("good.exe")
        missing = os.path.join(self.files, "missing.exe")
        result = self.fails(1, "backup", program_path(missing), program_path(self.files), program_path(good),
                            "--threat", "T", message="no such file", hex_code="0x80070002")
        self.assertIn("is a folder", result.err)
        self.assertRegex(result.out, r"^\d+\t" + re.escape(program_path(good)) + r"\n$")
        self.assertEqual([item["path"] for item in self.list_json()], [program_path(good)])

    def test_file_over_100_mib_is_refused(self):
        big = os.path.join(self.files, "big.bin")
        with open(big, "wb") as f:
            f.truncate(104857601)
        self.fails(1, "backup", program_path(big), "--threat", "T", message="larger than 100 MiB",
                   hex_code="0xA0010060")
        self.assertEqual(self.list_json(), [])

    def test_given_digests_name_the_archive(self):
        content = b"given content"
        path = self.make_file("given.exe", content)
        md5, crc = hashlib.md5(content).hexdigest(), "%08x" % zlib.crc32(content)
        result = self.ok("backup", program_path(path), "--threat", "T", "--md5", md5.upper(), "--crc32", crc,
                         "--json")
        backup_id = json.loads(result.out)[0]["id"]
        shown = self.show_json(backup_id)
        self.assertTrue(shown["digests_from_caller"])
        self.assertEqual(shown["archive"], md5 + crc + ".zqb")

    def test_given_digests_of_other_content_store_nothing(self):
        path = self.make_file("given.exe", b"given content")
        self.fails(1, "backup", program_path(path), "--threat", "T", "--md5", "00112233445566778899aabbccddeeff",
                   "--crc32", "0a0b0c0d", hex_code="0xA00121B6")
        self.assertEqual(self.list_json(), [])
        self.assertEqual(self.archives(), [])

    def test_show_unknown_id(self):
        self.fails(1, "show", "4711", message="no backup with this id", hex_code="0x80004005")


class RestoreTest(CliTest):
    def test_restore_elsewhere_then_overwrite_and_rename(self):
        source = self.make_file("Dir With Space/Mälware.EXE", EICAR)
        (backup_id,) = self.backup(source)
        target = os.path.join(self.root, "restored here")
        result = self.ok("restore", str(backup_id), "--to", program_path(target))
        restored = os.path.join(target, "Mälware.EXE")
        self.assertIn(program_path(restored), result.out)
        with open(restored, "rb") as f:
            self.assertEqual(f.read(), EICAR)

        self.fails(1, "restore", str(backup_id), "--to", program_path(target), message="--overwrite",
                   hex_code="0xA00121D2")
        self.ok("restore", str(backup_id), "--to", program_path(target), "--overwrite")
        self.ok("restore", str(backup_id), "--to", program_path(target), "--as", "renamed.bin")
        with open(os.path.join(target, "renamed.bin"), "rb") as f:
            self.assertEqual(f.read(), EICAR)

    def test_restore_to_the_old_place(self):
        source = self.make_file("UPPER/Case.EXE", b"content")
        (backup_id,) = self.backup(source)
        os.remove(source)
        self.ok("restore", str(backup_id))
        with open(source, "rb") as f:
            self.assertEqual(f.read(), b"content")

    def test_restore_failures(self):
        self.fails(1, "restore", "4711", message="no backup with this id", hex_code="0xA00121D3")
        source = self.make_file("x.exe")
        (backup_id,) = self.backup(source)
        for name in self.archives():
            os.remove(os.path.join(self.quarantine, name))
        self.fails(1, "restore", str(backup_id), "--to", program_path(self.root), hex_code="0xA00121D3")


class RemovalTest(CliTest):
    def test_remove(self):
        ids = self.backup(self.make_file("a.exe", b"a"), self.make_file("b.exe", b"b"), self.make_file("c.exe", b"c"))
        result = self.ok("remove", str(ids[0]))
        self.assertEqual(result.out, f"removed backup {ids[0]}\n")
        # A batch goes on after an unknown id and exits 1.
        result = self.fails(1, "remove", str(ids[0]), str(ids[1]), message="no backup with this id",
                            hex_code="0x80004005")
        self.assertIn(f"removed backup {ids[1]}", result.out)
        self.assertEqual([item["id"] for item in self.list_json()], [ids[2]])
        self.assertEqual(len(self.archives()), 1)

    def test_remove_after_the_archive_went(self):
        (backup_id,) = self.backup(self.make_file("a.exe"))
        for name in self.archives():
            os.remove(os.path.join(self.quarantine, name))
        self.assertIn("already gone", self.ok("remove", str(backup_id)).out)

    def test_clear_and_purge(self):
        self.backup(self.make_file("a.exe", b"a"), self.make_file("b.exe", b"b"))
        # Recent backups stay.
        self.assertIn("removed 0 backups", self.ok("purge").out)
        self.assertEqual(len(self.list_json()), 2)
        # Standard input is no terminal here: no question is asked.
        self.assertIn("removed 2 backups", self.ok("clear").out)
        self.assertEqual(self.list_json(), [])
        self.assertEqual(self.archives(), [])
        self.assertIn("no backups", self.ok("clear", "--yes").out)


class ExportTest(CliTest):
    def test_export(self):
        source = self.make_file("sample.exe", EICAR)
        (backup_id,) = self.backup(source)
        target = os.path.join(self.root, "out", "exported.zqb")
        os.makedirs(os.path.dirname(target))
        self.ok("export", str(backup_id), program_path(target))
        with zipfile.ZipFile(target) as z:
            self.assertEqual(z.read("pack.ovzip", pwd=ARCHIVE_PASSWORD), EICAR)
            self.assertIn(b"Test.Threat", z.read("pack.info.ovzip", pwd=ARCHIVE_PASSWORD))

        self.fails(1, "export", str(backup_id), program_path(target), message="--overwrite", hex_code="0x80070050")
        self.ok("export", str(backup_id), program_path(target), "--overwrite")
        # Into a folder the archive keeps its name; nothing else is left there.
        folder = os.path.join(self.root, "folder")
        os.makedirs(folder)
        self.ok("export", str(backup_id), program_path(folder))
        self.assertEqual(os.listdir(folder), self.archives())
        self.fails(1, "export", "4711", program_path(folder), message="no backup with this id")


class CheckTest(CliTest):
    def test_healthy_quarantine(self):
        self.backup(self.make_file("a.exe", b"a" * 100000), self.make_file("b.exe", b"b"))
        result = self.ok("check")
        self.assertIn("No problems found.", result.out)
        report = json.loads(self.ok("check", "--json").out)
        self.assertEqual((report["backups"], report["archives"], report["problems"]), (2, 2, 0))

    def test_damaged_orphan_missing_and_leftover(self):
        contents = [os.urandom(200000), b"second", b"third", b"fourth"]
        paths = [self.make_file(f"f{i}.exe", c) for i, c in enumerate(contents)]
        ids = self.backup(*paths)
        names = {i: self.show_json(i)["archive"] for i in ids}

        # Damage the first archive's content in the middle, where the file's data lie.
        damaged = os.path.join(self.quarantine, names[ids[0]])
        with open(damaged, "r+b") as f:
            f.seek(os.path.getsize(damaged) // 2)
            f.write(b"\xff" * 64)
        # An archive no row names.
        orphan = "ab" * 20 + ".zqb"
        shutil.copy(os.path.join(self.quarantine, names[ids[1]]), os.path.join(self.quarantine, orphan))
        # Rows whose archive is gone, one of them the last row of the index.
        for backup_id in ids[2:]:
            os.remove(os.path.join(self.quarantine, names[backup_id]))
        with open(os.path.join(self.quarantine, "bakdb.db.1234.tmp"), "wb"):
            pass
        with open(os.path.join(self.quarantine, "leftover.tmp"), "wb"):
            pass

        result = self.fails(1, "check")
        self.assertIn("damaged archive:  " + names[ids[0]], result.out)
        self.assertIn("orphan archive:   " + orphan, result.out)
        self.assertIn("leftover file:    leftover.tmp", result.out)
        self.assertIn("5 problems found.", result.out)

        report = json.loads(self.fails(1, "check", "--json").out)
        self.assertEqual([d["archive"] for d in report["damaged_archives"]], [names[ids[0]]])
        self.assertEqual(report["damaged_archives"][0]["ids"], [ids[0]])
        self.assertEqual(report["orphan_archives"], [orphan])
        self.assertEqual([(m["id"], m["path"], m["removed"]) for m in report["missing_archives"]],
                         [(i, program_path(p), False) for i, p in zip(ids[2:], paths[2:])])
        self.assertEqual(report["leftover_files"], ["leftover.tmp"])
        self.assertEqual(report["problems"], 5)

        # --repair removes the two rows and nothing else.
        before = sorted(os.listdir(self.quarantine))
        report = json.loads(self.fails(1, "check", "--repair", "--json").out)
        self.assertEqual([m["removed"] for m in report["missing_archives"]], [True, True])
        self.assertEqual(report["problems"], 3)
        self.assertEqual(sorted(os.listdir(self.quarantine)), before)
        report = json.loads(self.fails(1, "check", "--json").out)
        self.assertEqual(report["missing_archives"], [])
        self.assertEqual(len(report["damaged_archives"]), 1)

    def test_content_that_does_not_match_its_crc(self):
        # An archive whose bytes are another content's than its name says.
        first = self.make_file("first.exe", b"the first content")
        second = self.make_file("second.exe", b"the second content")
        first_id, second_id = self.backup(first, second)
        shutil.copyfile(os.path.join(self.quarantine, self.show_json(second_id)["archive"]),
                        os.path.join(self.quarantine, self.show_json(first_id)["archive"]))
        report = json.loads(self.fails(1, "check", "--json").out)
        self.assertIn("does not match its CRC-32", report["damaged_archives"][0]["reason"])


def run_on_terminal(args, columns=60, stdin_text=None):
    """Runs the program with a terminal of `columns` as its standard streams;
    returns its exit code and everything it wrote."""
    pid, fd = pty.fork()
    if pid == 0:
        os.execvpe(PROGRAM, [PROGRAM] + args, program_environment())
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    output = b""
    sent = False
    while True:
        ready, _, _ = select.select([fd], [], [], 30)
        if not ready:
            break
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            break
        if not chunk:
            break
        output += chunk
        if stdin_text is not None and not sent and b"[y/N]" in output:
            os.write(fd, stdin_text.encode())
            sent = True
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status), output.decode("utf-8", "replace")


class TerminalTest(CliTest):
    def setUp(self):
        if WINE:
            self.skipTest("terminals are tested on Linux")
        super().setUp()

    def test_progress_bar_only_on_a_terminal(self):
        big = self.make_file("big.bin", os.urandom(4 << 20))
        archive = os.path.join(self.root, "big.zip")
        code, output = run_on_terminal(["zip", archive, big])
        self.assertEqual(code, 0, output)
        self.assertRegex(output, r"\r\[#+ *\] +\d+%")
        result = self.ok("zip", archive, big)
        self.assertNotIn("\r", result.err + result.out)
        self.assertEqual(result.err, "")

    def test_table_fits_the_terminal(self):
        deep = self.make_file("a/very/long/folder/name/that/does/not/fit/in/sixty/columns/sample.exe")
        self.backup(deep, threat="Some.Rather.Long.Threat.Name.That.Is.Long")
        code, output = run_on_terminal(["--data-dir", self.data, "list"], columns=60)
        self.assertEqual(code, 0, output)
        lines = [line for line in output.replace("\r", "").split("\n") if line]
        self.assertEqual(len(lines), 2, output)
        for line in lines:
            self.assertLessEqual(len(line), 60, line)
        self.assertTrue(lines[1].endswith("sample.exe"), lines[1])

    def test_clear_asks_on_a_terminal(self):
        self.backup(self.make_file("a.exe"))
        code, output = run_on_terminal(["--data-dir", self.data, "clear"], stdin_text="n\n")
        self.assertEqual(code, 1, output)
        self.assertIn("Remove the 1 backup", output)
        self.assertEqual(len(self.list_json()), 1)
        code, output = run_on_terminal(["--data-dir", self.data, "clear"], stdin_text="y\n")
        self.assertEqual(code, 0, output)
        self.assertEqual(self.list_json(), [])


class InstallTest(CliTest):
    def setUp(self):
        if WINE:
            self.skipTest("installation is tested on Linux")
        super().setUp()

    def test_installed_program_finds_its_modules(self):
        if BUILD_DIR is None:
            self.skipTest("no --build-dir given")
        prefix = os.path.join(self.root, "prefix")
        subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", prefix], check=True, capture_output=True)
        installed = os.path.join(prefix, "bin", "vxbak")
        for name in ("vxbak", "vxbak.dll", "vxdb.dll"):
            self.assertTrue(os.path.isfile(os.path.join(prefix, "bin", name)), name)
        sample = self.make_file("s.txt", b"installed")
        archive = os.path.join(self.root, "s.zip")
        completed = subprocess.run([installed, "zip", archive, sample], capture_output=True,
                                   env=program_environment())
        self.assertEqual(completed.returncode, 0, completed)
        with zipfile.ZipFile(archive) as z:
            self.assertEqual(z.read("s.txt"), b"installed")
        completed = subprocess.run([installed, "--data-dir", self.data, "list", "--json"], capture_output=True,
                                   env=program_environment())
        self.assertEqual(completed.returncode, 0, completed)
        self.assertEqual(json.loads(completed.stdout), [])


class WindowsMainPathTest(CliTest):
    """backup, list, restore and remove as the Windows build does them. Under
    Wine the quarantine is the prefix's own: the test removes what it made."""

    def test_main_path(self):
        source = self.make_file("Wïn Sample.EXE", EICAR)
        (backup_id,) = self.backup(source, threat="EICAR-Test-File")
        self.addCleanup(self.vxbak, "remove", str(backup_id))
        listed = {item["id"]: item for item in self.list_json()}
        self.assertEqual(listed[backup_id]["path"], program_path(source))
        self.assertEqual(listed[backup_id]["threat"], "EICAR-Test-File")
        target = os.path.join(self.root, "restored")
        self.ok("restore", str(backup_id), "--to", program_path(target))
        with open(os.path.join(target, "Wïn Sample.EXE"), "rb") as f:
            self.assertEqual(f.read(), EICAR)
        self.assertIn(f"removed backup {backup_id}", self.ok("remove", str(backup_id)).out)
        self.assertNotIn(backup_id, [item["id"] for item in self.list_json()])


def main():
    global PROGRAM, WINE, BUILD_DIR
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--program", required=True)
    parser.add_argument("--wine")
    parser.add_argument("--build-dir")
    options, rest = parser.parse_known_args()
    PROGRAM, WINE, BUILD_DIR = os.path.abspath(options.program), options.wine, options.build_dir
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
