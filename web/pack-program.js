// Writes the page's program script: the compiled program (Emscripten's script, the
// WebAssembly inside) and the worker's own script, as one string the page starts a worker from.
//   node pack-program.js VERSION PROGRAM.js WORKER.js OUT.js
'use strict';
const fs = require('fs');
const [version, program, worker, out] = process.argv.slice(2);
const source = fs.readFileSync(program, 'utf8') + '\n' + fs.readFileSync(worker, 'utf8');
fs.writeFileSync(out, '// ROMSIFT ' + version + ': the program, run by the page in a worker.\n' +
  'var ROMSIFT_VERSION = ' + JSON.stringify(version) + ';\n' +
  'var ROMSIFT_PROGRAM = ' + JSON.stringify(source) + ';\n');
