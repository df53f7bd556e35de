// The page: takes one flasher (dropped or chosen), runs the program on it in a worker of its own,
// shows the log in the terminal's colours, the verdict, the written files as downloads and the
// map of where their bytes lie in the flasher. Nothing is sent anywhere: the file is read where
// it lies, and the downloads are made in the page.
'use strict';
(() => {
  const $ = (id) => document.getElementById(id);
  const SVG = 'http://www.w3.org/2000/svg';
  // The page's program reads no further than 2 GiB (Emscripten's reads take 32-bit offsets).
  const MAX_SIZE = 2147483647;
  let urls = [];
  let worker = null;

  $('version').textContent = ROMSIFT_VERSION;

  // The program's WebAssembly, compiled once when the page loads, and a worker made ready with it
  // before a file is chosen; each run takes the ready worker, and the next one is made behind it.
  // A browser that cannot hand a compiled module to a worker gives it the bytes to compile.
  const compileStarted = performance.now();
  const wasmBytes = Uint8Array.from(atob(ROMSIFT_WASM), (c) => c.charCodeAt(0));
  const compiled = WebAssembly.compile(wasmBytes).then((module) => {
    document.documentElement.dataset.compileMilliseconds = Math.round(performance.now() - compileStarted);
    return module;
  });
  const programUrl = URL.createObjectURL(new Blob([ROMSIFT_PROGRAM], { type: 'text/javascript' }));
  let spare = null;
  function makeSpare() {
    const made = new Worker(programUrl);
    compiled.then((module) => {
      try {
        made.postMessage({ kind: 'prepare', module });
      } catch {
        made.postMessage({ kind: 'prepare', bytes: wasmBytes });
      }
    }, () => made.postMessage({ kind: 'prepare', bytes: wasmBytes }));
    return made;
  }
  spare = makeSpare();

  const grouped = (n) => n.toLocaleString('en-US');
  const hex = (n) => '0x' + n.toString(16).toUpperCase();
  function sizeText(n) {
    if (n >= 1048576 && n % 1048576 === 0) return grouped(n) + ' bytes (' + n / 1048576 + ' MiB)';
    if (n >= 1024 && n % 1024 === 0) return grouped(n) + ' bytes (' + n / 1024 + ' KiB)';
    return grouped(n) + (n === 1 ? ' byte' : ' bytes');
  }
  // A name as the program shows one on a terminal: the C0 and C1 controls and the bidirectional
  // controls as \xNN for each of their UTF-8 bytes, so that no name can turn or hide the text
  // around it.
  const encoder = new TextEncoder();
  const isControl = (p) => p <= 0x1f || (p >= 0x7f && p <= 0x9f) || p === 0x61c ||
    p === 0x200e || p === 0x200f || (p >= 0x202a && p <= 0x202e) || (p >= 0x2066 && p <= 0x2069);
  function shown(name) {
    let text = '';
    for (const c of String(name)) {
      if (!isControl(c.codePointAt(0))) text += c;
      else for (const b of encoder.encode(c)) text += '\\x' + b.toString(16).toUpperCase().padStart(2, '0');
    }
    return text;
  }
  function element(tag, text, className) {
    const e = document.createElement(tag);
    if (text !== undefined) e.textContent = text;
    if (className) e.className = className;
    return e;
  }

  // The log: the console's bytes, whose colours come as the terminal's sequences (one colour on
  // black per line, the attributes reset behind it, a clear of the screen for the credits).
  const decoder = new TextDecoder('utf-8');
  let colour = null;
  function showOutput(bytes) {
    const text = decoder.decode(bytes, { stream: true });
    const log = $('log');
    const sequence = /\x1b\[([0-9;]*)([A-Za-z])/g;
    let at = 0;
    const add = (piece) => {
      if (piece) log.appendChild(element('span', piece, colour || 'c37'));
    };
    for (let m; (m = sequence.exec(text)) !== null; at = sequence.lastIndex) {
      add(text.slice(at, m.index));
      if (m[2] === 'J' && m[1] === '2') log.textContent = '';
      if (m[2] !== 'm') continue;
      for (const code of (m[1] || '0').split(';').map(Number)) {
        if (code === 0) colour = null;
        else if ((code >= 30 && code <= 37) || (code >= 90 && code <= 97)) colour = 'c' + code;
      }
    }
    add(text.slice(at));
    log.scrollTop = log.scrollHeight;
  }

  function showVerdict(kind, lines) {
    const verdict = $('verdict');
    verdict.className = kind;
    verdict.replaceChildren(...lines.map((l) => element('p', l.text, l.className)));
    verdict.hidden = false;
  }

  // The verdict from the exit status: 0 one image to flash, 3 several pieces to choose from
  // (also 0 with more than one file, as builds before that status said it), 2 written but not
  // to be flashed, 1 nothing found, any other number the error's. A status that says files were
  // written when the page finds too few of them in its folder is an error: the banner offers
  // every file it speaks of.
  function verdictOf(status, files, cause, outputName) {
    const names = files.map((f) => shown(f.name)).join(', ');
    if ((status === 0 || status === 2) && files.length === 0 || status === 3 && files.length < 2) {
      return ['error', [{ text: 'Error: the program reports ' + (status === 3 ? 'several files' : 'a file') +
        ' written, but the page finds ' + (files.length ? 'only ' + names : 'none') +
        ' in its folder, so it has nothing to offer for download. Nothing can be flashed from this run.' }]];
    }
    if (status === 3 || (status === 0 && files.length > 1)) {
      return ['choose', [{ text: 'Several pieces were written: choose the one for your drive before you flash anything.' },
        { text: 'Written: ' + names + '.' }]];
    }
    if (status === 0 && files.length === 1) {
      return ['flash', [{ text: 'One image to flash: ' + names + '.' }]];
    }
    const log = $('log').textContent;
    if (status === 2 && log.includes('too many pieces of firmware')) {
      // The names count up the output name's last byte to 9: a name that ends in a digit has fewer.
      const lines = [{ text: 'Written, but do not flash it: the flasher holds more pieces than there were names for, and the run stopped before the rest.' },
        { text: 'Written: ' + names + '.' }];
      if (/[0-9]$/.test(outputName)) {
        lines.push({ text: 'In this page: the output name ends in a digit, which leaves fewer numbered names; type one that does not (such as FW.BIN) and press Enter to run again.' });
      }
      return ['warn', lines];
    }
    if (status === 2) {
      // The BenQ verdict's own reason: a size no firmware has, or a flasher that ends inside it.
      const why = log.includes('ends inside the firmware')
        ? 'the flasher ends inside the image, which was completed with 00 bytes.'
        : log.includes('is not credible') ? 'its size is not a size that a firmware image has.'
          : 'the image is not known to be whole.';
      return ['warn', [{ text: 'Written, but do not flash it: ' + why },
        { text: 'Written: ' + names + '.' }]];
    }
    if (status === 1 && log.includes('typical string')) {
      return ['none', [{ text: 'Nothing found that ROMSIFT can take whole: the file holds the typical string of a firmware, but no image fits it. It may be a flasher of a layout ROMSIFT does not know.' }]];
    }
    if (status === 1) {
      return ['none', [{ text: 'Nothing found: this file holds no firmware that ROMSIFT knows. It may not be a flasher at all.' }]];
    }
    const m = /^romsift: error (\d+) \(([^)]*)\): ?(.*)$/.exec(cause || '');
    // Pieces saved before the error stay, whole; the run did not finish, so none is a verdict.
    const lines = [{ text: 'Error ' + status + (m ? ': ' + m[2] + '.' : '.') + (files.length === 0 ? ' Nothing was written.'
      : ' Written before the error: ' + names + '. The run did not finish: do not flash what it wrote; mend the error and run again.') }];
    if (m && m[3]) lines.push({ text: m[3], className: 'cause' });
    else if (cause) lines.push({ text: cause, className: 'cause' });
    // The cause's way out speaks of the command line; the page's own ways to another name.
    if (status === 52 && !outputName.trim()) {
      lines.push({ text: 'In this page: type a name in the Output name field, such as FW.BIN.' });
    }
    // 55: the output name is the flasher's or a file of this run; 64: a name breaks the rules,
    // the output name's when the cause begins with it, else the flasher's.
    if (status === 55 || status === 64 && m && m[3].startsWith('"' + shown(outputName) + '"')) {
      lines.push({ text: 'In this page: type another name in the Output name field and press Enter to run again.' });
    } else if (status === 64) {
      lines.push({ text: 'In this page: type another name in the Output name field, or rename the flasher before you drop it.' });
    }
    return ['error', lines];
  }

  async function sha256(bytes) {
    if (!(self.crypto && crypto.subtle)) return 'not computed: this page is not in a secure context (open it from a file or over https)';
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
    return Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
  }

  async function showFiles(files, sourceName, sourceLength) {
    const list = $('downloads');
    list.replaceChildren();
    for (const f of files) {
      const url = URL.createObjectURL(new Blob([f.bytes], { type: 'application/octet-stream' }));
      urls.push(url);
      const item = element('li');
      const link = element('a', shown(f.name));
      link.href = url;
      link.download = f.name;
      item.append(link, ', ' + sizeText(f.bytes.length) + ', SHA-256 ');
      const digest = element('code', '…');
      digest.className = 'sha256';
      item.append(digest);
      list.appendChild(item);
      digest.textContent = await sha256(f.bytes);
    }
    $('results').hidden = files.length === 0;
    drawMap(files, sourceName, sourceLength);
  }

  // The map: the flasher as a bar drawn to its length, and under it one row per written file
  // with a mark for each stretch of the flasher its bytes were copied from.
  let drawn = null;
  function drawMap(files, sourceName, sourceLength) {
    drawn = [files, sourceName, sourceLength];
    // Drawn to the width it is shown at, so that its labels keep the page's size of text.
    const width = Math.max($('map').clientWidth || $('results').clientWidth || 1000, 200);
    const row = 34, bar = 16;
    const height = row * (files.length + 1) + 8;
    const svg = document.createElementNS(SVG, 'svg');
    svg.setAttribute('viewBox', '0 0 ' + width + ' ' + height);
    svg.setAttribute('role', 'img');
    svg.setAttribute('aria-label', 'Where each written file lies in ' + shown(sourceName));
    const node = (tag, attributes, text) => {
      const e = document.createElementNS(SVG, tag);
      for (const [k, v] of Object.entries(attributes)) e.setAttribute(k, v);
      if (text !== undefined) e.textContent = text;
      return e;
    };
    const x = (offset) => sourceLength > 0 ? offset / sourceLength * width : 0;
    svg.appendChild(node('text', { x: 0, y: 13 }, shown(sourceName) + ', ' + sizeText(sourceLength)));
    svg.appendChild(node('rect', { class: 'flasher', x: 0, y: 16, width, height: bar }));
    const body = $('spans').tBodies[0];
    body.replaceChildren();
    files.forEach((f, i) => {
      const top = row * (i + 1);
      svg.appendChild(node('text', { x: 0, y: top + 13 }, shown(f.name)));
      svg.appendChild(node('rect', { class: 'flasher', x: 0, y: top + 16, width, height: bar }));
      for (const s of f.spans) {
        const mark = node('rect', {
          class: 'span', x: x(s.start), y: top + 16, width: Math.max(x(s.length), 2), height: bar,
          'data-file': f.name, 'data-start': s.start, 'data-length': s.length, 'data-output': s.output,
        });
        mark.appendChild(node('title', {}, shown(f.name) + ' ' + hex(s.output) + ': ' + sizeText(s.length) + ' from ' + hex(s.start)));
        svg.appendChild(mark);
        const tr = element('tr');
        tr.append(element('td', shown(f.name)), element('td', hex(s.output), 'number'),
          element('td', hex(s.start) + ' (' + grouped(s.start) + ')', 'number'),
          element('td', sizeText(s.length), 'number'));
        body.appendChild(tr);
      }
      // Bytes no copy wrote (a BenQ image the flasher ends inside is completed with 00) get a
      // row of their own, so the table accounts for every byte of the file.
      let covered = 0;
      const gaps = [];
      for (const s of [...f.spans].sort((a, b) => a.output - b.output)) {
        if (s.output > covered) gaps.push([covered, s.output]);
        covered = Math.max(covered, s.output + s.length);
      }
      if (covered < f.bytes.length) gaps.push([covered, f.bytes.length]);
      for (const [from, to] of gaps) {
        const zeros = f.bytes.subarray(from, to).every((b) => b === 0);
        const tr = element('tr');
        tr.className = 'unmapped';
        tr.append(element('td', shown(f.name)), element('td', hex(from), 'number'),
          element('td', zeros ? 'not in the flasher: 00 bytes' : 'not in the flasher'),
          element('td', sizeText(to - from), 'number'));
        body.appendChild(tr);
      }
    });
    $('map').replaceChildren(svg);
  }

  // Forgets the last run: its worker, its downloads, its log, verdict and map.
  function reset() {
    if (worker) worker.terminate();
    worker = null;
    for (const url of urls) URL.revokeObjectURL(url);
    urls = [];
    colour = null;
    drawn = null;
    $('log').textContent = '';
    $('source').textContent = '';
    $('results').hidden = true;
    $('verdict').hidden = true;
    $('verdict').removeAttribute('data-status');
  }

  function run(file, outputName) {
    reset();
    const started = chosen;
    let cause = '';
    let sourceName = file.name;
    // The ready worker runs this file; the next is made once this run has answered, so that
    // the two never run at once.
    worker = spare || makeSpare();
    spare = null;
    const answered = () => {
      $('verdict').dataset.ready = 'yes';
      if (!spare) spare = makeSpare();
    };
    worker.onmessage = async ({ data }) => {
      if (data.kind === 'ready') return;
      if (data.kind === 'output') showOutput(data.bytes);
      else if (data.kind === 'cause') {
        cause = data.line;
        $('log').appendChild(element('span', data.line + '\n', 'stderr c37'));
      } else if (data.kind === 'start') {
        sourceName = data.sourceName;
        const flasher = 'Flasher: ' + shown(file.name) + ', ' + sizeText(file.size);
        $('source').textContent = sourceName === file.name ? flasher + '.'
          : flasher + ', given to the program as ' + shown(sourceName) + ' (its own name breaks the name rules).';
      } else if (data.kind === 'failed') {
        worker.terminate();
        worker = null;
        showVerdict('error', [{ text: 'The program could not run: ' + data.what + '. Nothing was written.' }]);
        answered();
      } else if (data.kind === 'abort') {
        showVerdict('error', [{ text: 'The program stopped: ' + data.what + '. Nothing was written.' }]);
        answered();
      } else if (data.kind === 'done') {
        worker.terminate();
        worker = null;
        const [kind, lines] = verdictOf(data.status, data.files, cause, outputName);
        showVerdict(kind, lines);
        const verdict = $('verdict');
        verdict.dataset.status = data.status;
        verdict.dataset.runMilliseconds = Math.round(data.milliseconds);
        verdict.dataset.waitedMilliseconds = Math.round(data.waitedMilliseconds);
        verdict.dataset.heap = data.heap;
        verdict.dataset.compiledBy = data.compiledBy;
        await showFiles(data.files, sourceName, file.size);
        verdict.dataset.milliseconds = Math.round(performance.now() - started);
        answered();
      }
    };
    worker.onerror = (event) => {
      showVerdict('error', [{ text: 'The program could not run: ' + (event.message || 'unknown failure') + '.' }]);
      answered();
    };
    worker.postMessage({ kind: 'run', file, outputName });
  }

  function refuse(text) {
    reset();
    showVerdict('error', [{ text }]);
    $('verdict').dataset.ready = 'yes';
  }

  // Why the output name cannot be the name of a file in the page's own folder, if it cannot: the
  // program would write anywhere else in its memory, where the page offers nothing for download.
  function outputNameFault(name) {
    if (/[\/\\]/.test(name)) {
      return 'The output name is the name of the file to download, not a path: type it without "/" or "\\", such as FW.BIN. The browser saves the download where it saves downloads.';
    }
    if (name === '.' || name === '..') {
      return 'The output name "' + name + '" is a folder: type a file name, such as FW.BIN.';
    }
    // Each further piece's name counts up the name's last byte, which would cut a character of
    // several bytes in two: a name the log and the downloads would show differently.
    const end = Array.from(name).pop();
    if (end && end.codePointAt(0) > 0x7f) {
      return 'The output name ends in "' + shown(end) + '", a character of several bytes: the program counts up the last byte of the name for each further piece, which would cut it in two. End the name in a plain letter or digit, such as FW.BIN.';
    }
    return null;
  }

  // The first bytes of the file, read before the run: a folder given through the file field, or
  // a file the browser cannot read, is told as such instead of being searched as an empty file.
  async function readable(file) {
    try {
      await file.slice(0, 1).arrayBuffer();
      return true;
    } catch {
      return false;
    }
  }

  let taking = 0;
  // When the last file was dropped or chosen, for the time to the whole answer.
  let chosen = 0;
  async function take(files, items) {
    chosen = performance.now();
    const ticket = ++taking;
    if (items) {
      for (const item of items) {
        const entry = item.webkitGetAsEntry && item.webkitGetAsEntry();
        if (entry && entry.isDirectory) return refuse('That is a folder: drop the flasher file itself.');
      }
    }
    if (files.length === 0) return;
    if (files.length > 1) return refuse('One flasher at a time: drop or choose a single file.');
    if (files[0].size > MAX_SIZE) {
      return refuse('This file is over 2 GiB, more than the page can read: flashers are a few megabytes. The command-line program reads any size.');
    }
    const outputName = $('output').value;
    const fault = outputNameFault(outputName);
    if (fault) return refuse(fault);
    // Taken before the wait: the file field's list is emptied behind it, a drop's after the event.
    const file = files[0];
    const ok = await readable(file);
    if (ticket !== taking) return;
    if (!ok) {
      return refuse('The page cannot read ' + shown(file.name) + ': it may be a folder, or a file that was moved or may not be read. Choose the flasher file itself.');
    }
    last = file;
    run(file, outputName);
  }

  // The flasher of the last run, run again under a new output name when Enter is pressed in the
  // output name field.
  let last = null;
  $('output').addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || !last) return;
    e.preventDefault();
    take([last]);
  });

  let resizing = 0;
  window.addEventListener('resize', () => {
    clearTimeout(resizing);
    resizing = setTimeout(() => { if (drawn && !$('results').hidden) drawMap(...drawn); }, 100);
  });

  const drop = $('drop');
  drop.addEventListener('click', () => $('file').click());
  drop.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); $('file').click(); }
  });
  drop.addEventListener('dragover', (e) => { e.preventDefault(); drop.classList.add('over'); });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', (e) => {
    e.preventDefault();
    drop.classList.remove('over');
    take(e.dataTransfer.files, e.dataTransfer.items);
  });
  // A file dropped beside the box is taken too, never opened by the browser in place of the page.
  document.addEventListener('dragover', (e) => e.preventDefault());
  document.addEventListener('drop', (e) => {
    e.preventDefault();
    if (!drop.contains(e.target)) take(e.dataTransfer.files, e.dataTransfer.items);
  });
  $('file').addEventListener('change', (e) => {
    take(e.target.files);
    e.target.value = '';
  });
})();
