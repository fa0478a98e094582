// The page's worker: it runs pixforge and pixforge-preview, so that a large picture keeps
// the page answering. Every run is a fresh instance of the program, with its own memory and
// its own empty file system: a run ends as the program ends (its exit status, whatever it
// left in its memory), and nothing of one conversion reaches the next. Each program is
// compiled once; an instance costs only its start.
//
// scripts/web-zip puts this file after the programs' loaders (createPixforge and
// createPixforgePreview) and PIXFORGE_WASM, their WebAssembly in base64.
'use strict';

// The directory the programs run in. It shows in the program's lines ("Loaded: /page/...").
const WORKDIR = '/page';

const programs = {
  pixforge: { factory: createPixforge, wasm: PIXFORGE_WASM.pixforge },
  'pixforge-preview': { factory: createPixforgePreview, wasm: PIXFORGE_WASM.preview },
};

function decodeBase64(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

const compiled = new Map();
function compiledProgram(name) {
  if (!compiled.has(name)) compiled.set(name, WebAssembly.compile(decodeBase64(programs[name].wasm)));
  return compiled.get(name);
}

// Collects the bytes of standard output and standard error, each whole and, for the page's
// log, in the order the program wrote them.
class Streams {
  constructor() {
    this.out = [];
    this.err = [];
    this.chunks = [];
  }
  writer(name) {
    const all = this[name];
    return (byte) => {
      if (byte === null || byte === undefined) return;
      all.push(byte);
      const last = this.chunks[this.chunks.length - 1];
      if (last && last.stream === name) last.bytes.push(byte);
      else this.chunks.push({ stream: name, bytes: [byte] });
    };
  }
}

const utf8 = new TextDecoder('utf-8');
const text = (bytes) => utf8.decode(new Uint8Array(bytes));

function readIfThere(FS, path) {
  try {
    return FS.readFile(path);
  } catch (e) {
    return null;
  }
}

// Runs one program with args in WORKDIR holding the files `inputs` (name: bytes). Resolves
// to the exit status (null when the program did not end by itself), the two texts, the
// transcript in order, the files named in `wanted` that exist afterwards, the directory
// listing of `list`, and the peak of the program's memory.
async function runProgram(name, args, inputs, wanted, list) {
  const program = programs[name];
  const wasm = await compiledProgram(name);
  const streams = new Streams();
  let failInstantiation;
  const instantiationFailed = new Promise((_, reject) => { failInstantiation = reject; });
  let aborted = null;
  const started = performance.now();
  const module = await Promise.race([
    program.factory({
      thisProgram: name,
      noInitialRun: true,
      instantiateWasm(imports, receive) {
        WebAssembly.instantiate(wasm, imports).then((instance) => receive(instance), failInstantiation);
        return {};
      },
      preRun: [(m) => {
        m.FS.init(null, streams.writer('out'), streams.writer('err'));
        m.FS.mkdir(WORKDIR);
        for (const [file, bytes] of Object.entries(inputs)) m.FS.writeFile(WORKDIR + '/' + file, bytes);
        // The program takes its working directory from the system: emscripten's PWD, "/",
        // names another directory.
        m.FS.chdir(WORKDIR);
      }],
      onAbort(what) { aborted = String(what); },
      print() {},
      printErr() {},
    }),
    instantiationFailed,
  ]);
  let status = null;
  let error = null;
  try {
    status = module.callMain(args);
  } catch (e) {
    error = aborted || String(e && e.message ? e.message : e);
  }
  if (status === undefined) status = null;
  const files = {};
  for (const file of wanted) {
    const bytes = readIfThere(module.FS, WORKDIR + '/' + file);
    if (bytes) files[file] = bytes;
  }
  let listing = [];
  if (list) {
    try {
      listing = module.FS.readdir(WORKDIR + '/' + list).filter((n) => n !== '.' && n !== '..').sort();
    } catch (e) {
      listing = [];
    }
  }
  return {
    status,
    error,
    stdout: text(streams.out),
    stderr: text(streams.err),
    transcript: streams.chunks.map((c) => ({ stream: c.stream, text: text(c.bytes) })),
    files,
    listing,
    memoryBytes: module.HEAP8 ? module.HEAP8.buffer.byteLength : 0,
    milliseconds: performance.now() - started,
  };
}

// The board table, as the program itself has it (web/board_table.cc).
async function boardTable() {
  const wasm = await compiledProgram('pixforge');
  const module = await programs.pixforge.factory({
    noInitialRun: true,
    instantiateWasm(imports, receive) {
      WebAssembly.instantiate(wasm, imports).then((instance) => receive(instance));
      return {};
    },
    print() {},
    printErr() {},
  });
  const start = module._pixforge_board_table();
  const end = module.HEAPU8.indexOf(0, start);
  const table = text(module.HEAPU8.subarray(start, end));
  return table.split('\n').filter(Boolean).map((line) => {
    const [name, size] = line.split(' ');
    return { name, size };
  });
}

// A name the picture can have in WORKDIR: one element of a path.
function nameProblem(name) {
  if (typeof name !== 'string' || name === '' || name === '.' || name === '..') return 'the name must be a file name';
  if (name.includes('/') || name.includes('\0')) return 'the name must be a file name, without "/" or NUL';
  return null;
}

async function convert({ bytes, name, size }) {
  const problem = nameProblem(name);
  if (problem) throw new TypeError(problem);
  if (typeof size !== 'string') throw new TypeError('the size must be a text');
  // Without a dot or a backslash the program would take the name for a short name and look
  // it up in its images directory: "./" keeps it the path of the picture given.
  const image = /[.\\]/.test(name) ? name : './' + name;
  const args = ['-size', size, '-image', image];
  const run = await runProgram('pixforge', args, { [name]: bytes }, ['logo.bin'], 'cache');
  const output = run.status === 0 && run.files['logo.bin'] ? run.files['logo.bin'] : new Uint8Array(0);
  return {
    status: run.status,
    stdout: run.stdout,
    stderr: run.stderr,
    output,
    // The name the program gave the result in its cache, "<base>_<WxH>.bin".
    outputName: run.status !== 0 ? "" : run.listing.length === 1 ? run.listing[0] : "logo.bin",
    args: ['pixforge', ...args],
    transcript: run.transcript,
    error: run.error,
    memoryBytes: run.memoryBytes,
    milliseconds: run.milliseconds,
  };
}

async function preview({ text: panel, size, zoom }) {
  const args = ['-size', String(size), '-input', 'logo.bin', '-output', 'preview.png', '-zoom', String(zoom)];
  const run = await runProgram('pixforge-preview', args, { 'logo.bin': panel }, ['preview.png']);
  return {
    status: run.status,
    stdout: run.stdout,
    stderr: run.stderr,
    output: run.status === 0 && run.files['preview.png'] ? run.files['preview.png'] : new Uint8Array(0),
    args: ['pixforge-preview', ...args],
    error: run.error,
    memoryBytes: run.memoryBytes,
    milliseconds: run.milliseconds,
  };
}

const handlers = { convert, preview };

// One request at a time: two large pictures at once would need twice the memory.
let queue = Promise.resolve();
self.onmessage = (event) => {
  const { id, type, request } = event.data;
  queue = queue.then(async () => {
    try {
      const result = await handlers[type](request);
      const transfer = result.output && result.output.buffer ? [result.output.buffer] : [];
      self.postMessage({ id, result }, transfer);
    } catch (e) {
      self.postMessage({ id, error: { name: e && e.name, message: String(e && e.message ? e.message : e) } });
    }
  });
};

boardTable().then(
  (boards) => self.postMessage({ type: 'ready', boards }),
  (e) => self.postMessage({ type: 'failed', message: String(e && e.message ? e.message : e) }),
);
