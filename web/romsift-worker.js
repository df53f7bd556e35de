// The worker's own part, behind the compiled program (createRomsift): one run on the file the
// page hands in. The file is mounted read on demand (WORKERFS: each read is a synchronous slice
// of the browser's File, never the whole file in memory), the run's folder /run is in memory
// (MEMFS), and everything the run wrote there goes back to the page with the spans its copies
// took from the flasher.
'use strict';

/// The name the source is given to the run under when its own fails the name rules.
const FALLBACK_NAME = 'FLASHER.EXE';

/// How much of the flasher one slice of the File reads: each synchronous read costs about a
/// millisecond whatever its size, and the program reads 128 KiB at a time; a larger slice is
/// quicker still, but holds more memory.
const SLICE = 4 << 20;

/// Each slice is a new ArrayBuffer, whose few bytes of object stand in the young generation
/// while its megabytes lie outside it: the program allocates nothing there, so the collector
/// would not run for hundreds of megabytes of dead slices. A few megabytes of short-lived
/// objects before each new slice make it run, and the tab's memory stays bounded.
function collectDeadSlices() {
  let junk = null;
  for (let i = 0; i < 120000; ++i) junk = { i, junk: i & 1023 ? null : junk };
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
        if (slice) collectDeadSlices();
        const sliceEnd = Math.min(at + SLICE, size);
        slice = null;
        sliceOf = null;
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

self.onmessage = (event) => {
  runOnce(event.data).catch((failure) => {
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
  const copies = new Map();  // file number (inode) -> copies
  const started = performance.now();
  const program = await createRomsift({
    romsiftOutput: (bytes) => self.postMessage({ kind: 'output', bytes }, [bytes.buffer]),
    romsiftCopied: (inode, output, start, length) => {
      if (!copies.has(inode)) copies.set(inode, []);
      copies.get(inode).push({ output, start, length });
    },
    print: () => {},
    printErr: (line) => self.postMessage({ kind: 'cause', line }),
    onAbort: (what) => self.postMessage({ kind: 'abort', what: String(what) }),
  });
  const FS = program.FS;
  const sourceName = program.ccall('romsift_name_passes', 'number', ['string'], [file.name])
    ? file.name : FALLBACK_NAME;
  readAhead(FS);
  FS.mkdir('/flasher');
  FS.mount(FS.filesystems.WORKERFS, { blobs: [{ name: sourceName, data: file }] }, '/flasher');
  FS.mkdir('/run');
  FS.symlink('/flasher/' + sourceName, '/run/' + sourceName);
  FS.chdir('/run');
  self.postMessage({ kind: 'start', sourceName });
  const tail = (sourceName.includes(' ') ? '"' + sourceName + '"' : sourceName) + ' ' + outputName;
  const status = program.callMain([tail]);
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
    heap: program.HEAPU8.length },
    files.map((f) => f.bytes.buffer));
}
