#!/usr/bin/env python3
"""The page in a real browser: headless Chromium driven by Selenium.

The page is opened from a server on 127.0.0.1 and from file://. Each case gives one flasher
through the file input and must show what the native build does on the same file: the verdict
of its exit status, the log's lines in their colours (the native program run on a terminal),
the downloads' bytes (clicked, saved by the browser) and their SHA-256, and a map whose spans
are where each written file's bytes lie in the flasher. After the page has loaded it may make
no request but to its own blob: and data: URLs. A screenshot of each case is kept.

  browser_test.py --page DIR --native ROMSIFT --fixtures DIR --shots DIR --scratch DIR
"""

import argparse
import functools
import hashlib
import http.server
import os
import pathlib
import re
import shutil
import subprocess
import sys
import threading
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

# label, flasher in the fixtures, the name the file has when chosen, the output name typed.
CASES = [
    ("sample", "flash.exe", "flash.exe", "FW.BIN"),
    ("one-piece", "typed.exe", "typed.exe", "TYPED.BIN"),
    ("several-pieces", "pieces.exe", "pieces.exe", "PIECES.BIN"),
    ("too-many", "pieces.exe", "pieces.exe", "FW.BI8"),
    ("benq", "benq.exe", "benq.exe", "BENQ.BIN"),
    ("benq-warns", "benqcut.exe", "benqcut.exe", "CUT.BIN"),
    ("nothing-found", "plain.exe", "plain.exe", "NONE.BIN"),
    ("name-error", "flash.exe", "flash.exe", "FW*.BIN"),
    ("source-renamed", "flash.exe", "fl+sh.exe", "FW.BIN"),
]

# Output names that would leave the page's folder, or end in a character that the numbered names
# would cut in two (flasher, name typed): refused before any run.
OUTSIDE_NAMES = [
    ("flash.exe", "/tmp/x.bin"),
    ("flash.exe", "../x.bin"),
    ("flash.exe", "/home/web_user/FW.BIN"),
    ("flash.exe", "/dev/null"),
    ("flash.exe", "SUB\\FW.BIN"),
    ("flash.exe", ".."),
    ("pieces.exe", "/tmp/p.bin"),
    ("pieces.exe", "FW\u00e9"),
]

SEQUENCE = re.compile(r"\x1b\[([0-9;]*)([A-Za-z])")

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("  FAILED: " + what)
    return condition


def coloured_segments(text):
    """(colour class, text) pieces of terminal output, as the page's log shows them."""
    segments, colour, at = [], None, 0

    def add(piece):
        if piece:
            segments.append([colour or "c37", piece])

    for m in SEQUENCE.finditer(text):
        add(text[at:m.start()])
        at = m.end()
        if m.group(2) == "J" and m.group(1) == "2":
            segments.clear()
        if m.group(2) != "m":
            continue
        for code in (m.group(1) or "0").split(";"):
            code = int(code)
            if code == 0:
                colour = None
            elif 30 <= code <= 37 or 90 <= code <= 97:
                colour = "c%d" % code
    add(text[at:])
    return merged(segments)


def merged(segments):
    out = []
    for colour, text in segments:
        if out and out[-1][0] == colour:
            out[-1][1] += text
        else:
            out.append([colour, text])
    return [tuple(s) for s in out]


def native_run(native, flasher, given, output, folder):
    """The native program on a terminal (script's pseudo-terminal): status, segments, cause, files."""
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    shutil.copy(flasher, folder / given)
    command = "cd '%s' && '%s' '%s' '%s' 2>'%s'" % (folder, native, given, output, folder.parent / "native.err")
    env = dict(os.environ, TERM="xterm")
    env.pop("NO_COLOR", None)
    done = subprocess.run(["script", "-qec", command, "/dev/null"], capture_output=True, env=env,
                          stdin=subprocess.DEVNULL)
    text = done.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
    cause = (folder.parent / "native.err").read_text().strip()
    files = {p.name: p.read_bytes() for p in folder.iterdir() if p.name != given}
    return done.returncode, coloured_segments(text), cause, files


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve(folder):
    handler = functools.partial(QuietHandler, directory=str(folder))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def browser(profile, downloads):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ["--headless=new", "--disable-gpu", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--no-first-run",
                     "--disable-default-apps", "--user-data-dir=" + str(profile),
                     "--window-size=1280,1700"]:
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.add_experimental_option("prefs", {"download.default_directory": str(downloads),
                                              "download.prompt_for_download": False})
    options.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def requests_in(driver):
    """The URLs of the requests the browser made since the last call."""
    urls = []
    for entry in driver.get_log("performance"):
        message = entry["message"]
        if '"Network.requestWillBeSent"' not in message:
            continue
        m = re.search(r'"request":\{.*?"url":"([^"]*)"', message)
        urls.append(m.group(1) if m else message[:200])
    return urls


def page_segments(driver):
    spans = driver.execute_script(
        "return Array.from(document.querySelectorAll('#log span')).map(s => "
        "[s.className, s.textContent, getComputedStyle(s).color]);")
    log = merged([(c, t) for c, t, _ in spans if "stderr" not in c])
    causes = "".join(t for c, t, _ in spans if "stderr" in c).strip()
    colours = {c: rgb for c, _, rgb in spans if "stderr" not in c}
    return log, causes, colours


# The colours of the palette as the page must show them (computed style of each class).
PALETTE = {"c97": "rgb(255, 255, 255)", "c93": "rgb(255, 255, 85)", "c37": "rgb(170, 170, 170)",
           "c33": "rgb(170, 85, 0)", "c32": "rgb(0, 170, 0)", "c91": "rgb(255, 85, 85)",
           "c92": "rgb(85, 255, 85)", "c96": "rgb(85, 255, 255)"}


def expected_kind(status, files):
    if status == 3 or (status == 0 and len(files) > 1):
        return "choose"
    if status == 0:
        return "flash" if files else "error"
    return {2: "warn", 1: "none"}.get(status, "error")


def run_case(driver, mode, case, args, sample_image):
    label, fixture, given, output = case
    print("%s: %s (%s as %s, output %s)" % (mode, label, fixture, given, output))
    scratch = pathlib.Path(args.scratch)
    chosen = scratch / "chosen" / label / given
    chosen.parent.mkdir(parents=True, exist_ok=True)
    shutil.copy(pathlib.Path(args.fixtures) / fixture, chosen)
    flasher = chosen.read_bytes()
    renamed = "+" in given
    run_name = "FLASHER.EXE" if renamed else given
    status, segments, cause, files = native_run(args.native, chosen, run_name, output,
                                                scratch / "native" / label)

    downloads = scratch / "downloads" / mode / label
    downloads.mkdir(parents=True, exist_ok=True)
    driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                           {"behavior": "allow", "downloadPath": str(downloads)})
    verdict = give(driver, chosen, output)
    check(verdict.get_attribute("data-status") == str(status),
          "%s %s: page status %s, native %d" % (mode, label, verdict.get_attribute("data-status"), status))
    kind = expected_kind(status, files)
    check(verdict.get_attribute("class") == kind,
          "%s %s: verdict %s, expected %s" % (mode, label, verdict.get_attribute("class"), kind))
    if kind == "error":
        check(("Error %d" % status) in verdict.text, "%s %s: the banner names error %d" % (mode, label, status))
    if label == "benq-warns":
        check("the flasher ends inside the image" in verdict.text,
              "%s %s: the banner's reason: %r" % (mode, label, verdict.text))
    if status == 64:
        check("type another name in the Output name field" in verdict.text,
              "%s %s: the banner gives no way out in the page: %r" % (mode, label, verdict.text))
    log, page_cause, colours = page_segments(driver)
    check(log == segments, "%s %s: the log's lines and colours differ from the terminal's" % (mode, label))
    if log != segments:
        print("    page:   %r" % log[-4:])
        print("    native: %r" % segments[-4:])
    check(page_cause == cause, "%s %s: cause %r, native %r" % (mode, label, page_cause, cause))
    for colour, rgb in colours.items():
        if colour in PALETTE:
            check(rgb == PALETTE[colour], "%s %s: %s shown as %s" % (mode, label, colour, rgb))
    source_line = driver.find_element(By.ID, "source").text
    check(("given to the program as FLASHER.EXE" in source_line) == renamed,
          "%s %s: the source line %r" % (mode, label, source_line))

    links = driver.find_elements(By.CSS_SELECTOR, "#downloads a[download]")
    check(sorted(a.get_attribute("download") for a in links) == sorted(files),
          "%s %s: downloads %r, native wrote %r" % (mode, label,
                                                   [a.get_attribute("download") for a in links], sorted(files)))
    for a in links:
        a.click()
    deadline = time.time() + 30
    while time.time() < deadline and (
            len([p for p in downloads.iterdir() if not p.name.endswith(".crdownload")]) < len(files)
            or any(p.name.endswith(".crdownload") for p in downloads.iterdir())):
        time.sleep(0.1)
    for name, data in files.items():
        got = downloads / name
        check(got.exists() and got.read_bytes() == data,
              "%s %s: the download %s differs from the native file" % (mode, label, name))
    digests = [c.text for c in driver.find_elements(By.CSS_SELECTOR, "#downloads code.sha256")]
    expected_digests = [hashlib.sha256(files[a.get_attribute("download")]).hexdigest()
                        for a in links if a.get_attribute("download") in files]
    check(digests == expected_digests, "%s %s: SHA-256 shown %r" % (mode, label, digests))

    marks = driver.execute_script(
        "return Array.from(document.querySelectorAll('#map rect.span')).map(r => "
        "[r.dataset.file, +r.dataset.output, +r.dataset.start, +r.dataset.length]);")
    for name, data in files.items():
        spans = sorted((o, s, n) for f, o, s, n in marks if f == name)
        check(spans, "%s %s: no span for %s" % (mode, label, name))
        covered = 0
        for o, s, n in spans:
            check(o == covered and flasher[s:s + n] == data[o:o + n],
                  "%s %s: %s's span %d+%d from %d is not the flasher's bytes" % (mode, label, name, o, n, s))
            covered = o + n
        check(covered <= len(data) and not any(data[covered:]),
              "%s %s: %s's bytes from %d came from no copy" % (mode, label, name, covered))
        if label == "sample":
            check(spans == [(0, sample_image[0] - 1, sample_image[1])],
                  "%s sample: the map shows %r, the image lies at %r" % (mode, spans, sample_image))
        if label == "benq":
            check(len(spans) > 1, "%s benq: the chunks are %d span(s)" % (mode, len(spans)))
        # The table accounts for the bytes no copy wrote (the 00 that complete a cut image).
        unmapped = driver.execute_script(
            "return Array.from(document.querySelectorAll('#spans tr.unmapped')).map(r => "
            "Array.from(r.cells, c => c.textContent));")
        expected = [[name, "0x%X" % covered, "not in the flasher: 00 bytes"]] if covered < len(data) else []
        check([u[:3] for u in unmapped if u[0] == name] == expected,
              "%s %s: the table's rows for %s's bytes not in the flasher: %r" % (mode, label, name, unmapped))
    shot = pathlib.Path(args.shots) / ("%s-%s.png" % (mode, label))
    height = driver.execute_script("return document.documentElement.scrollHeight;")
    driver.set_window_size(1280, max(900, height + 40))
    driver.save_screenshot(str(shot))
    driver.set_window_size(1280, 1700)


def answer(driver, start):
    """Starts a run by start() and returns the verdict once it is ready."""
    driver.execute_script("document.getElementById('verdict').removeAttribute('data-ready');")
    start()
    WebDriverWait(driver, 60).until(lambda d: d.execute_script(
        "return document.getElementById('verdict').dataset.ready === 'yes';"))
    return driver.find_element(By.ID, "verdict")


def give(driver, path, output=None):
    """Chooses path through the file input (output typed first, if given); the verdict once ready."""
    if output is not None:
        field = driver.find_element(By.ID, "output")
        field.clear()
        field.send_keys(output)
    return answer(driver, lambda: driver.find_element(By.ID, "file").send_keys(str(path)))


def shown_texts(driver):
    """Every place the page shows a name: the banner, the flasher line, downloads, map, table."""
    return driver.execute_script(
        "return ['verdict', 'source', 'downloads', 'map', 'spans'].map(id => "
        "document.getElementById(id).textContent + ' ' + "
        "Array.from(document.getElementById(id).querySelectorAll('[aria-label]'))"
        ".map(e => e.getAttribute('aria-label')).join(' '));")


def worker_run(driver, reads_allowed):
    """The page's worker run directly on the last file chosen (window.chosen), with the browser's
    reads of it failing after reads_allowed of them: [status, files, cause], status -1 for a
    run that did not start, with what stopped it."""
    driver.set_script_timeout(60)
    return driver.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "const failing = 'const RealReader = FileReaderSync; let reads = 0;"
        "self.FileReaderSync = class { readAsArrayBuffer(b) {"
        "  if (++reads > ' + arguments[0] + ') throw new DOMException(\\'gone\\', \\'NotFoundError\\');"
        "  return new RealReader().readAsArrayBuffer(b); } };';"
        "const source = arguments[0] > 0 ? ROMSIFT_PROGRAM + ';' + failing : ROMSIFT_PROGRAM;"
        "const w = new Worker(URL.createObjectURL(new Blob([source], {type: 'text/javascript'})));"
        "let cause = '';"
        "w.onmessage = ({data}) => {"
        "  if (data.kind === 'cause') cause += data.line;"
        "  else if (data.kind === 'done') { w.terminate(); done([data.status, data.files.length, cause]); }"
        "  else if (data.kind === 'failed' || data.kind === 'abort') { w.terminate(); done([-1, 0, data.what]); }"
        "};"
        "w.postMessage({kind: 'prepare',"
        "  bytes: Uint8Array.from(atob(ROMSIFT_WASM), (c) => c.charCodeAt(0))});"
        "w.postMessage({kind: 'run', file: window.chosen, outputName: 'FW.BIN'});", reads_allowed)


def check_hostile(driver, mode, args):
    """Names and files a hostile user gives the page: refused, told as errors, shown safely."""
    fixtures = pathlib.Path(args.fixtures)
    scratch = pathlib.Path(args.scratch)
    for flasher, output in OUTSIDE_NAMES:
        verdict = give(driver, fixtures / flasher, output)
        check(verdict.get_attribute("class") == "error" and "such as FW.BIN" in verdict.text
              and verdict.get_attribute("data-status") is None
              and not driver.find_element(By.ID, "log").text,
              "%s: output name %r: %r, status %s" % (mode, output, verdict.text,
                                                     verdict.get_attribute("data-status")))
    # A flasher under a name the typed scan numbers to: the error after the first piece, which
    # the banner names instead of saying that nothing was written.
    numbered = scratch / "numbered" / "PIECES.BI1"
    numbered.parent.mkdir(parents=True, exist_ok=True)
    shutil.copy(fixtures / "pieces.exe", numbered)
    verdict = give(driver, numbered, "PIECES.BIN")
    check(verdict.get_attribute("data-status") == "55" and "Written before the error: PIECES.BIN." in verdict.text
          and "Nothing was written" not in verdict.text,
          "%s: an error after a piece: %r" % (mode, verdict.text))
    # A folder through the file input: its File cannot be read, which the page tells before
    # any run; and the worker, handed it anyway, gives the program's read error, not a verdict.
    folder = scratch / "adir"
    folder.mkdir(parents=True, exist_ok=True)
    driver.execute_script(
        "document.addEventListener('change', (e) => {"
        " if (e.target.id === 'file') window.chosen = e.target.files[0]; }, true);")
    verdict = give(driver, folder, "FW.BIN")
    check(verdict.get_attribute("class") == "error" and "cannot read adir" in verdict.text
          and verdict.get_attribute("data-status") is None,
          "%s: a folder through the file input: %r" % (mode, verdict.text))
    ran = worker_run(driver, 0)
    check(ran == [-1, 0, "the flasher cannot be read (NotFoundError)"],
          "%s: the worker on a folder: %r" % (mode, ran))
    # A flasher whose reads fail once the worker's first has passed (as when it is removed
    # during the run): the program's read error, never a search of what came before.
    give(driver, fixtures / "flash.exe", "FW.BIN")
    ran = worker_run(driver, 1)
    check(ran[0] == 57 and ran[1] == 0 and "cannot read" in ran[2],
          "%s: the worker on a flasher whose reads fail: %r" % (mode, ran))
    # A bidirectional override in the flasher's name and in the output name, shown as its bytes.
    bidi = scratch / "bidi" / "RLO\u202ecod.exe"
    bidi.parent.mkdir(parents=True, exist_ok=True)
    shutil.copy(fixtures / "flash.exe", bidi)
    verdict = give(driver, bidi, "FW\u202e.BIN")
    texts = shown_texts(driver)
    check(verdict.get_attribute("data-status") == "0" and not any("\u202e" in t for t in texts)
          and "FW\\xE2\\x80\\xAE.BIN" in texts[0] and "RLO\\xE2\\x80\\xAEcod.exe" in texts[1]
          and "FW\\xE2\\x80\\xAE.BIN" in texts[2],
          "%s: names with U+202E shown as %r" % (mode, texts[:3]))


def main():
    parser = argparse.ArgumentParser()
    for option in ("--page", "--native", "--fixtures", "--shots", "--scratch", "--make-sample"):
        parser.add_argument(option)
    args = parser.parse_args()
    pathlib.Path(args.shots).mkdir(parents=True, exist_ok=True)
    scratch = pathlib.Path(args.scratch)
    make_sample = args.make_sample or str(pathlib.Path(args.native).parent / "tests/support/make_sample")
    start, size = map(int, subprocess.run([make_sample, "--image"], capture_output=True,
                                          text=True, check=True).stdout.split())
    # The sample behind 7.5 MiB of the fixture with no firmware: its image lies across the end
    # of the worker's first slice of the File (8 MiB), so its bytes come from two slices.
    across = scratch / "made" / "across.exe"
    across.parent.mkdir(parents=True, exist_ok=True)
    plain = (pathlib.Path(args.fixtures) / "plain.exe").read_bytes()
    lead = (15 << 19)
    across.write_bytes((plain * (lead // len(plain) + 1))[:lead] +
                       (pathlib.Path(args.fixtures) / "flash.exe").read_bytes())
    cases = CASES + [("across-slices", str(across), "across.exe", "FW.BIN")]
    server = serve(args.page)
    places = [("server", "http://127.0.0.1:%d/index.html" % server.server_address[1]),
              ("file", pathlib.Path(args.page).resolve().as_uri() + "/index.html")]
    for mode, url in places:
        profile = scratch / ("profile-" + mode)
        shutil.rmtree(profile, ignore_errors=True)
        driver = browser(profile, scratch / "downloads")
        try:
            driver.get(url)
            WebDriverWait(driver, 30).until(lambda d: d.execute_script(
                "return document.readyState === 'complete' && !!document.getElementById('version').textContent;"))
            loaded = requests_in(driver)
            print("%s: loaded %s in %d requests" % (mode, url, len(loaded)))
            # From the keyboard: Tab reaches the drop box first, and Enter there opens the file
            # field's chooser (its click, seen here instead of a dialog).
            driver.execute_script(
                "const f = document.getElementById('file'); f.click = () => { f.dataset.opened = 'yes'; };")
            driver.find_element(By.TAG_NAME, "body").send_keys(Keys.TAB)
            focused = driver.execute_script("return document.activeElement.id;")
            driver.switch_to.active_element.send_keys(Keys.ENTER)
            check(focused == "drop" and driver.find_element(By.ID, "file").get_attribute("data-opened") == "yes",
                  "%s: Tab then Enter: focus on %r, chooser %s" % (mode, focused, driver.find_element(
                      By.ID, "file").get_attribute("data-opened")))
            for case in cases:
                run_case(driver, mode, case, args, (start, size))
            # The too-many stop under a name that ends in a digit says why, and Enter in the
            # output name field runs the same flasher again under the name typed.
            verdict = give(driver, pathlib.Path(args.fixtures) / "pieces.exe", "FW8")
            check(verdict.get_attribute("data-status") == "2" and "more pieces than there were names" in verdict.text
                  and "ends in a digit" in verdict.text, "%s: too many under FW8: %r" % (mode, verdict.text))
            field = driver.find_element(By.ID, "output")
            field.clear()
            field.send_keys("FW.BIN")
            verdict = answer(driver, lambda: field.send_keys(Keys.ENTER))
            links = [a.get_attribute("download") for a in driver.find_elements(By.CSS_SELECTOR, "#downloads a")]
            check(verdict.get_attribute("data-status") == "3" and links == ["FW.BIN", "FW.BI1", "FW.BI2"],
                  "%s: Enter in the output name field: status %s, downloads %r" % (
                      mode, verdict.get_attribute("data-status"), links))
            # Two files dropped at once: refused, nothing run.
            driver.execute_script(
                "document.getElementById('verdict').removeAttribute('data-ready');"
                "const t = new DataTransfer();"
                "t.items.add(new File(['a'], 'A.EXE')); t.items.add(new File(['b'], 'B.EXE'));"
                "document.getElementById('drop').dispatchEvent("
                "new DragEvent('drop', {dataTransfer: t, bubbles: true, cancelable: true}));")
            verdict = driver.find_element(By.ID, "verdict")
            check(verdict.get_attribute("data-ready") == "yes" and "One flasher at a time" in verdict.text
                  and verdict.get_attribute("data-status") is None,
                  "%s: two files dropped at once: %r" % (mode, verdict.text))
            # A flasher chosen while another run goes on: the first is stopped, and the second,
            # handed to a worker not yet prepared, waits for its program and answers.
            slow = scratch / "slow" / "slow.exe"
            slow.parent.mkdir(parents=True, exist_ok=True)
            with open(slow, "wb") as out:
                out.truncate(1 << 30)
            driver.find_element(By.ID, "file").send_keys(str(slow))
            time.sleep(0.3)
            verdict = give(driver, pathlib.Path(args.fixtures) / "flash.exe", "FW.BIN")
            check(verdict.get_attribute("data-status") == "0" and verdict.get_attribute("class") == "flash",
                  "%s: a flasher chosen during a run: %r" % (mode, verdict.text))
            slow.unlink()
            # A file over 2 GiB (sparse): refused before any run.
            huge = scratch / "huge" / "huge.exe"
            huge.parent.mkdir(parents=True, exist_ok=True)
            with open(huge, "wb") as out:
                out.truncate(3 << 30)
            verdict = give(driver, huge)
            check("over 2 GiB" in verdict.text and verdict.get_attribute("data-status") is None,
                  "%s: a file over 2 GiB: %r" % (mode, verdict.text))
            huge.unlink()
            check_hostile(driver, mode, args)
            # 360 px wide: the sample again, the page must not need a sideways scroll.
            driver.set_window_size(360, 1700)
            run_case(driver, mode + "-360px", CASES[0], args, (start, size))
            wide = driver.execute_script(
                "return document.documentElement.scrollWidth <= document.documentElement.clientWidth;")
            check(wide, "%s: the page scrolls sideways at 360 px" % mode)
            driver.set_window_size(360, max(900, driver.execute_script(
                "return document.documentElement.scrollHeight;") + 40))
            # The map is drawn again to the new width a moment after the resize.
            WebDriverWait(driver, 10).until(lambda d: d.execute_script(
                "const m = document.getElementById('map');"
                "return m.querySelector('svg').viewBox.baseVal.width === m.clientWidth;"))
            driver.save_screenshot(str(pathlib.Path(args.shots) / ("%s-360px-sample.png" % mode)))
            later = [u for u in requests_in(driver) if not u.startswith(("blob:", "data:"))]
            check(not later, "%s: requests after load: %r" % (mode, later[:5]))
            resources = driver.execute_script(
                "return performance.getEntriesByType('resource').map(e => e.name)"
                ".filter(n => !n.startsWith('blob:') && !n.startsWith('data:'));")
            check(len(resources) <= 3, "%s: resources fetched: %r" % (mode, resources))
            # Not even a refused attempt: a user who checks "nothing leaves this machine" in the
            # browser's console finds no error there.
            errors = [e["message"][:200] for e in driver.get_log("browser") if e["level"] == "SEVERE"]
            check(not errors, "%s: errors in the browser's console: %r" % (mode, errors[:3]))
        finally:
            driver.quit()
    server.shutdown()
    print("browser: %d failure(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
