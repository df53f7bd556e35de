// The worker's own part, behind the compiled program (createRomsift): one run on the file the
// page hands in. The file is mounted read on demand (WORKERFS: each read is a synchronous slice
// of the browser's File, never the whole file in memory), the run's folder /run is in memory
// (MEMFS), and everything the run wrote there goes back to the page with the spans its copies
// took from the flasher.
'use strict';

/// The name the source is given to the run under when its own fails the name rules.
const FALLBACK_NAME = 'FLASHER.EXE';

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

self.onmessage = async (event) => {
  const { file, outputName } = event.data;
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
  self.postMessage({ kind: 'done', status, files, milliseconds: finished - started },
    files.map((f) => f.bytes.buffer));
};
