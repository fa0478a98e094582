// The web page's conversion time and memory, against the native program's, for the inputs
// of bench/make_bench_inputs (scripts/web-check --bench runs it):
//   node bench/web_page.mjs PAGE_DIR NATIVE_DIR INPUTS_DIR WORK_DIR
// Each case runs window.pixforge.convert in headless Chromium (the page served from
// 127.0.0.1) and the native pixforge in a fresh directory, interleaved, and prints medians:
// the program's run in the worker (a fresh instance, the decode, scale and text), the whole
// call as the page sees it (with the copies to and from the worker), the native run, the
// WebAssembly memory the run grew to, and the most the page's renderer process held
// (VmHWM): after the page's first conversion, in a browser of the case's own, and after all
// of them (the garbage of earlier runs that the collector has not taken yet counts there).
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { launch, serve } from '../tests/web/browser.mjs';

const [pageDir, nativeDir, inputs, workDir] = process.argv.slice(2).map((p) => path.resolve(p));
const runs = Number(process.env.PIXFORGE_BENCH_RUNS || 7);
const cases = [
  ['zorvik.png 160x100', path.resolve('images/zorvik.png'), 'tessaly'],
  ['photo.png 1920x1080', path.join(inputs, 'photo.png'), 'tessaly'],
  ['baseline.jpg 4000x3000', path.join(inputs, 'baseline.jpg'), 'tessaly'],
  ['baseline.jpg 4000x3000 at its own size', path.join(inputs, 'baseline.jpg'), '4000x3000'],
];

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const mib = (bytes) => (bytes / 1048576).toFixed(1);

// The peak resident memory of every process of the browser, by pid.
function peaks(rootPid) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch (e) { /* gone */ }
  }
  const result = new Map();
  const walk = (pid) => {
    try {
      const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
      const cmdline = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      result.set(pid, { hwm: Number(/VmHWM:\s+(\d+)/.exec(status)[1]) * 1024, renderer: cmdline.includes('--type=renderer') });
    } catch (e) { /* gone */ }
    for (const child of children.get(pid) || []) walk(child);
  };
  walk(rootPid);
  return result;
}

function nativeRun(file, size) {
  const dir = fs.mkdtempSync(path.join(workDir, 'native-'));
  const start = process.hrtime.bigint();
  const run = spawnSync(path.join(nativeDir, 'pixforge'), ['-size', size, '-image', file, '-cache-dir', path.join(dir, 'cache'), '-output', path.join(dir, 'logo.bin')]);
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  if (run.status !== 0) throw new Error(`native run failed: ${run.stderr}`);
  fs.rmSync(dir, { recursive: true });
  return ms;
}

const server = await serve(pageDir);
const rendererPeak = (browser) =>
  Math.max(...[...peaks(browser.process().pid).values()].filter((p) => p.renderer).map((p) => p.hwm));
let browser = null;
// From the page's request to its board list, the programs compiled: once per case.
const ready = [];
console.log(`${runs} runs of each, medians`);
console.log('| Input | -size | page: program run | page: whole call | native run | WebAssembly memory | renderer peak RSS, 1 run | after all |');
console.log('|---|---|---|---|---|---|---|---|');
try {
  for (const [label, file, size] of cases) {
    // A browser per case, so that the renderer's peak is this case's.
    browser = await launch(workDir);
    const page = await browser.newPage();
    // Only this page's renderer: the browser's first tab goes.
    for (const other of await browser.pages()) if (other !== page) await other.close();
    const opening = process.hrtime.bigint();
    await page.goto(server.base + 'index.html');
    await page.waitForSelector('body[data-ready=true]', { polling: 'mutation' });
    ready.push(Number(process.hrtime.bigint() - opening) / 1e6);
    const bytes = fs.readFileSync(file).toString('base64');
    await page.evaluate((b64) => { window.benchBytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0)); }, bytes);
    const inPage = [], whole = [], native = [];
    let memory = 0, first = 0;
    for (let i = 0; i < runs + 1; ++i) {
      const r = await page.evaluate(async (name, size) => {
        const start = performance.now();
        const result = await window.pixforge.convert({ bytes: window.benchBytes, name, size });
        return { whole: performance.now() - start, run: result.milliseconds, memory: result.memoryBytes, status: result.status, stderr: result.stderr };
      }, path.basename(file), size);
      if (r.status !== 0) throw new Error(`${label}: ${r.stderr}`);
      const n = nativeRun(file, size);
      if (i === 0) {
        // The first compiles the program and warms the caches: not timed.
        first = rendererPeak(browser);
        continue;
      }
      inPage.push(r.run);
      whole.push(r.whole);
      native.push(n);
      memory = Math.max(memory, r.memory);
    }
    const all = rendererPeak(browser);
    console.log(`| ${label} | ${size} | ${median(inPage).toFixed(1)} ms | ${median(whole).toFixed(1)} ms | ${median(native).toFixed(1)} ms | ${mib(memory)} MiB | ${mib(first)} MiB | ${mib(all)} MiB |`);
    await browser.close();
    browser = null;
  }
  console.log(`\nThe page ready (loaded, its worker started, the programs compiled, the board table read): median ${median(ready).toFixed(0)} ms of ${ready.length}`);
} finally {
  if (browser) await browser.close();
  server.close();
}
