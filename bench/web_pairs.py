#!/usr/bin/env python3
"""The page against the native build: time and memory of a run on a large flasher-like file.

The file is README's fixture with no firmware (plain.exe) repeated to the size asked, so that
both searches read it whole. The native build runs pinned to one processor (so the pass has one
worker), the page in headless Chromium (tests/web/browser_test.py's browser) pinned to the same
one; the two alternate, ROUNDS times each. For the page, the run's time is taken in its worker
(the program's start to its exit status) and from the file's choice to the verdict; the tab's
memory is the resident memory of all the browser's processes, sampled every 50 ms, above what it
was before the file was chosen. Nothing here is a test.

  web_pairs.py --page DIR --native ROMSIFT --plain PLAIN.EXE --size MIB [--rounds N] [--cpu C]
  web_pairs.py --page DIR --native ROMSIFT --file FLASHER [--rounds N] [--cpu C]   (a file as it is)
"""

import argparse
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests/web"))
import browser_test  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402


def browser_rss_kib(profile):
    total = 0
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            cmdline = pathlib.Path("/proc", pid, "cmdline").read_bytes()
            if str(profile).encode() not in cmdline:
                continue
            for line in pathlib.Path("/proc", pid, "status").read_text().splitlines():
                if line.startswith("VmRSS:"):
                    total += int(line.split()[1])
        except OSError:
            pass
    return total


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--page", required=True)
    parser.add_argument("--native", required=True)
    parser.add_argument("--plain")
    parser.add_argument("--file")
    parser.add_argument("--size", type=int, default=64)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--cpu", default="2")
    args = parser.parse_args()
    os.sched_setaffinity(0, {int(args.cpu)})
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="romsift-web-bench."))
    big = scratch / "big.exe"
    if args.file:
        big.write_bytes(pathlib.Path(args.file).read_bytes())
    else:
        piece = pathlib.Path(args.plain).read_bytes()
        with open(big, "wb") as out:
            left = args.size << 20
            while left > 0:
                out.write(piece[:left])
                left -= len(piece)
    size = big.stat().st_size
    profile = scratch / "profile"
    driver = browser_test.browser(profile, scratch / "downloads")
    native_times, page_runs, page_totals, growths = [], [], [], []
    try:
        driver.get(pathlib.Path(args.page).resolve().as_uri() + "/index.html")
        WebDriverWait(driver, 30).until(lambda d: d.execute_script(
            "return document.readyState === 'complete';"))
        for _ in range(args.rounds):
            started = time.perf_counter()
            subprocess.run([args.native, str(big), str(scratch / "out.bin")], cwd=scratch,
                           stdout=subprocess.DEVNULL, check=False)
            native_times.append((time.perf_counter() - started) * 1000)

            before = browser_rss_kib(profile)
            peak = [before]
            done = threading.Event()

            def sample():
                while not done.is_set():
                    peak[0] = max(peak[0], browser_rss_kib(profile))
                    time.sleep(0.05)

            sampler = threading.Thread(target=sample)
            sampler.start()
            driver.execute_script("document.getElementById('verdict').removeAttribute('data-ready');")
            driver.find_element(By.ID, "file").send_keys(str(big))
            WebDriverWait(driver, 3600).until(lambda d: d.execute_script(
                "return document.getElementById('verdict').dataset.ready === 'yes';"))
            done.set()
            sampler.join()
            verdict = driver.find_element(By.ID, "verdict")
            page_runs.append(float(verdict.get_attribute("data-run-milliseconds")))
            page_totals.append(float(verdict.get_attribute("data-milliseconds")))
            growths.append((peak[0] - before) / 1024)
    finally:
        driver.quit()
        for p in scratch.rglob("*"):
            if p.is_file():
                p.unlink()
    native = statistics.median(native_times)
    run = statistics.median(page_runs)
    total = statistics.median(page_totals)
    print("%d bytes: native one worker %.0f ms; page run %.0f ms (%.2f x), choice to verdict %.0f ms "
          "(%.2f x); tab memory growth median %.0f MiB, largest %.0f MiB"
          % (size, native, run, run / native, total, total / native,
             statistics.median(growths), max(growths)))


if __name__ == "__main__":
    main()
