#!/usr/bin/env python3
"""The console's rules and its JSON interface, through a plain HTTP client
against the real program on a quarantine made with `vxbak backup`.

    console_api_test.py --program BUILD/bin/vxbak [unittest arguments]
    console_api_test.py --program BUILD/bin/vxbak.exe --wine scripts/wine-run.sh
                        --wine-prefix DIR [unittest arguments]

With --wine the program is the Windows build, run under Wine in the prefix
DIR, which must be these tests' own: its quarantine is emptied before each
test (see console_fixture.py).
"""

import argparse
import hashlib
import json
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import console_fixture  # noqa: E402
from console_fixture import (Console, Quarantine, faked_clock, program_path, program_separator,  # noqa: E402
                             stopped_code)

PROGRAM = None
TARGET_EXISTS = "0xA00121D2"
ARCHIVE_UNREADABLE = "0xA00121D4"
INDEX_LOCKED = "0xA00D0004"


class ConsoleTest(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.quarantine = Quarantine(PROGRAM)
        self.addCleanup(self.quarantine.remove)
        self.paths = self.quarantine.make_files({
            "invoice.exe": b"invoice content\n",
            "setup.exe": b"setup content, a little longer\n",
            "copy/invoice.exe": b"invoice content\n",  # the same content: one shared archive
        })
        self.ids = self.quarantine.backup(self.paths[:2], threat="Trojan.Agent", level=3)
        self.ids += self.quarantine.backup(self.paths[2:], threat="Worm.Mail", level=1)

    def start(self, *args, env=None, sign_in=True):
        console = Console(self.quarantine, *args, env=env)
        self.addCleanup(console.stop)
        if sign_in:
            console.sign_in()
        return console

    def assertError(self, answer, status, code=None, message=None):
        self.assertEqual(answer.status, status, answer)
        error = answer.json()["error"]
        self.assertEqual(set(error), {"message", "code"})
        if code is not None:
            self.assertEqual(error["code"], code, answer)
        if message is not None:
            self.assertIn(message, error["message"])
        return error


class SecurityTest(ConsoleTest):
    def test_the_token_becomes_a_cookie_and_leaves_the_address(self):
        console = self.start(sign_in=False)
        answer = console.sign_in()
        self.assertEqual(answer.header("location"), "/")
        cookie = answer.header("set-cookie")
        self.assertRegex(cookie, rf"^vxbak_console_{console.port}=[0-9a-f]{{64}}; ")
        self.assertIn("HttpOnly", cookie)
        self.assertIn("SameSite=Strict", cookie)
        self.assertNotIn(console.token, cookie)
        page = console.request("GET", "/")
        self.assertEqual(page.status, 200, page)
        self.assertIn(b'<script src="/app.js"', page.body)
        self.assertNotIn(console.token.encode(), page.body)
        # Each visit with the token opens a session of its own.
        other = console.request("GET", "/?token=" + console.token, cookie=False)
        self.assertNotEqual(other.header("set-cookie").split(";")[0], console.cookie)

    def test_refused_requests_and_one_that_passes(self):
        console = self.start()
        victim = f"/api/backups/{self.ids[1]}/remove"
        wrong_token = "0" * 64
        cases = [
            # (what, method, path, request options, status)
            ("no cookie", "GET", "/api/backups", {"cookie": False}, 401),
            ("no cookie, the page", "GET", "/", {"cookie": False}, 401),
            ("a cookie of no session", "GET", "/api/backups",
             {"cookie": f"vxbak_console_{console.port}={wrong_token}"}, 401),
            ("a wrong start token", "GET", "/?token=" + wrong_token, {"cookie": False}, 401),
            ("the start token by POST", "POST", "/?token=" + console.token, {"cookie": False}, 401),
            ("another site's name (DNS rebinding)", "GET", "/api/backups", {"host": f"evil.example:{console.port}"},
             421),
            ("another port", "GET", "/api/backups", {"host": f"127.0.0.1:{console.port + 1}"}, 421),
            ("no port", "GET", "/api/backups", {"host": "127.0.0.1"}, 421),
            ("GET on a change", "GET", victim, {}, 403),
            ("GET on check", "GET", "/api/check", {}, 403),
            ("PUT on a change", "PUT", victim, {}, 403),
            ("no Origin", "POST", victim, {"origin": False}, 403),
            ("another Origin", "POST", victim, {"origin": "http://evil.example"}, 403),
            ("an Origin on another port", "POST", victim, {"origin": f"http://127.0.0.1:{console.port + 1}"}, 403),
            ("no request token", "POST", victim, {"request_token": False}, 403),
            ("a wrong request token", "POST", victim, {"request_token": wrong_token}, 403),
        ]
        for what, method, path, options, status in cases:
            with self.subTest(what):
                answer = console.request(method, path, **options)
                self.assertError(answer, status)
                self.assertIsNone(answer.header("set-cookie"))
                self.assertNotIn(console.token.encode(), answer.body)
        self.assertIn(self.ids[1], [b["id"] for b in self.quarantine.json("list")])

        # localhost with the port names the console too; and the change that
        # carries everything passes.
        self.assertEqual(console.request("GET", "/api/backups", host=f"localhost:{console.port}").status, 200)
        answer = console.request("POST", victim)
        self.assertEqual(answer.status, 200, answer)
        self.assertNotIn(self.ids[1], [b["id"] for b in self.quarantine.json("list")])

        # The token appears nowhere but in the first line.
        self.assertEqual(console.stop(), stopped_code())
        self.assertNotIn(console.token, console.stderr)

    def test_a_port_in_use_is_not_shared(self):
        # A second console that bound the first one's port would take some of
        # its connections: it is refused (were it not, it would serve on
        # until the timeout), and the first one serves on.
        console = self.start()
        second = self.quarantine.run("console", "--listen", f"127.0.0.1:{console.port}", check=False, timeout=60)
        self.assertEqual(second.returncode, 1, second)
        self.assertIn(b"cannot listen on 127.0.0.1:", second.stderr)
        self.assertEqual(second.stdout, b"")
        self.assertEqual(console.request("GET", "/api/backups").status, 200)

    def test_every_answer_carries_the_strict_headers(self):
        console = self.start()
        answers = [
            console.request("GET", "/"), console.request("GET", "/app.js"), console.request("GET", "/style.css"),
            console.request("GET", "/api/backups"), console.request("GET", "/api/nothing"),
            console.request("GET", "/api/backups", cookie=False), console.request("GET", "/", host="evil.example"),
            console.request("GET", f"/api/backups/{self.ids[0]}/archive"),
            console.request("POST", "/api/purge", origin=False),
        ]
        for answer in answers:
            with self.subTest(answer=answer.status):
                policy = answer.header("content-security-policy")
                self.assertIn("default-src 'self'", policy)
                self.assertIn("frame-ancestors 'none'", policy)
                self.assertNotIn("unsafe-inline", policy)
                self.assertNotIn("unsafe-eval", policy)
                self.assertEqual(answer.header("x-content-type-options"), "nosniff")
                self.assertEqual(answer.header("cache-control"), "no-store")
        self.assertTrue(answers[1].header("content-type").startswith("text/javascript"))
        # The page holds no inline script for the policy to refuse.
        self.assertNotRegex(answers[0].body.decode(), r"<script(?![^>]*\bsrc=)")

    def test_listening_elsewhere_warns_and_the_signals_stop_it(self):
        console = Console(self.quarantine, "--listen", "0.0.0.0:0")
        self.assertEqual(console.address, "0.0.0.0")
        self.assertEqual(console.stop(signal.SIGINT), 130)
        self.assertIn("warning: --listen 0.0.0.0:0 is not the loopback address", console.stderr)
        self.assertNotIn(console.token, console.stderr)
        plain = Console(self.quarantine)
        self.assertEqual(plain.stop(), stopped_code())
        self.assertNotIn("warning", plain.stderr)
        self.assertIn("vxbak console: stopped", plain.stderr)


class InterfaceTest(ConsoleTest):
    def test_backups_page_filter_sort_and_paging(self):
        console = self.start()
        answer = console.request("GET", "/api/backups")
        self.assertEqual(answer.status, 200, answer)
        self.assertEqual(answer.json(), {"total": 3, "backups": self.quarantine.json("list")})

        listed = {b["id"]: b for b in self.quarantine.json("list")}
        md5 = listed[self.ids[1]]["md5"]
        filters = [("worm", [self.ids[2]]), ("TROJAN", self.ids[:2]), ("copy" + program_separator(), [self.ids[2]]),
                   (md5[:12], [self.ids[1]]), ("setup.exe", [self.ids[1]]), ("nothing-like-it", [])]
        for text, expected in filters:
            with self.subTest(filter=text):
                page = console.request("GET", "/api/backups?filter=" + urllib.parse.quote(text)).json()
                self.assertEqual([b["id"] for b in page["backups"]], expected)
                self.assertEqual(page["total"], len(expected))

        for column in ("id", "backup_time", "threat", "level", "size", "path"):
            for descending in (False, True):
                with self.subTest(sort=column, descending=descending):
                    page = console.request("GET", "/api/backups?sort=" + ("-" if descending else "") + column).json()
                    values = [(b[column].lower() if isinstance(b[column], str) else b[column], b["id"])
                              for b in page["backups"]]
                    expected = sorted(values, reverse=descending)
                    self.assertEqual([v[0] for v in values], [v[0] for v in expected])

        page = console.request("GET", "/api/backups?sort=id&offset=1&limit=1").json()
        self.assertEqual((page["total"], [b["id"] for b in page["backups"]]), (3, [self.ids[1]]))
        self.assertEqual(console.request("GET", "/api/backups?offset=5").json(), {"total": 3, "backups": []})
        for query in ("sort=colour", "limit=0", "limit=100000", "offset=-1", "limit=ten"):
            with self.subTest(query=query):
                self.assertError(console.request("GET", "/api/backups?" + query), 400, code=None)

    def test_sort_by_size_of_many_backups(self):
        # Enough backups that their records are read on several threads.
        contents = {f"many/f{i:03}.bin": bytes([i % 251]) * ((i * 7919) % 600 + 1) for i in range(600)}
        paths = self.quarantine.make_files(contents)
        for first in range(0, len(paths), 100):  # command lines of Windows' length
            self.quarantine.backup(paths[first:first + 100], threat="Many")
        sizes = {b["id"]: b["size"] for b in self.quarantine.json("list")}
        console = self.start()
        page = console.request("GET", "/api/backups?sort=size&limit=10000").json()
        self.assertEqual(page["total"], len(sizes))
        self.assertEqual([(b["size"], b["id"]) for b in page["backups"]], sorted((sizes[i], i) for i in sizes))

    def test_one_backup_as_show_gives_it(self):
        console = self.start()
        backup_id = self.ids[0]
        answer = console.request("GET", f"/api/backups/{backup_id}")
        self.assertEqual(answer.json(), self.quarantine.json("show", str(backup_id)))
        self.assertEqual(answer.json()["shared_with"], [self.ids[2]])
        hashes = console.request("GET", f"/api/backups/{backup_id}?hashes=1").json()
        self.assertEqual(hashes["sha256"], hashlib.sha256(b"invoice content\n").hexdigest())
        self.assertEqual(hashes["sha1"], hashlib.sha1(b"invoice content\n").hexdigest())
        self.assertError(console.request("GET", "/api/backups/999"), 404, code="0x80004005",
                         message="backup 999: there is no backup with this id")
        for bad in ("abc", "0", "-1", "99999999999999999999"):
            with self.subTest(id=bad):
                self.assertError(console.request("GET", f"/api/backups/{bad}"), 400,
                                 message="ID must be a positive whole number")

    def test_restore_with_the_rules_of_the_command(self):
        console = self.start()
        backup_id = self.ids[1]
        folder = os.path.join(self.quarantine.root, "restored")
        os.makedirs(folder)
        path = f"/api/backups/{backup_id}/restore"
        shown = program_path(folder)
        answer = console.request("POST", path, {"to": shown, "as": "setup.sample", "overwrite": False})
        self.assertEqual(answer.status, 200, answer)
        target = os.path.join(folder, "setup.sample")
        self.assertEqual(answer.json(), [{"id": backup_id, "target": program_path(target), "state": "restored"}])
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"setup content, a little longer\n")

        # A file there: 409 with the command's sentence, until "overwrite".
        error = self.assertError(console.request("POST", path, {"to": shown, "as": "setup.sample"}), 409,
                                 code=TARGET_EXISTS)
        self.assertIn(program_path(target), error["message"])
        self.assertEqual(console.request("POST", path, {"to": shown, "as": "setup.sample", "overwrite": True}).status,
                         200)

        # To its old place (folder and name null), after the file went.
        os.remove(self.paths[1])
        self.assertEqual(console.request("POST", path, {"to": None, "as": None}).status, 200)
        with open(self.paths[1], "rb") as f:
            self.assertEqual(f.read(), b"setup content, a little longer\n")

        refused = [
            ({"to": shown, "as": "../escape.exe"}, 400, "--as takes a file name without folders"),
            ({"to": shown, "as": "sub/name"}, 400, "--as takes a file name without folders"),
            ({"to": shown, "as": ".."}, 400, "--as"),
            ({"to": "relative/folder"}, 400, "whole path"),
            ({"to": 5}, 400, '"to" must be a string'),
            ({"overwrite": "yes"}, 400, '"overwrite" must be true or false'),
            # A name the system would cut short at its NUL.
            ({"to": shown, "as": "cut\u0000.exe"}, 400, '"as" must not hold a NUL character'),
            ({"to": shown + "\u0000/elsewhere"}, 400, '"to" must not hold a NUL character'),
            (b"not json", 400, "JSON object"),
            ([1, 2], 400, "JSON object"),
        ]
        for body, status, message in refused:
            with self.subTest(body=body):
                self.assertError(console.request("POST", path, body), status, message=message)
        self.assertFalse(os.path.exists(os.path.join(self.quarantine.root, "escape.exe")))
        self.assertEqual(sorted(os.listdir(folder)), ["setup.sample"])
        self.assertError(console.request("POST", "/api/backups/999/restore", {"to": shown}), 404)

    def test_names_beyond_ascii(self):
        # Paths travel as UTF-8 in the JSON and as UTF-16 in the program.
        (path,) = self.quarantine.make_files({"März/Rechnung für Ärzte.exe": b"rechnung\n"})
        (backup_id,) = self.quarantine.backup([path], threat="Trojan.Ümlaut")
        console = self.start()
        page = console.request("GET", "/api/backups?filter=" + urllib.parse.quote("für Ärzte")).json()
        self.assertEqual([(b["id"], b["path"], b["threat"]) for b in page["backups"]],
                         [(backup_id, program_path(path), "Trojan.Ümlaut")])
        folder = os.path.join(self.quarantine.root, "zurück")
        os.makedirs(folder)
        answer = console.request("POST", f"/api/backups/{backup_id}/restore",
                                 {"to": program_path(folder), "as": "Größe.exe"})
        self.assertEqual(answer.status, 200, answer)
        self.assertEqual(answer.json()[0]["target"], program_path(os.path.join(folder, "Größe.exe")))
        with open(os.path.join(folder, "Größe.exe"), "rb") as f:
            self.assertEqual(f.read(), b"rechnung\n")

    def test_remove(self):
        console = self.start()
        self.assertEqual(console.request("GET", "/api/backups").json()["total"], 3)
        answer = console.request("POST", f"/api/backups/{self.ids[1]}/remove")
        self.assertEqual(answer.status, 200, answer)
        self.assertEqual([(i["id"], i["state"]) for i in answer.json()], [(self.ids[1], "removed")])
        self.assertError(console.request("POST", f"/api/backups/{self.ids[1]}/remove"), 404, code="0x80004005")
        # The list the console walked a moment ago is not shown again after its own change.
        self.assertEqual([b["id"] for b in console.request("GET", "/api/backups").json()["backups"]],
                         [self.ids[0], self.ids[2]])

    def test_list_requests_close_together_see_what_others_change(self):
        # List requests a few seconds apart read through one store whose index
        # stays open: what another program does meanwhile shows all the same,
        # and an index or a quarantine that went away is not read on.
        console = self.start()
        listed = lambda: console.request("GET", "/api/backups").json()["total"]  # noqa: E731
        self.assertEqual(listed(), 3)
        self.quarantine.backup(self.quarantine.make_files({"later.exe": b"later\n"}))
        time.sleep(2.2)  # past the reuse of the last walk
        self.assertEqual(listed(), 4, "another program's backup")
        if console_fixture.WINE:
            # Windows deletes no index that a program holds open; Wine, on
            # Linux files, lets the test delete it under the console.
            return
        os.remove(os.path.join(self.quarantine.folder, "bakdb.db"))
        time.sleep(2.2)
        self.assertEqual(listed(), 3, "a lost index is opened anew: one backup per archive, adopted")
        shutil.rmtree(self.quarantine.folder)
        time.sleep(2.2)
        self.assertEqual(listed(), 0, "the quarantine is made anew, empty, as by any new store")

    def test_archive_download(self):
        console = self.start()
        archive = self.quarantine.archive_path(self.ids[1])
        answer = console.request("GET", f"/api/backups/{self.ids[1]}/archive")
        self.assertEqual(answer.status, 200, answer)
        with open(archive, "rb") as f:
            self.assertEqual(answer.body, f.read())
        self.assertEqual(answer.header("content-disposition"),
                         f'attachment; filename="{os.path.basename(archive)}"')
        self.assertError(console.request("GET", "/api/backups/999/archive"), 404)
        self.quarantine.damage(self.ids[1])
        self.assertError(console.request("GET", f"/api/backups/{self.ids[1]}/archive"), 500, code=ARCHIVE_UNREADABLE,
                         message="is not exported")

    def test_check_and_repair(self):
        console = self.start()
        sound = console.request("POST", "/api/check", {"repair": False})
        self.assertEqual(sound.status, 200, sound)
        self.assertEqual((sound.json()["backups"], sound.json()["problems"]), (3, 0))

        self.quarantine.damage(self.ids[1])
        found = console.request("POST", "/api/check").json()
        self.assertEqual([(d["ids"], d["archive"]) for d in found["damaged_archives"]],
                         [([self.ids[1]], os.path.basename(self.quarantine.archive_path(self.ids[1])))])
        self.assertEqual(found["problems"], 1)

        # Repair removes a backup whose archive is gone.
        os.remove(self.quarantine.archive_path(self.ids[1]))
        repaired = console.request("POST", "/api/check", {"repair": True}).json()
        self.assertEqual([(m["id"], m["removed"]) for m in repaired["missing_archives"]], [(self.ids[1], True)])
        self.assertError(console.request("POST", "/api/check", {"repair": "yes"}), 400)

    def stats(self, console):
        """The console's figures, checked against `vxbak stats`; returns the
        backups per day, the oldest day first."""
        stats = console.request("GET", "/api/stats")
        self.assertEqual(stats.status, 200, stats)
        figures = stats.json()
        per_day = figures.pop("per_day")
        self.assertEqual(figures, self.quarantine.json("stats"))
        self.assertEqual(len(per_day), 30)
        return [d["backups"] for d in per_day]

    def test_stats_and_purge_of_nothing_expired(self):
        console = self.start()
        self.assertEqual(self.stats(console), [0] * 29 + [3])
        self.assertEqual(console.request("POST", "/api/purge").json(), [])

    def test_days_and_purge_of_what_expired(self):
        # The clock is moved for Linux programs only.
        if console_fixture.WINE or shutil.which("faketime") is None or faked_clock("+28d") is None:
            self.skipTest("needs faketime, and the program built for Linux")
        earlier = self.quarantine.backup(self.quarantine.make_files({"earlier.exe": b"earlier"}),
                                         prefix=["faketime", "-f", "-3d"])
        console = self.start()
        self.assertEqual(self.stats(console)[-4:], [1, 0, 0, 3])
        self.assertEqual(console.request("POST", "/api/purge").json(), [])  # nothing has expired

        # 28 days on, the backup made 3 days ago has expired (31 days), the others not.
        console.stop()
        later = self.start(env=faked_clock("+28d"))
        purged = later.request("POST", "/api/purge")
        self.assertEqual(purged.status, 200, purged)
        self.assertEqual([(i["id"], i["state"]) for i in purged.json()], [(earlier[0], "removed")])
        self.assertEqual(sorted(b["id"] for b in self.quarantine.json("list")), self.ids)

    def test_an_index_that_cannot_be_used(self):
        # A folder where the index belongs: every endpoint that reads it says
        # so, with the code, and none calls the quarantine empty.
        index = os.path.join(self.quarantine.folder, "bakdb.db")
        os.remove(index)
        os.mkdir(index)
        if b"no backups" in self.quarantine.run("list", check=False).stdout:
            self.skipTest("this vxbak.dll does not yet report an index it cannot use")
        console = self.start()
        for method, path in [("GET", "/api/backups"), ("GET", "/api/stats"), ("POST", "/api/purge"),
                             ("GET", f"/api/backups/{self.ids[0]}"), ("POST", "/api/check")]:
            with self.subTest(path=path):
                error = self.assertError(console.request(method, path), 500)
                self.assertRegex(error["code"], r"^0x[0-9A-F]{8}$")
                self.assertNotIn("no backup with this id", error["message"])

    def test_a_locked_index(self):
        # Another program holds the index for writing: a removal says so.
        if console_fixture.WINE:
            self.skipTest("Wine keeps a Windows program's file locks to itself: a Linux program's lock does not "
                          "reach it")
        holder = sqlite3.connect(os.path.join(self.quarantine.folder, "bakdb.db"), isolation_level=None)
        self.addCleanup(holder.close)
        console = self.start()
        holder.execute("begin exclusive")
        error = self.assertError(console.request("POST", f"/api/backups/{self.ids[0]}/remove"), 500, code=INDEX_LOCKED)
        self.assertIn("locked by another program", error["message"])
        holder.execute("rollback")
        self.assertEqual(console.request("POST", f"/api/backups/{self.ids[0]}/remove").status, 200)

    def test_session_fleet_and_unknown_endpoints(self):
        console = self.start()
        session = console.request("GET", "/api/session").json()
        self.assertEqual(session["fleet"], False)
        self.assertEqual(session["quarantine"], self.quarantine.shown_folder)
        self.assertError(console.request("GET", "/api/fleet"), 404, message="VXBAK_S3_ENDPOINT")
        self.assertError(console.request("POST", "/api/fleet/push"), 404)
        self.assertError(console.request("GET", "/api/fleet/push"), 403)  # a changing endpoint
        self.assertError(console.request("GET", "/api/nothing"), 404)
        self.assertError(console.request("POST", "/api/stats"), 405)
        self.assertError(console.request("GET", "/nothing.html"), 404)

        self.assertError(console.request("POST", "/api/fleet/fetch", {"archive": "x", "to": "/tmp"}), 404)


# The gateway's settings, as run_with_gateway.sh exports them (the fixture's
# environment drops the S3 ones from every other run).
GATEWAY = {name: os.environ[name] for name in
           ("VXBAK_S3_ENDPOINT", "VXBAK_S3_BUCKET", "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_REGION",
            "VXBAK_S3CMD_CONFIG") if name in os.environ}


@unittest.skipUnless("VXBAK_S3_ENDPOINT" in GATEWAY, "needs the S3 gateway (tests/fleet/run_with_gateway.sh)")
class FleetTest(ConsoleTest):
    """The fleet's endpoints against the real gateway: this machine pushes
    through the console, another one with the command line."""

    buckets = 0

    def setUp(self):
        super().setUp()
        FleetTest.buckets += 1
        self.bucket = f"console-{os.getpid()}-{FleetTest.buckets}"
        self.s3cmd("mb", f"s3://{self.bucket}")
        self.env = dict(GATEWAY, VXBAK_S3_BUCKET=self.bucket, VXBAK_HOST_ID="console-host")
        self.console = self.start(env=self.env)

    def s3cmd(self, *args):
        subprocess.run(["s3cmd", "-c", GATEWAY["VXBAK_S3CMD_CONFIG"], *args], check=True, capture_output=True,
                       timeout=120)

    def other_machine(self):
        """Another machine with the invoice's content under another threat."""
        other = Quarantine(PROGRAM)
        self.addCleanup(other.remove)
        path, = other.make_files({"mail/invoice.exe": b"invoice content\n"})
        other.backup([path], threat="Backdoor.Mail")
        other.run("push", env=dict(self.env, VXBAK_HOST_ID="other-host"))
        return other

    def fleet(self, query=""):
        answer = self.console.request("GET", "/api/fleet" + query)
        self.assertEqual(answer.status, 200, answer)
        return answer.json()["archives"]

    def push(self):
        answer = self.console.request("POST", "/api/fleet/push")
        self.assertEqual(answer.status, 200, answer)
        return answer.json()

    def archive_of(self, backup_id):
        return self.quarantine.json("show", str(backup_id))["archive"]

    def test_push_and_the_list_per_archive(self):
        self.assertEqual(self.fleet(), [])
        self.assertTrue(self.console.request("GET", "/api/session").json()["fleet"])
        totals = self.push()
        self.assertEqual((totals["pushed"], totals["already_there"], totals["failed"]), (3, 0, 0))
        self.assertEqual((totals["archives_uploaded"], totals["archives_already_stored"]), (2, 1))
        totals = self.push()
        self.assertEqual((totals["pushed"], totals["already_there"], totals["failed"]), (0, 3, 0))
        self.other_machine()

        invoice, setup = self.archive_of(self.ids[0]), self.archive_of(self.ids[1])
        archives = {item["archive"]: item for item in self.fleet()}
        self.assertEqual(set(archives), {invoice, setup})
        self.assertEqual(archives[invoice]["hosts"], ["console-host", "other-host"])
        self.assertEqual(archives[invoice]["backups"], 3)
        self.assertEqual(archives[invoice]["threats"], ["Backdoor.Mail", "Trojan.Agent", "Worm.Mail"])
        self.assertEqual((archives[setup]["hosts"], archives[setup]["backups"]), (["console-host"], 1))
        # The same figures as the manifests that `remote list --json` gives.
        manifests = json.loads(self.quarantine.run("remote", "list", "--json", env=self.env).stdout)
        times = sorted(m["backup_time"] for m in manifests if m["archive_key"] == "archives/" + invoice)
        self.assertEqual((archives[invoice]["first_backup_time"], archives[invoice]["last_backup_time"]),
                         (times[0], times[-1]))

        cases = [  # query, {archive: (hosts, backups)}
            ("?host=other-host", {invoice: (["other-host"], 1)}),
            ("?threat=worm", {invoice: (["console-host"], 1)}),
            ("?threat=TROJAN", {invoice: (["console-host"], 1), setup: (["console-host"], 1)}),
            ("?host=console-host&threat=mail", {invoice: (["console-host"], 1)}),
            ("?host=nobody", {}),
        ]
        for query, expected in cases:
            with self.subTest(query=query):
                got = {item["archive"]: (item["hosts"], item["backups"]) for item in self.fleet(query)}
                self.assertEqual(got, expected)
        self.assertError(self.console.request("GET", "/api/fleet?host=..%2Fx"), 400, message="--host")
        # A push changes the bucket: the rules of every changing endpoint.
        self.assertEqual(self.console.request("POST", "/api/fleet/push", request_token=False).status, 403)
        self.assertEqual(self.console.request("POST", "/api/fleet/push", origin="http://evil.example").status, 403)

    def test_fetch_checked_as_remote_fetch_does(self):
        self.push()
        invoice = self.archive_of(self.ids[0])
        folder = tempfile.mkdtemp(prefix="vxbak-fetched-")
        self.addCleanup(shutil.rmtree, folder, True)
        answer = self.console.request("POST", "/api/fleet/fetch", {"archive": invoice, "to": folder})
        self.assertEqual(answer.status, 200, answer)
        target = os.path.join(folder, invoice)
        self.assertEqual(answer.json(), {"archive": invoice, "path": target})
        with open(target, "rb") as fetched, open(self.quarantine.archive_path(self.ids[0]), "rb") as local:
            self.assertEqual(fetched.read(), local.read())
        self.assertEqual(os.stat(target).st_mode & 0o777, 0o600)
        self.assertError(self.console.request("POST", "/api/fleet/fetch", {"archive": invoice, "to": folder}), 409,
                         message="exists")
        answer = self.console.request("POST", "/api/fleet/fetch", {"archive": invoice, "to": folder, "overwrite": True})
        self.assertEqual(answer.status, 200, answer)

        # A damaged object under an archive's key is refused, and nothing kept.
        setup = self.archive_of(self.ids[1])
        junk = os.path.join(self.quarantine.root, "junk")
        with open(junk, "wb") as f:
            f.write(b"not an archive")
        self.s3cmd("put", junk, f"s3://{self.bucket}/archives/{setup}")
        self.assertError(self.console.request("POST", "/api/fleet/fetch", {"archive": setup, "to": folder}), 500,
                         message="refused")
        self.assertEqual(os.listdir(folder), [invoice])

        cases = [  # body, status, part of the message
            ({"archive": "0" * 40 + ".zqb", "to": folder}, 500, "has no archive"),
            ({"archive": "invoice.exe", "to": folder}, 400, "not an archive name"),
            ({"archive": invoice, "to": "fetched"}, 400, "whole path"),
            ({"archive": invoice}, 400, "whole path"),
            ({"archive": invoice, "to": os.path.join(folder, "none")}, 400, "no such folder"),
            ({"to": folder}, 400, "archive"),
            ({"archive": 7, "to": folder}, 400, "must be a string"),
            ({"archive": invoice, "to": folder, "overwrite": "yes"}, 400, "true or false"),
        ]
        for body, status, message in cases:
            with self.subTest(body=body):
                self.assertError(self.console.request("POST", "/api/fleet/fetch", body), status, message=message)
        self.assertEqual(os.listdir(folder), [invoice])
        self.assertEqual(self.console.request("GET", "/api/fleet/fetch").status, 403)
        self.assertEqual(self.console.request("POST", "/api/fleet/fetch", {"archive": invoice, "to": folder},
                                              request_token=False).status, 403)

    def test_a_bucket_that_is_not_there(self):
        console = self.start(env=dict(self.env, VXBAK_S3_BUCKET="no-such-bucket-here"))
        self.assertError(console.request("GET", "/api/fleet"), 500, message="NoSuchBucket")
        error = self.assertError(console.request("POST", "/api/fleet/push"), 500, message="NoSuchBucket")
        self.assertNotIn(GATEWAY["AWS_SECRET_ACCESS_KEY"], json.dumps(error))


class FleetStopTest(ConsoleTest):
    """A stop signal while the console fetches from a bucket that trickles:
    the console ends as on any other stop, and leaves no partial file."""

    def setUp(self):
        super().setUp()
        work = tempfile.mkdtemp(prefix="vxbak-console-s3-")
        self.addCleanup(shutil.rmtree, work, True)
        port_file = os.path.join(work, "port")
        fake = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "tests", "fleet",
                            "fake_s3.py")
        server = subprocess.Popen([sys.executable, fake, port_file])
        self.addCleanup(server.wait)
        self.addCleanup(server.kill)
        for _ in range(200):
            if os.path.exists(port_file) and open(port_file).read().strip():
                break
            time.sleep(0.05)
        port = open(port_file).read().strip()
        self.env = {"VXBAK_S3_ENDPOINT": f"http://127.0.0.1:{port}", "VXBAK_S3_BUCKET": "slow-archive",
                    "AWS_ACCESS_KEY_ID": "key", "AWS_SECRET_ACCESS_KEY": "secret", "VXBAK_HOST_ID": "h"}
        self.to = os.path.join(work, "to")
        os.makedirs(self.to)

    def test_a_stop_during_a_fetch_ends_the_console(self):
        for sig, code in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
            with self.subTest(signal=sig.name):
                console = self.start(env=self.env)
                fetch = threading.Thread(target=lambda: console.request(
                    "POST", "/api/fleet/fetch",
                    {"archive": "00112233445566778899aabbccddeeff0a0b0c0d.zqb", "to": self.to, "overwrite": False}))
                fetch.start()
                for _ in range(200):
                    if os.listdir(self.to):
                        break
                    time.sleep(0.05)
                self.assertTrue(os.listdir(self.to), "the download had not begun")
                self.assertEqual(console.stop(sig), code, console.stderr)
                fetch.join(30)
                self.assertEqual(os.listdir(self.to), [])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--wine")
    parser.add_argument("--wine-prefix")
    options, rest = parser.parse_known_args()
    PROGRAM = os.path.abspath(options.program)
    if options.wine:
        if not options.wine_prefix:
            parser.error("--wine needs --wine-prefix: a prefix of these tests' own, whose quarantine they empty")
        console_fixture.use_wine(options.wine, options.wine_prefix)
    try:
        run = unittest.main(argv=[sys.argv[0]] + rest, exit=False)
    finally:
        console_fixture.end_wine()
    sys.exit(0 if run.result.wasSuccessful() else 1)
