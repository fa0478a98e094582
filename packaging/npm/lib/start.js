'use strict';
// The npm package's commands: the native program where the package carries one for this
// system and processor (native/PLATFORM-ARCH/, Node's names: linux-x64, linux-arm64,
// win32-x64), the WebAssembly one elsewhere (macOS, other processors). PIXFORGE_WASM=1 in
// the environment runs the WebAssembly one everywhere.
const { spawn } = require('child_process');
const fs = require('fs');
const path = require('path');

const root = path.join(__dirname, '..');
const launcher = require(path.join(root, 'wasm', 'launcher.js'));

const ENDING_SIGNALS = ['SIGHUP', 'SIGINT', 'SIGQUIT', 'SIGTERM'];

function nativeProgram(name) {
  const file = path.join(root, 'native', `${process.platform}-${process.arch}`,
                         name + (process.platform === 'win32' ? '.exe' : ''));
  return fs.existsSync(file) ? file : null;
}

// The native program as a child with this process's standard streams. A signal sent to
// this process alone (a build tool's SIGTERM) is passed on; the child's end is this
// process's: its exit status, or the same signal.
function runNative(file, name) {
  const child = spawn(file, process.argv.slice(2), { stdio: 'inherit', argv0: launcher.programName(name) });
  const forward = (sig) => child.kill(sig);
  for (const sig of ENDING_SIGNALS) process.on(sig, forward);
  child.on('error', (e) => {
    fs.writeSync(2, `${name}: ${e.message}\n`);
    process.exitCode = 126;
  });
  child.on('exit', (code, signal) => {
    for (const sig of ENDING_SIGNALS) process.removeListener(sig, forward);
    if (signal) {
      process.kill(process.pid, signal);
      setTimeout(() => process.exit(128 + (require('os').constants.signals[signal] || 0)), 1000);
    } else {
      process.exitCode = code;
    }
  });
}

function start(name) {
  const native = process.env.PIXFORGE_WASM === '1' ? null : nativeProgram(name);
  if (native) {
    runNative(native, name);
  } else {
    launcher.run(path.join(root, 'wasm', name + '.js'), name);
  }
}

module.exports = { start, nativeProgram };
