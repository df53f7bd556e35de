#!/usr/bin/env python3
"""The page against the native build: time and memory of a run on a large flasher-like file.

The file is README's fixture with no firmware (plain.exe) repeated to the size asked, so that
both searches read it whole. Everything runs pinned to the processors given (taskset's list):
the native build on the first of them alone (so the pass has one worker), the page in headless
Chromium (tests/web/browser_test.py's browser) on all of them, its program on one thread as
always, the browser's own threads (compilers, collector) and processes beside it. The two
alternate, ROUNDS times each. For the page, the run's time is taken in its worker (the mount of
the file to the program's exit status: the WebAssembly was compiled when the page loaded and
instantiated before the choice) and from the file's choice to the whole answer (verdict,
downloads with their SHA-256, map); the tab's memory is the resident memory of all the
browser's processes, sampled every 50 ms, above what it was before the file was chosen (the
ready worker included). The floor is FileReaderSync alone in a worker, reading the whole file
in slices of each size. Nothing here is a test.

  web_pairs.py --page DIR --native ROMSIFT --plain PLAIN.EXE --size MIB [--rounds N] [--cpus L]
  web_pairs.py --page DIR --native ROMSIFT --file FLASHER [--rounds N] [--cpus L]  (a file as it is)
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

# The slice sizes whose bare FileReaderSync cost is measured, in MiB.
FLOOR_SLICES = [1, 4, 8, 16]

# A worker that reads the chosen file whole in slices of the size given.
FLOOR_WORKER = """
self.onmessage = ({ data: { file, slice } }) => {
  const reader = new FileReaderSync();
  const started = performance.now();
  let total = 0;
  for (let at = 0; at < file.size; at += slice) {
    const bytes = reader.readAsArrayBuffer(file.slice(at, Math.min(at + slice, file.size)));
    total += bytes.byteLength;
  }
  self.postMessage({ total, milliseconds: performance.now() - started });
};
"""


def processors(text):
    cpus = []
    for part in text.split(","):
        first, _, last = part.partition("-")
        cpus.extend(range(int(first), int(last or first) + 1))
    return cpus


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


def floor_milliseconds(driver, big, slice_mib):
    """FileReaderSync alone on the whole file, in slices of slice_mib MiB."""
    driver.execute_script(
        "let f = document.getElementById('floor-file');"
        "if (!f) { f = document.createElement('input'); f.type = 'file'; f.id = 'floor-file';"
        "  f.hidden = true; document.body.appendChild(f); }"
        "f.value = '';")
    driver.find_element(By.ID, "floor-file").send_keys(str(big))
    result = driver.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "const w = new Worker(URL.createObjectURL(new Blob([arguments[0]], {type: 'text/javascript'})));"
        "w.onmessage = ({data}) => { w.terminate(); done(data); };"
        "w.postMessage({file: document.getElementById('floor-file').files[0], slice: arguments[1]});",
        FLOOR_WORKER, slice_mib << 20)
    return result["milliseconds"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--page", required=True)
    parser.add_argument("--native", required=True)
    parser.add_argument("--plain")
    parser.add_argument("--file")
    parser.add_argument("--size", type=int, default=64)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--cpus", default="8-10")
    args = parser.parse_args()
    native_program = str(pathlib.Path(args.native).resolve())
    cpus = processors(args.cpus)
    os.sched_setaffinity(0, set(cpus))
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
    driver.set_script_timeout(3600)
    native_times, page_runs, page_totals, growths = [], [], [], []
    floors = {s: [] for s in FLOOR_SLICES}
    compiled_by = set()
    try:
        driver.get(pathlib.Path(args.page).resolve().as_uri() + "/index.html")
        WebDriverWait(driver, 30).until(lambda d: d.execute_script(
            "return document.readyState === 'complete' &&"
            " document.documentElement.dataset.compileMilliseconds !== undefined;"))
        compile_ms = float(driver.execute_script(
            "return document.documentElement.dataset.compileMilliseconds;"))
        for _ in range(args.rounds):
            started = time.perf_counter()
            subprocess.run(["taskset", "-c", str(cpus[0]), native_program, str(big),
                            str(scratch / "out.bin")], cwd=scratch, stdout=subprocess.DEVNULL,
                           check=False)
            native_times.append((time.perf_counter() - started) * 1000)

            # The next run's worker is made behind the last: let it be ready, as a user's is.
            time.sleep(1)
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
            compiled_by.add(verdict.get_attribute("data-compiled-by"))
            growths.append((peak[0] - before) / 1024)
            for s in FLOOR_SLICES:
                floors[s].append(floor_milliseconds(driver, big, s))
    finally:
        driver.quit()
        for p in scratch.rglob("*"):
            if p.is_file():
                p.unlink()
    native = statistics.median(native_times)
    run = statistics.median(page_runs)
    total = statistics.median(page_totals)
    mib = size / 1048576
    print("%d bytes: native one worker %.1f ms; page run %.1f ms (%.2f x; first round %.1f), "
          "choice to answer %.1f ms (%.2f x); tab memory growth median %.0f MiB, largest %.0f MiB; "
          "WebAssembly compiled at load in %.0f ms (by the %s)"
          % (size, native, run, run / native, page_runs[0], total, total / native,
             statistics.median(growths), max(growths), compile_ms, "/".join(sorted(compiled_by))))
    print("floor, FileReaderSync alone: " + "; ".join(
        "%d MiB slices %.1f ms (%.2f ms/MiB)" % (s, statistics.median(floors[s]),
                                                statistics.median(floors[s]) / mib)
        for s in FLOOR_SLICES))


if __name__ == "__main__":
    main()
