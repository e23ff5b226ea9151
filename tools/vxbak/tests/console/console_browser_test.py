#!/usr/bin/env python3
"""The console's page in a real browser (Debian's chromium, headless, steered
by chromedriver through selenium) against a quarantine of a few hundred real
backups. A screenshot of each view is kept in --output-dir for a person to
look at. Skips, saying why, where the browser cannot start.

    console_browser_test.py --program BUILD/bin/vxbak --output-dir DIR
"""

import argparse
import hashlib
import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from console_fixture import Console, Quarantine  # noqa: E402

PROGRAM = None
OUTPUT = None
THREATS = ["Trojan.Agent", "Worm.Mail", "Adware.Popup"]
PER_THREAT = 100

try:
    from selenium import webdriver
    from selenium.common.exceptions import WebDriverException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support import expected_conditions
    from selenium.webdriver.support.ui import WebDriverWait
    SELENIUM = None
except ImportError as error:  # reported by the test's skip
    SELENIUM = str(error)


def content_of(index):
    return f"sample {index:04d}\n".encode() * (1 + index % 7)


def start_browser(profile, downloads):
    """Headless chromium with a profile of its own; None and why when it cannot start."""
    if SELENIUM is not None:
        return None, "python3-selenium is missing: " + SELENIUM
    chromium, driver = shutil.which("chromium"), shutil.which("chromedriver")
    if chromium is None or driver is None:
        return None, "chromium and chromium-driver are not installed (scripts/install-deps-console.sh)"
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for flag in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile,
                 "--window-size=1280,800"):
        options.add_argument(flag)
    # The browser's sandbox needs an unprivileged user; as root it cannot run.
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.add_experimental_option("prefs", {"download.default_directory": downloads,
                                              "download.prompt_for_download": False})
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    try:
        browser = webdriver.Chrome(service=Service(executable_path=driver), options=options)
    except WebDriverException as error:
        return None, "chromium cannot start here: " + str(error).splitlines()[0]
    browser.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
    return browser, None


class BrowserTest(unittest.TestCase):
    """What the page tests share: the browser and ways to read the page."""
    maxDiff = None

    def setUp(self):
        if self.browser is None:
            self.skipTest(self.why)

    # Helpers.

    def wait(self, condition, timeout=15):
        return WebDriverWait(self.browser, timeout).until(condition)

    def by_id(self, name):
        return self.browser.find_element(By.ID, name)

    def button(self, name):
        """The visible button whose accessible name is NAME."""
        for candidate in self.browser.find_elements(By.TAG_NAME, "button"):
            label = candidate.get_attribute("aria-label") or candidate.text
            if label.strip() == name and candidate.is_displayed():
                return candidate
        self.fail(f"no button named {name!r}")

    def rows(self):
        # Read in one step: the table is rebuilt under the reader's feet.
        return self.browser.execute_script(
            "return [...document.querySelectorAll('#backups tbody tr')]"
            ".map(row => [...row.cells].map(cell => cell.innerText.trim()))")

    def wait_for_rows(self, test, what):
        try:
            return self.wait(lambda _: (lambda rows: rows if rows and test(rows) else False)(self.rows()))
        except Exception:
            self.fail(f"the table never showed {what}: {self.rows()[:3]}")

    def message(self):
        return self.by_id("message").text

    def wait_for_message(self, text):
        try:
            self.wait(lambda _: text in self.message())
        except Exception:
            self.fail(f"the page never said {text!r}; it says {self.message()!r}")

    def answer_question(self, accept, expect):
        alert = self.wait(expected_conditions.alert_is_present())
        self.assertIn(expect, alert.text)
        if accept:
            alert.accept()
        else:
            alert.dismiss()

    def screenshot(self, name):
        os.makedirs(OUTPUT, exist_ok=True)
        self.browser.save_screenshot(os.path.join(OUTPUT, name + ".png"))

    def listed_ids(self):
        return {b["id"] for b in self.quarantine.json("list")}


class PageTest(BrowserTest):

    @classmethod
    def setUpClass(cls):
        cls.quarantine = Quarantine(PROGRAM)
        cls.contents = {}
        index = 0
        cls.ids = {}
        for threat in THREATS:
            names = {}
            for _ in range(PER_THREAT):
                index += 1
                names[f"{threat.split('.')[0].lower()}/sample-{index:04d}.exe"] = content_of(index)
            paths = cls.quarantine.make_files(names)
            for path, backup_id in zip(paths, cls.quarantine.backup(paths, threat=threat, level=THREATS.index(threat))):
                cls.ids[backup_id] = path
                with open(path, "rb") as f:
                    cls.contents[backup_id] = f.read()
        cls.console = Console(cls.quarantine)
        cls.work = tempfile.mkdtemp(prefix="vxbak-browser-")
        cls.downloads = os.path.join(cls.work, "downloads")
        os.makedirs(cls.downloads)
        cls.browser, cls.why = start_browser(os.path.join(cls.work, "profile"), cls.downloads)

    @classmethod
    def tearDownClass(cls):
        if cls.browser is not None:
            cls.browser.quit()
        cls.console.stop()
        shutil.rmtree(cls.work, True)
        cls.quarantine.remove()

    # The page, as a person uses it, in order.

    def test_the_page(self):
        browser = self.browser
        browser.get(f"http://{self.console.host}/?token={self.console.token}")
        # The token leaves the address at once.
        self.wait(lambda _: browser.current_url == f"http://{self.console.host}/")
        total = len(THREATS) * PER_THREAT
        self.wait_for_rows(lambda rows: len(rows) == 100 and rows[0][0] == "1", "the first page")
        self.wait(lambda _: self.by_id("count").text == f"{total} backups")
        first = self.rows()[0]
        self.assertRegex(first[1], r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d\d:\d\d$")  # with its zone
        self.assertEqual(first[2:4], ["Trojan.Agent", "0"])
        self.assertEqual(first[5], self.ids[1])
        self.screenshot("backups")

        with self.subTest("sorting"):
            self.button("Threat").click()
            self.wait_for_rows(lambda rows: rows[0][2] == "Adware.Popup", "Adware first")
            self.button("Threat").click()
            self.wait_for_rows(lambda rows: rows[0][2] == "Worm.Mail", "Worm first")
            self.button("ID").click()
            self.wait_for_rows(lambda rows: rows[0][0] == "1", "id 1 first")
            self.button("ID").click()
            self.wait_for_rows(lambda rows: rows[0][0] == str(total), "the last id first")
            header = browser.find_element(By.CSS_SELECTOR, "th[data-sort=id]")
            self.assertEqual(header.get_attribute("aria-sort"), "descending")
            self.button("ID").click()
            self.wait_for_rows(lambda rows: rows[0][0] == "1", "id 1 first again")

        with self.subTest("paging"):
            self.button("Next page").click()
            self.wait_for_rows(lambda rows: rows[0][0] == "101", "the second page")
            self.button("Previous page").click()
            self.wait_for_rows(lambda rows: rows[0][0] == "1", "the first page again")

        with self.subTest("the filter"):
            box = browser.find_element(By.CSS_SELECTOR, "label[for=filter]")
            self.assertEqual(box.text, "Filter")
            self.by_id("filter").send_keys("worm")
            self.wait_for_rows(lambda rows: len(rows) == 100 and {r[2] for r in rows} == {"Worm.Mail"}, "worms only")
            self.wait(lambda _: self.by_id("count").text == "100 backups")
            self.by_id("filter").send_keys("/sample-0142")
            self.wait_for_rows(lambda rows: [r[0] for r in rows] == ["142"], "backup 142 alone")
            self.screenshot("filtered")
            self.by_id("filter").clear()
            self.by_id("filter").send_keys(" ")
            self.wait_for_rows(lambda rows: len(rows) == 100 and rows[0][0] == "1", "everything again")

        chosen = 42
        with self.subTest("one backup"):
            self.button(f"Open backup {chosen}").click()
            self.wait(lambda _: self.by_id("detail-heading").text == f"Backup {chosen}")
            fields = dict(zip([e.text for e in browser.find_elements(By.CSS_SELECTOR, "#detail-fields dt")],
                              [e.text for e in browser.find_elements(By.CSS_SELECTOR, "#detail-fields dd")]))
            self.assertEqual(fields["Path"], self.ids[chosen])
            self.assertEqual(fields["Threat"], "Trojan.Agent")
            self.assertEqual(fields["MD5"], hashlib.md5(self.contents[chosen]).hexdigest())
            self.assertNotIn("SHA-256", fields)
            self.button("Compute the hashes").click()
            sha256 = hashlib.sha256(self.contents[chosen]).hexdigest()
            self.wait(lambda _: sha256 in self.by_id("detail-fields").text)
            self.assertIn("No other backup shares its archive.", self.by_id("shared").text)
            self.screenshot("backup")

        with self.subTest("restore to a folder"):
            folder = os.path.join(self.work, "restored")
            os.makedirs(folder)
            self.by_id("restore-to").send_keys(folder)
            self.by_id("restore-as").send_keys("sample.bin")
            self.button("Restore").click()
            target = os.path.join(folder, "sample.bin")
            self.wait_for_message(f"Restored backup {chosen} to {target}.")
            with open(target, "rb") as f:
                self.assertEqual(f.read(), self.contents[chosen])
            # Again: the page asks before it replaces the file.
            with open(target, "wb") as f:
                f.write(b"changed")
            self.button("Restore").click()
            self.answer_question(False, "Replace the file that is there?")
            self.wait_for_message("Nothing was restored.")
            with open(target, "rb") as f:
                self.assertEqual(f.read(), b"changed")
            self.button("Restore").click()
            self.answer_question(True, "Replace the file that is there?")
            self.wait_for_message(f"Restored backup {chosen} to {target}.")
            with open(target, "rb") as f:
                self.assertEqual(f.read(), self.contents[chosen])

        with self.subTest("export"):
            archive = self.quarantine.json("show", str(chosen))["archive"]
            self.button("Export").click()
            saved = os.path.join(self.downloads, archive)
            try:
                self.wait(lambda _: os.path.exists(saved) and not os.path.exists(saved + ".crdownload"))
            except Exception:
                self.fail(f"no download of {archive}: {os.listdir(self.downloads)}")
            with open(saved, "rb") as f, open(os.path.join(self.quarantine.folder, archive), "rb") as original:
                self.assertEqual(f.read(), original.read())

        with self.subTest("remove, after the question"):
            self.button("Remove").click()
            self.answer_question(False, f"Remove backup {chosen}")
            self.assertIn(chosen, self.listed_ids())
            self.button("Remove").click()
            self.answer_question(True, f"Remove backup {chosen}")
            self.wait_for_message(f"Removed backup {chosen}.")
            self.assertNotIn(chosen, self.listed_ids())
            self.wait(lambda _: self.by_id("count").text == f"{total - 1} backups")

        with self.subTest("the figures"):
            self.button("Statistics").click()
            self.wait(lambda _: len(browser.find_elements(By.CSS_SELECTOR, "#chart rect.bar")) == 30)
            chart = browser.find_element(By.CSS_SELECTOR, "#chart svg")
            self.assertIn(f"{total - 1} backups in the last 30 days", chart.get_attribute("aria-label"))
            threats = [r.text for r in browser.find_elements(By.CSS_SELECTOR, "#threats tbody tr")]
            self.assertEqual(len(threats), 3)
            self.screenshot("stats")
            self.button("Backups").click()

        with self.subTest("check finds a damaged archive"):
            damaged = 7
            self.quarantine.damage(damaged)
            archive = self.quarantine.json("show", str(damaged))["archive"]
            self.button("Check").click()
            self.answer_question(True, "Check every archive")
            self.wait(lambda _: not self.by_id("result").get_attribute("hidden"))
            self.wait(lambda _: "problem" in self.by_id("result-text").text, timeout=60)
            result = self.by_id("result-text").text
            self.assertIn(f"damaged archive: {archive} (backups {damaged})", result)
            self.assertIn("1 problem found.", result)
            self.screenshot("check")

        with self.subTest("keyboard and names"):
            # Every control has a name, and the filter is reached with Tab.
            unnamed = browser.execute_script(
                "return [...document.querySelectorAll('button, input')].filter(e => !e.hidden && "
                "!(e.getAttribute('aria-label') || e.textContent.trim() || "
                "(e.id && document.querySelector('label[for=\"' + e.id + '\"]')))).map(e => e.outerHTML)")
            self.assertEqual(unnamed, [])
            browser.execute_script("document.activeElement.blur(); window.scrollTo(0, 0)")
            body = browser.find_element(By.TAG_NAME, "body")
            reached = False
            for _ in range(12):
                body.send_keys(Keys.TAB) if browser.switch_to.active_element == body else \
                    browser.switch_to.active_element.send_keys(Keys.TAB)
                if browser.switch_to.active_element.get_attribute("id") == "filter":
                    reached = True
                    break
            self.assertTrue(reached, "the filter is not reached with Tab")

        with self.subTest("a narrow window"):
            browser.set_window_size(420, 800)
            overflow = browser.execute_script("return document.documentElement.scrollWidth - window.innerWidth")
            self.assertLessEqual(overflow, 1)
            self.screenshot("narrow")
            browser.set_window_size(1280, 800)

        # Nothing the policy refused, no script error.
        problems = [entry["message"] for entry in browser.get_log("browser")
                    if entry["level"] == "SEVERE" and "/api/" not in entry["message"]]
        self.assertEqual(problems, [])


# The gateway's settings, as tests/fleet/run_with_gateway.sh exports them.
GATEWAY = {name: os.environ[name] for name in
           ("VXBAK_S3_ENDPOINT", "VXBAK_S3_BUCKET", "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_REGION")
           if name in os.environ}


@unittest.skipUnless("VXBAK_S3_ENDPOINT" in GATEWAY, "needs the S3 gateway (tests/fleet/run_with_gateway.sh)")
class FleetPageTest(BrowserTest):
    """The Fleet view on a small quarantine and the real gateway: push,
    the table and its filters, fetch into a folder."""

    @classmethod
    def setUpClass(cls):
        cls.quarantine = Quarantine(PROGRAM)
        paths = cls.quarantine.make_files({"a/invoice.exe": b"invoice\n" * 50, "b/setup.exe": b"setup\n" * 80})
        # A threat name that would turn the text after it around, as a bucket may hold.
        cls.ids = cls.quarantine.backup(paths[:1], threat="Trojan\u202eAgent") + \
            cls.quarantine.backup(paths[1:], threat="Worm.Mail")
        cls.console = Console(cls.quarantine, env=dict(GATEWAY, VXBAK_HOST_ID="page-host"))
        cls.work = tempfile.mkdtemp(prefix="vxbak-browser-fleet-")
        cls.downloads = os.path.join(cls.work, "downloads")
        os.makedirs(cls.downloads)
        cls.browser, cls.why = start_browser(os.path.join(cls.work, "profile"), cls.downloads)

    @classmethod
    def tearDownClass(cls):
        if cls.browser is not None:
            cls.browser.quit()
        cls.console.stop()
        shutil.rmtree(cls.work, True)
        cls.quarantine.remove()

    def fleet_rows(self):
        return self.browser.execute_script(
            "return [...document.querySelectorAll('#fleet tbody tr')]"
            ".map(row => [...row.cells].map(cell => cell.innerText.trim()))")

    def wait_for_fleet(self, count, what):
        try:
            return self.wait(lambda _: (lambda rows: rows if len(rows) == count else False)(self.fleet_rows()))
        except Exception:
            self.fail(f"the fleet table never showed {what}: {self.fleet_rows()}")

    def test_push_filter_and_fetch(self):
        browser = self.browser
        browser.get(f"http://{self.console.host}/?token={self.console.token}")
        self.wait(lambda _: self.by_id("tab-fleet").is_displayed())
        self.by_id("tab-fleet").click()
        self.wait(lambda _: self.by_id("fleet-count").text == "0 archives")

        self.button("Push").click()
        self.answer_question(False, "Push this machine")
        self.button("Push").click()
        self.answer_question(True, "Push this machine")
        self.wait_for_message("pushed 2, already there 0, failed 0")
        rows = self.wait_for_fleet(2, "the two archives")
        invoice = self.quarantine.json("show", str(self.ids[0]))["archive"]
        self.assertIn([invoice, "page-host", "1"], [row[:3] for row in rows])
        self.assertIn([invoice, "Trojan?Agent"], [[row[0], row[5]] for row in rows])
        self.screenshot("fleet")

        self.by_id("fleet-threat").send_keys("worm")
        rows = self.wait_for_fleet(1, "the Worm.Mail archive")
        self.assertEqual(rows[0][5], "Worm.Mail")
        self.by_id("fleet-threat").send_keys(Keys.BACK_SPACE * 4)  # typed away, as a person does
        self.wait_for_fleet(2, "both archives again")

        folder = os.path.join(self.work, "fetched")
        os.makedirs(folder)
        self.button("Fetch " + invoice).click()
        alert = self.wait(expected_conditions.alert_is_present())
        alert.send_keys(folder)
        alert.accept()
        self.wait_for_message("Fetched and checked " + invoice)
        with open(os.path.join(folder, invoice), "rb") as fetched, \
                open(self.quarantine.archive_path(self.ids[0]), "rb") as local:
            self.assertEqual(fetched.read(), local.read())
        # Again: the page asks before it replaces the file.
        self.button("Fetch " + invoice).click()
        alert = self.wait(expected_conditions.alert_is_present())
        alert.send_keys(folder)
        alert.accept()
        self.answer_question(False, "exists")
        self.wait_for_message("Nothing was fetched.")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--output-dir", required=True)
    options, rest = parser.parse_known_args()
    PROGRAM = os.path.abspath(options.program)
    OUTPUT = os.path.abspath(options.output_dir)
    unittest.main(argv=[sys.argv[0]] + rest)
