// Writes the page's program script: the compiled program's script and the worker's own script
// as one string the page starts a worker from, and the WebAssembly in base64, which the page
// compiles once when it loads.
//   node pack-program.js VERSION PROGRAM.js PROGRAM.wasm WORKER.js OUT.js
'use strict';
const fs = require('fs');
const [version, program, wasm, worker, out] = process.argv.slice(2);
const source = fs.readFileSync(program, 'utf8') + '\n' + fs.readFileSync(worker, 'utf8');
fs.writeFileSync(out, '// ROMSIFT ' + version + ': the program, run by the page in a worker.\n' +
  'var ROMSIFT_VERSION = ' + JSON.stringify(version) + ';\n' +
  'var ROMSIFT_PROGRAM = ' + JSON.stringify(source) + ';\n' +
  'var ROMSIFT_WASM = ' + JSON.stringify(fs.readFileSync(wasm).toString('base64')) + ';\n');
