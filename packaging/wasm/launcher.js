'use strict';
// Runs a pixforge program built for WebAssembly (pixforge.js and pixforge.wasm, made by
// scripts/wasm-build) under Node as the native program runs: its arguments, environment,
// working directory, standard streams and exit status, the machine's own files.
//
// The program runs on a worker thread. The main thread only waits, so it stays free for
// the signals that end a run (Ctrl-C, a build tool's SIGTERM): Node delivers them on the
// main thread's event loop, which a synchronous run on that thread would keep from ever
// turning. What a signal must respect is shared with the program through memory both
// threads see (interrupt_wasm.cc tells it):
//   HOLD     > 0 while the program holds signals back (a cache entry being written)
//   PENDING  set by the main thread when a signal came; the program stops at its next hold
//   WATCHED  1 while a file is being written in place; its name, device and inode follow
// A signal waits for the hold to end, ends the worker, removes the file being written if its
// name still leads to it, and then ends the process with the same signal, as the native
// program's handler does.
//
// Exports run(programFile, name) and programName(name). PIXFORGE_ARGV0, when set, is the program's argv[0] (the
// tests use it; a script cannot know the name it was typed as), and is not passed on.
const { Worker, isMainThread, parentPort, workerData } = require('worker_threads');
const fs = require('fs');
const path = require('path');

const HOLD = 0;
const PENDING = 1;
const WATCHED = 2;
const NAME_LENGTH = 3;
const IDENTITY_OFFSET = 16;  // two BigInt64 values: device, inode
const NAME_OFFSET = 32;
const NAME_BYTES = 65536;

// SIGPIPE too: Node ignores it, and a write to a closed pipe then fails with EPIPE, where
// the native program ends with the signal. Handled, it ends the run as the others do (the
// handler's removal gives it its default action back).
const ENDING_SIGNALS = ['SIGHUP', 'SIGINT', 'SIGQUIT', 'SIGTERM', 'SIGPIPE'];

// The argv[0] the native program would see: as typed when it was a path; through PATH the
// shell gives the script's full path, and the user typed its name.
function programName(name) {
  const given = process.env.PIXFORGE_ARGV0;
  if (given !== undefined) return given;
  const script = process.argv[1];
  if (!script) return name;
  if (path.isAbsolute(script)) {
    const dirs = (process.env.PATH || '').split(path.delimiter).map((d) => path.resolve(d || '.'));
    if (dirs.includes(path.dirname(script))) return path.basename(script).replace(/\.js$/, '');
  }
  return script;
}

function run(programFile, name) {
  const shared = new SharedArrayBuffer(NAME_OFFSET + NAME_BYTES);
  const state = new Int32Array(shared, 0, 4);
  const env = Object.assign({}, process.env);
  delete env.PIXFORGE_ARGV0;
  const worker = new Worker(__filename, {
    workerData: { programFile, argv0: programName(name), args: process.argv.slice(2), env, shared },
    // The program writes its standard streams with the system's write(), not through
    // Node's streams of the worker.
    stdin: false, stdout: false, stderr: false,
  });
  // The module is compiled here while the worker starts (each takes tens of milliseconds),
  // and handed over; the worker instantiates it.
  worker.postMessage(new WebAssembly.Module(fs.readFileSync(programFile.replace(/\.js$/, '.wasm'))));
  let ending = null;
  worker.on('error', (e) => {
    // The program's own failures end in exit(); this is Node's (a module that will not load).
    fs.writeSync(2, `${name}: ${e && e.stack ? e.stack : e}\n`);
    process.exitCode = 1;
  });
  worker.on('exit', (code) => {
    if (ending === null) {
      for (const sig of ENDING_SIGNALS) process.removeAllListeners(sig);
      if (process.exitCode === undefined) process.exitCode = code;
    }
  });

  const removeWatchedFile = () => {
    if (Atomics.load(state, WATCHED) !== 1) return;
    const length = Atomics.load(state, NAME_LENGTH);
    const file = Buffer.from(new Uint8Array(shared, NAME_OFFSET, length)).toString('utf8');
    const identity = new BigInt64Array(shared, IDENTITY_OFFSET, 2);
    try {
      const st = fs.lstatSync(file, { bigint: true });
      if (st.isFile() && st.dev === identity[0] && st.ino === identity[1]) fs.unlinkSync(file);
    } catch (e) {
      // gone already, or not ours to remove
    }
  };

  const onSignal = (sig) => {
    if (ending !== null) return;
    ending = sig;
    Atomics.store(state, PENDING, 1);
    // SIGPIPE is not held back (interrupt.h): the native program ends on it at once, and the
    // short file is removed below.
    while (sig !== 'SIGPIPE') {
      const holds = Atomics.load(state, HOLD);
      if (holds === 0) break;
      Atomics.wait(state, HOLD, holds);
    }
    // A worker that waits in a system call (the open of a FIFO without a reader) ends only
    // when that call returns, which may be never: it is given a moment, then the process
    // ends around it. It can do no harm meanwhile: with PENDING set, its next hold stops it
    // before it cuts, creates or marks anything, and the file it writes is watched already.
    const moment = new Promise((resolve) => setTimeout(resolve, 200));
    Promise.race([worker.terminate(), moment]).then(() => {
      removeWatchedFile();
      for (const s of ENDING_SIGNALS) process.removeAllListeners(s);
      process.kill(process.pid, sig);
      // The default action ends the process; should it not, the status a shell shows.
      setTimeout(() => process.exit(128 + require('os').constants.signals[sig]), 1000);
    });
  };
  for (const sig of ENDING_SIGNALS) process.on(sig, onSignal);
}

// ---- The worker: the program itself ----
function runProgram() {
  const { programFile, argv0, args, env, shared } = workerData;
  const state = new Int32Array(shared, 0, 4);
  const stop = () => {
    // Until the main thread ends this thread; nothing more of the program runs.
    Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0);
  };
  globalThis.pixforgeHost = {
    hold() {
      Atomics.add(state, HOLD, 1);
      if (Atomics.load(state, PENDING) === 1) this.release();
    },
    release() {
      Atomics.sub(state, HOLD, 1);
      Atomics.notify(state, HOLD);
      if (Atomics.load(state, PENDING) === 1) stop();
    },
    watch(file, dev, ino) {
      const bytes = Buffer.from(file, 'utf8');
      if (bytes.length > NAME_BYTES) return;
      new Uint8Array(shared, NAME_OFFSET, NAME_BYTES).set(bytes);
      const identity = new BigInt64Array(shared, IDENTITY_OFFSET, 2);
      identity[0] = BigInt.asIntN(64, dev);
      identity[1] = BigInt.asIntN(64, ino);
      Atomics.store(state, NAME_LENGTH, bytes.length);
      Atomics.store(state, WATCHED, 1);
    },
    unwatch() {
      Atomics.store(state, WATCHED, 0);
    },
  };
  // emscripten's C library starts from an environment of its own (USER=web_user, HOME,
  // PWD=/ ...): the program gets Node's instead, all of it and nothing else.
  const setEnvironment = (module) => {
    const ENV = module.ENV;
    if (!ENV) return;  // a program that reads no variable
    for (const key of ['USER', 'LOGNAME', 'PATH', 'PWD', 'HOME', 'LANG', '_']) ENV[key] = undefined;
    for (const [key, value] of Object.entries(env)) ENV[key] = value;
  };
  parentPort.once('message', (module) => {
    globalThis.pixforgeModule = {
      thisProgram: argv0,
      arguments: args,
      preRun: [setEnvironment],
      instantiateWasm(imports, receiveInstance) {
        const instance = new WebAssembly.Instance(module, imports);
        receiveInstance(instance, module);
        return instance.exports;
      },
    };
    require(programFile);
  });
}

if (!isMainThread && workerData && workerData.programFile) runProgram();

module.exports = { run, programName };
