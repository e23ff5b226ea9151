#!/usr/bin/env python3
"""Power cuts on a file system that forgets what was not synchronised.

  powercut_test.py --fs POWERCUTFS --self-test      the file system forgets, and keeps, what it should
  powercut_test.py --fs POWERCUTFS --vxbak VXBAK [--scenario KEY]...
                                                    the vxbak program through power cuts
  powercut_test.py --no-fs                          reports that the file system was not built (skips)

The program test builds a starting quarantine on powercutfs (two backups, and
an existing file to restore over), then, for each scenario (a backup, two
backups in one run, the first backup into an empty data folder, a restore over
that file, a remove), runs the command once to count its steps (requests that
change or synchronise something), and again with the power cut after step N
for every N. After each cut it mounts the durable state again and checks:
  - the index opens (`list` succeeds), and `check` finds no backup whose
    archive is missing or damaged;
  - every listed backup restores byte for byte;
  - every command that reported success is kept: its backup is listed, its
    removed backup is not, its restored file has the new content;
  - the file restored over holds the old or the new content, never another.
Each cut is tried twice: dropping every unsynchronised change, and keeping
the names while dropping unsynchronised data (a file system that commits its
metadata ahead of the data).

Every step is a cut point (20 to 80 per command, a few seconds per command);
VXBAK_POWERCUT_POINTS=N spreads N points over each command instead. Exits 77
where FUSE cannot be used.
"""
import argparse
import concurrent.futures
import ctypes
import errno
import fcntl
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77


def skip(reason):
    print(f"SKIPPED: {reason}")
    sys.exit(SKIP)


class Mount:
    """One mount of powercutfs over an image; its end is a power cut."""

    def __init__(self, fs, image, point, cut_after=None, keep_names=False, sync_at_unmount=False):
        self.point = point
        self.stats_path = image + ".stats"
        os.makedirs(point, exist_ok=True)
        command = [fs, image, point, "--stats", self.stats_path]
        if cut_after is not None:
            command += ["--cut-after", str(cut_after)]
        if keep_names:
            command.append("--keep-names")
        if sync_at_unmount:
            command.append("--sync-at-unmount")
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        ready, _, _ = select.select([self.process.stdout], [], [], 20)
        line = self.process.stdout.readline() if ready else b""
        if line.strip() != b"mounted":
            self.process.kill()
            _, err = self.process.communicate()
            raise MountError(f"powercutfs did not mount on {point}: {err.decode(errors='replace').strip()}")

    def cut_now(self):
        self.process.send_signal(signal.SIGUSR1)

    def unmount(self):
        """Ends the mount (a cut) and answers the daemon's figures."""
        for attempt in range(50):
            done = subprocess.run(["fusermount3", "-u", self.point], capture_output=True)
            if done.returncode == 0:
                break
            time.sleep(0.1)
        else:
            subprocess.run(["fusermount3", "-u", "-z", self.point], capture_output=True)
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        err = self.process.stderr.read().decode(errors="replace")
        if self.process.returncode != 0:
            raise MountError(f"powercutfs ended with {self.process.returncode}: {err.strip()}")
        stats = {}
        with open(self.stats_path) as lines:
            for line in lines:
                key, value = line.split()
                stats[key] = int(value)
        return stats


class MountError(Exception):
    pass


def check_fuse_usable(fs, work):
    if not os.path.exists("/dev/fuse"):
        skip("no /dev/fuse on this machine")
    if shutil.which("fusermount3") is None:
        skip("fusermount3 is not installed (Debian package fuse3)")
    try:
        probe = Mount(fs, os.path.join(work, "probe.img"), os.path.join(work, "probe"))
    except MountError as failure:
        skip(f"FUSE cannot mount here: {failure}")
    probe.unmount()  # a file system that fails after mounting is a failure, not a skip


# --- the file system's own test --------------------------------------------

def write_file(path, data, sync=False):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    try:
        os.write(fd, data)
        if sync:
            os.fsync(fd)
    finally:
        os.close(fd)


def sync_folder(path):
    fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def read_or_none(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def rename_noreplace(source, target):
    libc = ctypes.CDLL(None, use_errno=True)
    at_fdcwd, noreplace = -100, 1
    if libc.renameat2(at_fdcwd, source.encode(), at_fdcwd, target.encode(), noreplace) != 0:
        return ctypes.get_errno()
    return 0


def self_test(fs, work):
    """Each phase changes the tree in one mount; the next mount must show
    exactly what was synchronised."""
    image = os.path.join(work, "self.img")
    point = os.path.join(work, "mnt")
    failures = []

    def expect(what, actual, wanted):
        status = "ok" if actual == wanted else "FAIL"
        print(f"  {status}: {what}: {actual!r}" + ("" if actual == wanted else f", expected {wanted!r}"))
        if actual != wanted:
            failures.append(what)

    def phase(title, change, check, **options):
        print(title)
        mount = Mount(fs, image, point, **options)
        try:
            change(point)
        finally:
            stats = mount.unmount()
        mount = Mount(fs, image, point)
        try:
            check(point, stats)
        finally:
            mount.unmount()

    def p(*names):
        return os.path.join(point, *names)

    def unsynced_is_forgotten(m):
        write_file(p("kept"), b"kept", sync=True)
        sync_folder(m)
        write_file(p("unsynced"), b"lost")           # neither file nor folder synced
        write_file(p("data-only"), b"lost", sync=True)  # its name never synced

    def check_forgotten(m, _):
        expect("a file synced with its folder", read_or_none(p("kept")), b"kept")
        expect("a file never synced", read_or_none(p("unsynced")), None)
        expect("a synced file whose folder was not synced", read_or_none(p("data-only")), None)

    phase("A file and its name are kept only when synchronised", unsynced_is_forgotten, check_forgotten)

    def name_without_data(m):
        write_file(p("name-only"), b"lost")
        sync_folder(m)
        with open(p("kept"), "r+b") as f:
            f.write(b"KEPT and more")                  # not synced: the old bytes stay

    def check_name_without_data(m, _):
        expect("a name synced, its data not: an empty file", read_or_none(p("name-only")), b"")
        expect("an overwrite not synced", read_or_none(p("kept")), b"kept")

    phase("A synced name keeps a file, not its unsynced data", name_without_data, check_name_without_data)

    def namespace_unsynced(m):
        os.rename(p("kept"), p("renamed"))
        os.unlink(p("name-only"))
        os.mkdir(p("sub"))

    def check_namespace_unsynced(m, _):
        expect("a rename whose folder was not synced: the old name", read_or_none(p("kept")), b"kept")
        expect("... and not the new one", read_or_none(p("renamed")), None)
        expect("an unlink not synced", read_or_none(p("name-only")), b"")
        expect("a folder made, its parent not synced", os.path.isdir(p("sub")), False)

    phase("Renames, unlinks and new folders are kept only when the folder is synced", namespace_unsynced,
          check_namespace_unsynced)

    def namespace_synced(m):
        os.rename(p("kept"), p("renamed"))
        os.unlink(p("name-only"))
        os.mkdir(p("sub"))
        write_file(p("sub", "inner"), b"inner", sync=True)  # the sub-folder itself is not synced
        sync_folder(m)

    def check_namespace_synced(m, _):
        expect("a rename with its folder synced", (read_or_none(p("kept")), read_or_none(p("renamed"))),
               (None, b"kept"))
        expect("an unlink with its folder synced", read_or_none(p("name-only")), None)
        expect("a folder synced in its parent, not itself: empty", os.listdir(p("sub")), [])

    phase("... and are kept when it is", namespace_synced, check_namespace_synced)

    def attributes(m):
        write_file(p("mode"), b"12345678", sync=True)
        sync_folder(m)
        fd = os.open(p("mode"), os.O_RDWR)
        os.ftruncate(fd, 4)
        os.chmod(p("mode"), 0o600)
        os.utime(p("mode"), (1_000_000_000, 1_000_000_000))
        os.fsync(fd)
        os.close(fd)
        os.chmod(p("renamed"), 0o640)                 # not synced

    def check_attributes(m, _):
        st = os.stat(p("mode"))
        expect("attributes and size after the file's fsync",
               (st.st_mode & 0o777, int(st.st_mtime), read_or_none(p("mode"))), (0o600, 1_000_000_000, b"1234"))
        expect("a mode change not synced", os.stat(p("renamed")).st_mode & 0o777, 0o644)

    phase("fsync of a file keeps its attributes", attributes, check_attributes)

    def calls(m):
        results = {}
        try:
            os.open(p("renamed"), os.O_WRONLY | os.O_CREAT | os.O_EXCL)
            results["O_EXCL"] = "created"
        except FileExistsError:
            results["O_EXCL"] = "EEXIST"
        write_file(p("new"), b"new", sync=True)
        results["RENAME_NOREPLACE over a file"] = errno.errorcode.get(rename_noreplace(p("new"), p("renamed")), 0)
        results["RENAME_NOREPLACE to a free name"] = rename_noreplace(p("new"), p("moved"))
        os.link(p("moved"), p("linked"))
        results["link count"] = os.stat(p("moved")).st_nlink
        try:
            os.close(os.open(m, os.O_TMPFILE | os.O_WRONLY, 0o600))
            results["O_TMPFILE"] = "supported"
        except OSError as e:
            results["O_TMPFILE"] = "EOPNOTSUPP" if e.errno == errno.EOPNOTSUPP else errno.errorcode[e.errno]
        volume = os.statvfs(m)
        results["volume over 1 GiB, over 1 % free"] = (
            volume.f_blocks * volume.f_frsize > 1 << 30 and volume.f_bavail * 100 > volume.f_blocks)
        # File locks (SQLite's): a second process cannot take a lock held here.
        with open(p("moved"), "r+b") as held:
            fcntl.lockf(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
            other = subprocess.run([sys.executable, "-c",
                                    "import fcntl,sys\nf=open(sys.argv[1],'r+b')\n"
                                    "try:\n fcntl.lockf(f,fcntl.LOCK_EX|fcntl.LOCK_NB); print('taken')\n"
                                    "except OSError: print('refused')", p("moved")], capture_output=True, text=True)
            results["a lock held elsewhere"] = other.stdout.strip()
        sync_folder(m)
        expect("the calls a store makes", results, {
            "O_EXCL": "EEXIST", "RENAME_NOREPLACE over a file": "EEXIST", "RENAME_NOREPLACE to a free name": 0,
            "link count": 2, "O_TMPFILE": "EOPNOTSUPP", "volume over 1 GiB, over 1 % free": True,
            "a lock held elsewhere": "refused"})

    def check_calls(m, _):
        expect("a hard link kept", (read_or_none(p("linked")), os.stat(p("linked")).st_nlink), (b"new", 2))

    phase("The calls SQLite and the store use", calls, check_calls)

    def cut_after_steps(m):
        fd = os.open(p("cut"), os.O_WRONLY | os.O_CREAT, 0o644)  # step 1
        try:
            os.write(fd, b"x")                                    # step 2
            os.fsync(fd)                                          # the cut: fails
            result = "no error"
        except OSError as e:
            result = errno.errorcode[e.errno]
        finally:
            os.close(fd)
        expect("the request past the cut", result, "EIO")
        try:
            os.listdir(m)
            result = "answered"
        except OSError as e:
            result = errno.errorcode[e.errno]
        expect("any request after the cut", result, "EIO")

    def check_cut(m, stats):
        expect("steps counted before the cut, and the cut", (stats["steps"], stats["cut"]), (2, 1))
        expect("nothing of the cut work kept", read_or_none(p("cut")), None)

    phase("A cut after N steps", cut_after_steps, check_cut, cut_after=2)

    holder = {}

    def cut_by_signal(m):
        write_file(p("before-signal"), b"kept", sync=True)
        sync_folder(m)
        holder["mount"].cut_now()
        time.sleep(0.2)
        try:
            write_file(p("after-signal"), b"lost", sync=True)
            result = "written"
        except OSError as e:
            result = errno.errorcode[e.errno]
        expect("a write after the signal", result, "EIO")

    def check_cut_by_signal(m, stats):
        expect("work synced before the signal kept, none after",
               (stats["cut"], read_or_none(p("before-signal")), read_or_none(p("after-signal"))), (1, b"kept", None))

    print("A cut on SIGUSR1")
    holder["mount"] = Mount(fs, image, point)
    try:
        cut_by_signal(point)
    finally:
        stats = holder["mount"].unmount()
    remounted = Mount(fs, image, point)
    try:
        check_cut_by_signal(point, stats)
    finally:
        remounted.unmount()

    def journal_names(m):
        write_file(p("journaled"), b"data")
        os.rename(p("linked"), p("linked-renamed"))

    def check_journal_names(m, _):
        expect("names kept, data dropped", (read_or_none(p("journaled")), read_or_none(p("linked-renamed"))),
               (b"", b"new"))

    phase("--keep-names: names survive the cut, unsynced data does not", journal_names, check_journal_names,
          keep_names=True)

    if failures:
        print(f"{len(failures)} failed: " + "; ".join(failures))
        return 1
    print("the file system keeps what was synchronised and forgets the rest")
    return 0


# --- the vxbak program through power cuts -----------------------------------

class Scenario:
    """One command cut at every step, and what it must leave:
    listed       backups listed whatever the moment of the cut
    listed_done  ... added once the command reported success
    gone_done    ... no longer listed once it reported success
    restores     the command restores alpha over home/target.bin"""

    def __init__(self, key, name, base, arguments, listed, listed_done=(), gone_done=(), restores=False):
        self.key = key
        self.name = name
        self.base = base
        self.arguments = arguments
        self.listed = set(listed)
        self.listed_done = set(listed_done)
        self.gone_done = set(gone_done)
        self.restores = restores


class Store:
    """The sources, the starting states on powercutfs, and the checks."""

    def __init__(self, vxbak, fs, work):
        self.vxbak = vxbak
        self.fs = fs
        self.work = work
        self.sources = {}  # host path -> bytes
        source_folder = os.path.join(work, "sources")
        os.makedirs(source_folder)
        for index, name in enumerate(("alpha", "beta", "delta", "gamma")):
            path = os.path.join(source_folder, name + ".bin")
            # Content of its own per file, partly compressible, a few deflate blocks.
            data = (name.encode() * 4000) + os.urandom(40_000 + 7_000 * index)
            with open(path, "wb") as f:
                f.write(data)
            self.sources[path] = data
        self.alpha, self.beta, self.delta, self.gamma = sorted(self.sources)
        self.old_target = b"the user's own file, before the restore\n" * 100
        # Two starting states, everything in them durable: a data folder and
        # a home folder with the file to restore over; and the same with a
        # quarantine holding backups of alpha and beta.
        self.empty = self.make_base("empty.img", [])
        self.ids = {}
        self.base = self.make_base("base.img", [self.alpha, self.beta])

    def make_base(self, name, backups):
        image = os.path.join(self.work, name)
        point = os.path.join(self.work, "making-" + name)
        mount = Mount(self.fs, image, point, sync_at_unmount=True)
        try:
            os.makedirs(os.path.join(point, "data"))
            os.makedirs(os.path.join(point, "home"))
            write_file(os.path.join(point, "home", "target.bin"), self.old_target)
            for path in backups:
                out = self.run(point, ["backup", path, "--threat", "Test.Powercut", "--json"], check=True)
                self.ids[path] = json.loads(out.stdout)[0]["id"]
        finally:
            mount.unmount()
        return image

    def scenarios(self, point):
        a, b, d, g = self.alpha, self.beta, self.delta, self.gamma
        backup = ["backup", "--threat", "Test.Powercut"]
        return [
            Scenario("backup", "backup", self.base, backup + [g], {a, b}, {g}),
            # The second backup of one run finds the index open: no first
            # write of the database's log synchronises the folder for it.
            Scenario("backup-two", "backup of two files", self.base, backup + [g, d], {a, b}, {g, d}),
            # The quarantine folder and its index are made by this backup.
            Scenario("first-backup", "first backup", self.empty, backup + [g], set(), {g}),
            Scenario("restore-over", "restore over a file", self.base,
                     ["restore", str(self.ids[a]), "--to", os.path.join(point, "home"), "--as", "target.bin",
                      "--overwrite"], {a, b}, restores=True),
            Scenario("remove", "remove", self.base, ["remove", str(self.ids[b])], {a}, gone_done={b}),
        ]

    def run(self, point, arguments, check=False, timeout=60):
        command = [self.vxbak, "--data-dir", os.path.join(point, "data")] + arguments
        try:
            done = subprocess.run(command, capture_output=True, text=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            return subprocess.CompletedProcess(command, -9, "", "timed out")
        if check and done.returncode != 0:
            raise RuntimeError(f"{' '.join(command)} failed ({done.returncode}): {done.stderr.strip()}")
        return done

    def check(self, point, scenario, succeeded, scratch):
        """The problems found on the mounted state after a cut."""
        problems = []
        listed = self.run(point, ["list", "--json"])
        if listed.returncode != 0 and not succeeded and not scenario.listed and "there is no quarantine" in listed.stderr:
            # Cut before the first backup made its folder durable: nothing was reported stored.
            return []
        if listed.returncode != 0:
            return [f"the index does not open: list exits {listed.returncode}: {listed.stderr.strip()}"]
        listed_paths = {}
        for row in json.loads(listed.stdout):
            path = row["path"]
            if path not in self.sources:
                problems.append(f"backup {row['id']} lists an unknown path {path}")
                continue
            listed_paths[path] = row["id"]
            out = os.path.join(scratch, "restored")
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            restored = self.run(point, ["restore", str(row["id"]), "--to", out, "--as", "file", "--overwrite"])
            data = read_or_none(os.path.join(out, "file"))
            if restored.returncode != 0:
                problems.append(f"listed backup {row['id']} ({os.path.basename(path)}) does not restore: "
                                f"{restored.stderr.strip()}")
            elif data != self.sources[path]:
                problems.append(f"listed backup {row['id']} ({os.path.basename(path)}) restores "
                                f"{len(data or b'')} other bytes")
        checked = self.run(point, ["check", "--json"])
        try:
            report = json.loads(checked.stdout)
            for missing in report["missing_archives"]:
                problems.append(f"backup {missing['id']} ({os.path.basename(missing['path'])}) is in the index "
                                f"but its archive {missing['archive']} is gone")
            for damaged in report["damaged_archives"]:
                problems.append(f"archive {damaged['archive']} is damaged: {damaged['reason']}")
        except (ValueError, KeyError):
            problems.append(f"check gives no report ({checked.returncode}): {checked.stderr.strip()}")

        wanted = scenario.listed | (scenario.listed_done if succeeded else set())
        for path in sorted(wanted - set(listed_paths)):
            problems.append(f"backup of {os.path.basename(path)} was reported stored but is not listed")
        if succeeded:
            for path in sorted(scenario.gone_done & set(listed_paths)):
                problems.append(f"removed backup {self.ids[path]} ({os.path.basename(path)}) is listed again")

        target = read_or_none(os.path.join(point, "home", "target.bin"))
        new = self.sources[self.alpha]
        allowed = [self.old_target]
        if scenario.restores:
            allowed = [new] if succeeded else [self.old_target, new]
        if target not in allowed:
            what = ("gone" if target is None else "empty" if target == b"" else
                    "the old content" if target == self.old_target else
                    "the new content" if target == new else f"{len(target)} other bytes")
            wanted = " or ".join("the old content" if a == self.old_target else "the new content" for a in allowed)
            problems.append(f"the restored-over file is {what}, expected {wanted}")
        return problems


def cut_points(steps, wanted):
    every = list(range(steps + 1))
    if wanted == "all" or steps + 1 <= int(wanted):
        return every
    count = max(2, int(wanted))
    return sorted({round(i * steps / (count - 1)) for i in range(count)})


def one_cut(store, index, keep_names, cut_after, slot):
    """Runs scenario `index` with the power cut after cut_after steps (None:
    after the command), mounts again and checks. Answers (steps, succeeded,
    problems)."""
    folder = os.path.join(store.work, f"slot{slot}")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    point = os.path.join(folder, "mnt")
    scenario = store.scenarios(point)[index]
    image = os.path.join(folder, "disk.img")
    shutil.copyfile(scenario.base, image)
    mount = Mount(store.fs, image, point, cut_after=cut_after, keep_names=keep_names)
    try:
        done = store.run(point, scenario.arguments)
    finally:
        stats = mount.unmount()
    mount = Mount(store.fs, image, point)
    try:
        problems = store.check(point, scenario, done.returncode == 0, folder)
    finally:
        mount.unmount()
    return stats["steps"], done.returncode == 0, problems


def program_test(fs, vxbak, work, keys):
    store = Store(vxbak, fs, work)
    unknown = keys - {scenario.key for scenario in store.scenarios("/")}
    if unknown:
        print(f"no such scenario: {', '.join(sorted(unknown))}")
        return 2
    wanted = os.environ.get("VXBAK_POWERCUT_POINTS", "all")
    workers = max(1, min(4, (os.cpu_count() or 2)))
    failures = []
    runs = 0
    started = time.monotonic()
    modes = [(False, "unsynced changes dropped"), (True, "names kept, unsynced data dropped")]
    for index, scenario in enumerate(store.scenarios("/")):
        if keys and scenario.key not in keys:
            continue
        for keep_names, mode in modes:
            found = []
            steps, succeeded, problems = one_cut(store, index, keep_names, None, 0)
            runs += 1
            if not succeeded:
                found.append(("none", ["the command failed without a cut"]))
            if problems:
                found.append((f"after the command ({steps} steps)", problems))
            points = cut_points(steps, wanted)
            with concurrent.futures.ThreadPoolExecutor(workers) as pool:
                jobs = {pool.submit(one_cut, store, index, keep_names, n, i + 1): n for i, n in enumerate(points)}
                results = sorted((jobs[job], job.result()) for job in concurrent.futures.as_completed(jobs))
            for n, (_, ok, problems) in results:
                runs += 1
                if problems:
                    found.append((f"after step {n} of {steps}" + (" (it succeeded)" if ok else ""), problems))
            print(f"{scenario.name}, {mode}: {steps} steps, cut at {len(points)} points, {len(found)} with problems")
            failures += [(scenario.name, mode, when, problems) for when, problems in found]
    elapsed = time.monotonic() - started
    print(f"{runs} cuts in {elapsed:.1f} s")
    if failures:
        print(f"\n{len(failures)} cuts left problems:")
        for name, mode, when, problems in failures:
            print(f"  {name}, {mode}, cut {when}:")
            for problem in problems:
                print(f"    - {problem}")
        return 1
    print("every cut left a quarantine that opens, restores every listed backup, and keeps what was reported done")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--fs")
    parser.add_argument("--vxbak")
    parser.add_argument("--self-test", action="store_true")
    parser.add_argument("--no-fs", action="store_true")
    parser.add_argument("--scenario", action="append", default=[],
                        help="backup, backup-two, first-backup, restore-over or remove (default: all)")
    options = parser.parse_args()
    if options.no_fs:
        skip("powercutfs was not built: the FUSE library (Debian package libfuse3-dev) is missing")
    if not options.fs or not (options.self_test or options.vxbak):
        parser.error("--fs and either --self-test or --vxbak are needed")
    work = tempfile.mkdtemp(prefix="vxbak-powercut-")
    try:
        check_fuse_usable(options.fs, work)
        if options.self_test:
            return self_test(options.fs, work)
        return program_test(options.fs, options.vxbak, work, set(options.scenario))
    except MountError as failure:
        print(f"FAILED: {failure}")
        return 1
    finally:
        for root, folders, _ in os.walk(work):
            for folder in folders:
                if os.path.ismount(os.path.join(root, folder)):
                    subprocess.run(["fusermount3", "-u", "-z", os.path.join(root, folder)], capture_output=True)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
