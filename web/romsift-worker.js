// The worker's own part, behind the compiled program's script (createRomsift): one run on the
// file the page hands in. The page starts the worker before a file is chosen, with the program's
// WebAssembly already compiled; the worker instantiates it and waits. The file is mounted read on
// demand (WORKERFS: each read is a synchronous slice of the browser's File, never the whole file
// in memory), the run's folder /run is in memory (MEMFS), and everything the run wrote there goes
// back to the page with the spans its copies took from the flasher.
'use strict';

/// The name the source is given to the run under when its own fails the name rules.
const FALLBACK_NAME = 'FLASHER.EXE';

/// How much of the flasher one slice of the File reads: each synchronous read costs a few
/// milliseconds beside its bytes (in Chromium, 64 MiB took 191 ms in 1 MiB slices, 90 ms in
/// 8 MiB, 73 ms in 16 MiB), and the program reads 128 KiB at a time from the slice. Slices of
/// 16 MiB grew the tab by up to 63 MiB over a 1 GiB flasher, 8 MiB by up to 56 MiB.
const SLICE = 8 << 20;

/// How many short-lived objects are made before each new slice. Each slice is a new ArrayBuffer,
/// whose few bytes of object stand in the young generation while its megabytes lie outside it:
/// the program allocates nothing there, so the collector would not run for hundreds of
/// megabytes of dead slices. A few megabytes of short-lived objects make it run, and free them.
/// (Detaching each slice by ArrayBuffer.prototype.transfer(0) instead, with no nudge, grew the
/// tab by 65 MiB for a 64 MiB flasher in Chromium, against 35 MiB with the nudge.)
const NUDGE = 120000;

function collectDeadSlices() {
  let junk = null;
  for (let i = 0; i < NUDGE; ++i) junk = { i, junk: i & 1023 ? null : junk };
  return junk;
}

/// The error number of Emscripten's file system for an input/output error (EIO).
const EIO = 29;

/// WORKERFS's read, served from one slice of SLICE bytes read ahead: the only copy of the flasher
/// held in memory. A slice the browser cannot read (a folder given as a file, a file removed or
/// changed since it was chosen), or one shorter than the file's length says, fails the read with
/// EIO, which the program reports as its error: never a short file searched as if whole.
function readAhead(FS) {
  const workerfs = FS.filesystems.WORKERFS;
  const reader = new FileReaderSync();
  let slice = null;
  let sliceStart = 0;
  let sliceOf = null;
  workerfs.stream_ops.read = (stream, buffer, offset, length, position) => {
    const size = stream.node.size;
    if (position >= size) return 0;
    const end = Math.min(position + length, size);
    let done = 0;
    while (position + done < end) {
      const at = position + done;
      if (sliceOf !== stream.node || at < sliceStart || at >= sliceStart + slice.length) {
        // The last slice is let go before the nudge, so that the collector frees it too.
        const hadSlice = slice !== null;
        slice = null;
        sliceOf = null;
        if (hadSlice) collectDeadSlices();
        const sliceEnd = Math.min(at + SLICE, size);
        let bytes;
        try {
          bytes = new Uint8Array(reader.readAsArrayBuffer(stream.node.contents.slice(at, sliceEnd)));
        } catch {
          throw new FS.ErrnoError(EIO);
        }
        if (bytes.length !== sliceEnd - at) throw new FS.ErrnoError(EIO);
        slice = bytes;
        sliceStart = at;
        sliceOf = stream.node;
      }
      const from = at - sliceStart;
      const n = Math.min(end - at, slice.length - from);
      buffer.set(slice.subarray(from, from + n), offset + done);
      done += n;
    }
    return done;
  };
}

/// Spans of one output, in its order, merged where one copy goes on where the last ended.
function mergedSpans(copies) {
  copies.sort((a, b) => a.output - b.output);
  const spans = [];
  for (const copy of copies) {
    const last = spans[spans.length - 1];
    if (last && last.output + last.length === copy.output &&
        last.start + last.length === copy.start) {
      last.length += copy.length;
    } else {
      spans.push({ output: copy.output, start: copy.start, length: copy.length });
    }
  }
  return spans;
}

/// The copies of the run, by the number (inode) of the file they went to.
const copies = new Map();

/// The program, made when the page hands in its compiled WebAssembly (or, where a browser cannot
/// pass a compiled module to a worker, the bytes to compile here). A run handed in first (a file
/// chosen while the last run went on, before this worker was prepared) waits for it.
let madeProgram;
const program = new Promise((resolve) => { madeProgram = resolve; });
let compiledBy = 'page';

function prepare({ module, bytes }) {
  if (!module) compiledBy = 'worker';
  const made = createRomsift({
    instantiateWasm: (imports, receive) => {
      if (module) {
        WebAssembly.instantiate(module, imports).then((instance) => receive(instance, module));
      } else {
        WebAssembly.instantiate(bytes, imports).then((made) => receive(made.instance, made.module));
      }
      return {};
    },
    romsiftOutput: (bytes) => self.postMessage({ kind: 'output', bytes }, [bytes.buffer]),
    romsiftCopied: (inode, output, start, length) => {
      if (!copies.has(inode)) copies.set(inode, []);
      copies.get(inode).push({ output, start, length });
    },
    print: () => {},
    printErr: (line) => self.postMessage({ kind: 'cause', line }),
    onAbort: (what) => self.postMessage({ kind: 'abort', what: String(what) }),
  });
  madeProgram(made);
  made.then(() => self.postMessage({ kind: 'ready' }));
}

self.onmessage = ({ data }) => {
  if (data.kind === 'prepare') {
    prepare(data);
    return;
  }
  runOnce(data).catch((failure) => {
    self.postMessage({ kind: 'failed', what: String(failure && failure.message || failure) });
  });
};

async function runOnce({ file, outputName }) {
  // A File the browser cannot read (a folder given through the file field) fails here, as an
  // error, before the program could take it for a flasher with nothing in it.
  try {
    new FileReaderSync().readAsArrayBuffer(file.slice(0, 1));
  } catch (failure) {
    throw new Error('the flasher cannot be read (' + (failure && failure.name || failure) + ')');
  }
  const waited = performance.now();
  const ready = await program;
  // The run: from the mount of the file to the program's exit status.
  const started = performance.now();
  const FS = ready.FS;
  const sourceName = ready.ccall('romsift_name_passes', 'number', ['string'], [file.name])
    ? file.name : FALLBACK_NAME;
  readAhead(FS);
  FS.mkdir('/flasher');
  FS.mount(FS.filesystems.WORKERFS, { blobs: [{ name: sourceName, data: file }] }, '/flasher');
  FS.mkdir('/run');
  FS.symlink('/flasher/' + sourceName, '/run/' + sourceName);
  FS.chdir('/run');
  self.postMessage({ kind: 'start', sourceName });
  const tail = (sourceName.includes(' ') ? '"' + sourceName + '"' : sourceName) + ' ' + outputName;
  const status = ready.callMain([tail]);
  const finished = performance.now();
  const files = [];
  for (const name of FS.readdir('/run')) {
    if (name === '.' || name === '..' || name === sourceName) continue;
    const path = '/run/' + name;
    const stat = FS.stat(path);
    if (!FS.isFile(stat.mode)) continue;
    const bytes = FS.readFile(path);
    files.push({ name, bytes, spans: mergedSpans(copies.get(stat.ino) || []) });
  }
  self.postMessage({ kind: 'done', status, files, milliseconds: finished - started,
    waitedMilliseconds: started - waited, heap: ready.HEAPU8.length, compiledBy },
  files.map((f) => f.bytes.buffer));
}
