"""What the console's tests share: a quarantine made with `vxbak backup`,
the console started on it as a user starts it, and a plain HTTP client that
says exactly which headers it sends (Host, Origin, Cookie).

The program may be the Windows build run under Wine (use_wine): paths then go
to it and come back in Windows form (Z:\\...), and, as --data-dir is Linux
only, the quarantine is the one of a Wine prefix kept for these tests alone,
emptied before each test."""

import glob
import http.client
import json
import os
import re
import select
import shutil
import signal
import subprocess
import tempfile
import time

FIRST_LINE = re.compile(r"^vxbak console: http://([0-9.]+):(\d+)/\?token=([0-9a-f]{64})\n$")

# Under Wine: the runner of Windows programs (scripts/wine-run.sh), and the
# prefix's common application-data folder as a Linux path.
WINE = None
WINE_DATA = None


def use_wine(runner, prefix):
    """Runs the program under Wine with RUNNER, in the Wine prefix PREFIX
    (made on first use). The prefix must be these tests' own: each test
    empties its quarantine."""
    global WINE, WINE_DATA
    WINE = os.path.abspath(runner)
    os.environ["VXBAK_WINEPREFIX"] = os.path.abspath(prefix)
    found = subprocess.run(["bash", WINE, "winepath", "-u", "C:\\ProgramData"], capture_output=True, text=True,
                           timeout=300, check=True)
    WINE_DATA = found.stdout.strip().rstrip("/")


def end_wine():
    """Stops the prefix's Wine server, which the runner leaves running."""
    if WINE:
        subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=os.environ["VXBAK_WINEPREFIX"]),
                       capture_output=True, timeout=60)


def program_path(path):
    """A Linux path in the form the program takes and prints."""
    return "Z:" + path.replace("/", "\\") if WINE else path


def program_separator():
    """The folder separator of the paths the program prints."""
    return "\\" if WINE else "/"


def program_command(program, *args, data=None):
    """The command that runs the program with ARGS, on the quarantine in
    DATA (natively; under Wine the prefix's)."""
    if WINE:
        return ["bash", WINE, program, *args]
    return [program, "--data-dir", data, *args]


# A stop request a program of each kind handles, and the exit code it then
# gives. Wine ends a program on SIGTERM without running its control
# handlers; SIGINT reaches them as Ctrl+C, as on a Windows console.
def stop_signal():
    return signal.SIGINT if WINE else signal.SIGTERM


def stopped_code():
    return 130 if WINE else 143


def environment(extra=None, faked_clock=False):
    env = dict(os.environ)
    if faked_clock:
        # The clock library is preloaded before a sanitizer's runtime.
        env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))
    # The run's own settings only: nothing from the caller's environment.
    for name in ("VXBAK_ARCHIVE_PASSWORD", "VXBAK_CONNECTION_TAG", "VXBAK_COMMON_APPDATA", "VXBAK_DRIVES",
                 "VXBAK_S3_ENDPOINT", "VXBAK_S3_BUCKET"):
        env.pop(name, None)
    env["LC_ALL"] = "C.UTF-8"
    env.update(extra or {})
    return env


class Quarantine:
    """A folder with files and the quarantine the program made of them."""

    def __init__(self, program, root=None):
        self.program = program
        self.root = root or tempfile.mkdtemp(prefix="vxbak-console-")
        self.data = WINE_DATA if WINE else os.path.join(self.root, "data")
        self.folder = os.path.join(self.data, "VradQuarantine")
        # The folder as the program names it.
        self.shown_folder = "C:\\ProgramData\\VradQuarantine" if WINE else self.folder
        self.files = os.path.join(self.root, "files")
        os.makedirs(self.files, exist_ok=True)
        if WINE:
            shutil.rmtree(self.folder, True)

    def remove(self):
        shutil.rmtree(self.root, True)
        if WINE:
            shutil.rmtree(self.folder, True)

    def command(self, *args):
        return program_command(self.program, *args, data=self.data)

    def run(self, *args, check=True, prefix=(), env=None, timeout=300):
        completed = subprocess.run(list(prefix) + self.command(*args), capture_output=True,
                                   env=environment(env, bool(prefix)), timeout=timeout)
        if check and completed.returncode != 0:
            raise AssertionError(f"vxbak {' '.join(args)}: exit {completed.returncode}\n"
                                 f"{completed.stderr.decode('utf-8', 'replace')}")
        return completed

    def json(self, *args):
        return json.loads(self.run(*args, "--json").stdout)

    def make_files(self, contents, folder="files"):
        """Writes {name: bytes} under files/FOLDER; returns the paths in order."""
        paths = []
        for name, content in contents.items():
            path = os.path.join(self.files, folder, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(content)
            paths.append(path)
        return paths

    def backup(self, paths, threat="Test.Threat", level=0, prefix=()):
        """Backs the files up in one call; returns their ids in order."""
        result = self.run("backup", *map(program_path, paths), "--threat", threat, "--level", str(level), "--json",
                          prefix=prefix)
        return [item["id"] for item in json.loads(result.stdout)]

    def archive_path(self, backup_id):
        return os.path.join(self.folder, self.json("show", str(backup_id))["archive"])

    def damage(self, backup_id):
        """Overwrites the start of the content's compressed bytes (the first
        entry's data, after its local header) in the backup's archive."""
        path = self.archive_path(backup_id)
        with open(path, "r+b") as f:
            header = f.read(30)
            start = 30 + int.from_bytes(header[26:28], "little") + int.from_bytes(header[28:30], "little")
            f.seek(start + 12)
            f.write(b"\xff" * 16)


def faked_clock(offset):
    """The environment that runs a program itself under a clock moved by
    OFFSET ("+28d"): the faketime wrapper would stand between the signals
    and the program."""
    libraries = glob.glob("/usr/lib/*/faketime/libfaketimeMT.so.1")
    if not libraries:
        return None
    return {"LD_PRELOAD": libraries[0], "FAKETIME": offset}


class Answer:
    def __init__(self, status, headers, body):
        self.status, self.headers, self.body = status, headers, body

    def header(self, name):
        return self.headers.get(name.lower())

    def json(self):
        return json.loads(self.body)

    def __repr__(self):
        return f"{self.status} {self.headers}\n{self.body[:2000]!r}"


class Console:
    """`vxbak console` on a quarantine, and requests to it."""

    def __init__(self, quarantine, *args, env=None):
        self.quarantine = quarantine
        command = quarantine.command("console", *args)
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        env=environment(env, "FAKETIME" in (env or {})))
        ready, _, _ = select.select([self.process.stdout], [], [], 20)
        line = self.process.stdout.readline().decode() if ready else ""
        match = FIRST_LINE.match(line)
        if match is None:
            self.process.kill()
            raise AssertionError(f"the console's first line: {line!r}\n{self.process.stderr.read().decode()}")
        self.first_line = line
        self.address = match.group(1)
        self.port = int(match.group(2))
        self.token = match.group(3)
        self.host = f"127.0.0.1:{self.port}"
        self.origin = f"http://{self.host}"
        self.cookie = None
        self.request_token = None
        self.stderr = ""

    def stop(self, sig=None):
        """Stops the console (by default with stop_signal()); returns its exit
        code (its standard error is kept)."""
        sig = sig or stop_signal()
        if self.process.stderr.closed:
            return self.process.returncode
        if self.process.poll() is None:
            self.process.send_signal(sig)
        try:
            code = self.process.wait(20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            code = self.process.wait()
        self.stderr = self.process.stderr.read().decode("utf-8", "replace")
        self.process.stdout.close()
        self.process.stderr.close()
        return code

    def request(self, method, path, body=None, headers=None, host=None, cookie=True, origin=True,
                request_token=True):
        """One request on a connection of its own. By default it carries what
        the page sends: the Host, the session's cookie and, on POST, the
        Origin and the request token; each can be left out or replaced."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        sent = {"Host": host or self.host}
        if cookie and self.cookie:
            sent["Cookie"] = self.cookie if cookie is True else cookie
        if method == "POST":
            if origin:
                sent["Origin"] = self.origin if origin is True else origin
            if request_token and self.request_token:
                sent["X-Vxbak-Request"] = self.request_token if request_token is True else request_token
        data = None
        if body is not None:
            data = body if isinstance(body, bytes) else json.dumps(body).encode()
            sent["Content-Type"] = "application/json"
        if method in ("POST", "PUT") or data is not None:
            sent["Content-Length"] = str(len(data or b""))
        sent.update(headers or {})
        connection.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
        for name, value in sent.items():
            connection.putheader(name, value)
        connection.endheaders(data)
        response = connection.getresponse()
        answer = Answer(response.status, {k.lower(): v for k, v in response.getheaders()}, response.read())
        connection.close()
        return answer

    def sign_in(self):
        """Trades the token for the session's cookie and request token."""
        answer = self.request("GET", "/?token=" + self.token, cookie=False)
        assert answer.status == 303, answer
        self.cookie = answer.header("set-cookie").split(";")[0]
        self.request_token = self.request("GET", "/api/session").json()["request_token"]
        return answer
