// The web page in a real headless Chromium (scripts/web-check runs this): from file:// and
// from a local static server, the API and the page's controls convert pictures with the
// native program's bytes and messages, and the page asks for nothing but its own files and
// logs no error. Node, with puppeteer-core from build/; run by scripts/web-check:
//   node tests/web/page_test.mjs PAGE_DIR NATIVE_DIR WORK_DIR
// PAGE_DIR is the unpacked pixforge-VERSION-web folder, NATIVE_DIR holds the native
// pixforge and pixforge-preview. With PIXFORGE_SCREENSHOT=FILE it also writes the page's
// screenshot there.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { launch, serve } from './browser.mjs';

const [pageDir, nativeDir, workDir] = process.argv.slice(2).map((p) => path.resolve(p));
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

let failures = 0;
let passes = 0;
function check(ok, what, detail) {
  if (ok) {
    passes++;
    return true;
  }
  failures++;
  console.log(`FAIL ${what}` + (detail === undefined ? '' : `\n${detail}`));
  return false;
}
function same(actual, expected, what) {
  return check(actual === expected, what, `  expected: ${JSON.stringify(expected)}\n  actual:   ${JSON.stringify(actual)}`);
}
function sameBytes(actual, expected, what) {
  const a = Buffer.from(actual), b = Buffer.from(expected);
  return check(a.equals(b), what, `  ${a.length} bytes against the native program's ${b.length}` +
    (a.length && b.length ? `, first difference at ${a.findIndex((v, i) => v !== b[i])}` : ''));
}

// ---- The native program: what the page must say and write ----
const fixtures = path.join(root, 'tests/fixtures');
const samples = path.join(root, 'images');

// The log lines' date and time, which differ from run to run.
const untimed = (text) => text.replace(/^\d{4}\/\d\d\/\d\d \d\d:\d\d:\d\d /gm, 'YYYY/MM/DD hh:mm:ss ');
// The memory the program may use differs: the machine's for the native one, the
// WebAssembly memory's for the page.
const PAGE_MEMORY = 4294901760;
const unmeasured = (text) => text.replace(/this machine's \d+ bytes/g, "this machine's N bytes");

// Runs the native pixforge as the page's worker runs its own: in an empty directory that
// holds the picture under its name, with the same arguments.
let nativeRuns = 0;
function native(bytes, name, size) {
  const dir = fs.mkdtempSync(path.join(workDir, `native-${nativeRuns++}-`));
  fs.mkdirSync(path.join(dir, 'page'));
  const cwd = path.join(dir, 'page');
  fs.writeFileSync(path.join(cwd, name), bytes);
  const image = /[.\\]/.test(name) ? name : './' + name;
  const run = spawnSync(path.join(nativeDir, 'pixforge'), ['-size', size, '-image', image],
    { cwd, argv0: 'pixforge', env: { ...process.env, PWD: cwd }, encoding: 'buffer' });
  const output = path.join(cwd, 'logo.bin');
  const cache = fs.existsSync(path.join(cwd, 'cache')) ? fs.readdirSync(path.join(cwd, 'cache')) : [];
  // The page's worker runs in /page: the program prints that directory where this run
  // printed its own.
  const here = (text) => untimed(text.toString('utf8').split(cwd).join('/page'));
  return {
    status: run.status,
    stdout: here(run.stdout),
    stderr: here(run.stderr),
    output: run.status === 0 ? fs.readFileSync(output) : Buffer.alloc(0),
    outputName: run.status === 0 ? cache[0] : '',
    dir: cwd,
  };
}

function nativePreview(panelFile, size, zoom) {
  const out = panelFile + `.${zoom}.png`;
  const run = spawnSync(path.join(nativeDir, 'pixforge-preview'),
    ['-size', size, '-input', panelFile, '-output', out, '-zoom', String(zoom)], { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`native pixforge-preview failed: ${run.stderr}`);
  return fs.readFileSync(out);
}

// ---- The cases: the samples, real-world kinds, damaged files and sizes too large ----
const picture = (dir, file) => ({ file: path.join(dir, file), name: file });
const conversions = [
  { ...picture(samples, 'zorvik.png'), sizes: ['tessaly', 'ravelon', 'CORVEL', '160x100', '64x40'] },
  { ...picture(samples, 'zorvik_240x135.png'), sizes: ['ravelon', 'pellori'] },
  { ...picture(samples, 'marendal.png'), sizes: ['tessaly', 'ravelon'] },
  { ...picture(samples, 'quenta.jpg'), sizes: ['tessaly', 'corvel'] },
  // 16-bit, palette with transparency, grey with alpha, interlaced.
  { ...picture(path.join(fixtures, 'png'), 'rgb16.png'), sizes: ['tessaly'] },
  { ...picture(path.join(fixtures, 'png'), 'rgba16.png'), sizes: ['ravelon'] },
  { ...picture(path.join(fixtures, 'png'), 'indexed8_trns.png'), sizes: ['tessaly'] },
  { ...picture(path.join(fixtures, 'png'), 'indexed4_trns_interlaced.png'), sizes: ['ravelon'] },
  { ...picture(path.join(fixtures, 'png'), 'greyalpha8.png'), sizes: ['tessaly'] },
  { ...picture(path.join(fixtures, 'png'), 'greyalpha16.png'), sizes: ['corvel'] },
  { ...picture(path.join(fixtures, 'png'), 'rgba8_interlaced.png'), sizes: ['tessaly'] },
  // CMYK (Adobe, inverted), YCCK, progressive JPEG.
  { ...picture(path.join(fixtures, 'jpeg'), 'block_cmyk.jpg'), sizes: ['tessaly'] },
  { ...picture(path.join(fixtures, 'jpeg'), 'block_ycck.jpg'), sizes: ['ravelon'] },
  { ...picture(path.join(fixtures, 'jpeg'), 'textured_progressive_restarts.jpg'), sizes: ['tessaly'] },
  { ...picture(path.join(fixtures, 'jpeg'), 'block_ycc420_dc_only_progressive.jpg'), sizes: ['corvel'] },
  // A name without a dot, which the page gives as ./NAME so it stays a path; names with a
  // blank, letters beyond ASCII and a backslash, printed as they are.
  { file: path.join(samples, 'zorvik.png'), name: 'logo', sizes: ['tessaly'] },
  { file: path.join(samples, 'zorvik.png'), name: 'Zorvik logo \u00fc.png', sizes: ['ravelon'] },
  { file: path.join(samples, 'quenta.jpg'), name: 'a\\b', sizes: ['ravelon'] },
  // Damaged and foreign files: the program's messages.
  { ...picture(path.join(fixtures, 'png'), 'cut_in_idat.png'), sizes: ['tessaly'] },
  { ...picture(path.join(fixtures, 'png'), 'bad_zlib_block.png'), sizes: ['tessaly'] },
  { ...picture(path.join(fixtures, 'png'), 'text.png'), sizes: ['tessaly'] },
  { ...picture(path.join(fixtures, 'jpeg'), 'fail_bad_huffman_code.jpg'), sizes: ['tessaly'] },
  { ...picture(path.join(fixtures, 'jpeg'), 'fail_truncated_scan.jpg'), sizes: ['ravelon'] },
  // Sizes the program refuses: malformed, empty (the usage listing first), and too large
  // for any memory; pictures too large to decode.
  { ...picture(samples, 'zorvik.png'), sizes: ['320', '0x5', '', '100000x100000', '9223372036854775807x2'] },
  { ...picture(path.join(fixtures, 'png'), 'huge_interlaced.png'), sizes: ['tessaly'] },
  { ...picture(path.join(fixtures, 'jpeg'), 'fail_huge_progressive.jpg'), sizes: ['tessaly'] },
];

// ---- The page, served and from the disk, in the browser ----
const server = await serve(pageDir);
const served = server.served;
const serverBase = server.base;
const fileBase = pathToFileURL(pageDir).href + '/';

const BROWSER_ZONE = 'Pacific/Kiritimati';
// A browser that cannot start here (a container without the namespaces its sandbox needs,
// say) is the machine's reason, not the page's: the check is skipped, saying why.
let browser;
try {
  // The log lines show the browser's local time: a zone 14 hours from UTC, where a time of
  // the wrong zone shows.
  browser = await launch(workDir, { TZ: BROWSER_ZONE });
} catch (e) {
  console.log(`web page: skipped: Chromium did not start here: ${e.message.split('\n')[0]}`);
  server.close();
  process.exit(0);
}

// A page of the origin, with every request, console message and error of it and of its
// worker recorded.
async function openPage(base, label) {
  const page = await browser.newPage();
  const problems = [];
  const requests = [];
  page.on('request', (r) => requests.push(r.url()));
  page.on('console', (m) => { if (m.type() === 'error' || m.type() === 'warn') problems.push(`console ${m.type()}: ${m.text()}`); });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('workercreated', (worker) => {
    worker.on('console', (m) => { if (m.type() === 'error' || m.type() === 'warn') problems.push(`worker console ${m.type()}: ${m.text()}`); });
  });
  await page.setViewport({ width: 1680, height: 900 });
  await page.goto(base + 'index.html');
  await page.waitForSelector('body[data-ready=true]', { timeout: 30000 });
  page.done = () => {
    const own = (url) => url.startsWith(base) || url.startsWith('blob:');
    check(requests.every(own), `${label}: the page asks only for its own files`,
      requests.filter((u) => !own(u)).join('\n'));
    check(problems.length === 0, `${label}: no console error or warning, no page error`, problems.join('\n'));
  };
  return page;
}

async function convertInPage(page, bytes, name, size) {
  const result = await page.evaluate(async (b64, name, size) => {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const r = await window.pixforge.convert({ bytes, name, size });
    let binary = '';
    for (const byte of r.output) binary += String.fromCharCode(byte);
    return { ...r, output: btoa(binary), outputType: Object.prototype.toString.call(r.output) };
  }, Buffer.from(bytes).toString('base64'), name, size);
  result.output = Buffer.from(result.output, 'base64');
  return result;
}

async function apiCases(page, label) {
  for (const c of conversions) {
    const bytes = fs.readFileSync(c.file);
    for (const size of c.sizes) {
      const what = `${label}: convert ${c.name} -size ${JSON.stringify(size)}`;
      const expected = native(bytes, c.name, size);
      const got = await convertInPage(page, bytes, c.name, size);
      same(got.outputType, '[object Uint8Array]', `${what}: output is a Uint8Array`);
      same(got.status, expected.status, `${what}: status`);
      same(got.stdout, expected.stdout, `${what}: standard output`);
      same(unmeasured(untimed(got.stderr)), unmeasured(expected.stderr), `${what}: standard error`);
      sameBytes(got.output, expected.output, `${what}: panel text`);
      same(got.outputName, expected.outputName, `${what}: the result's name`);
      // The page's memory is the WebAssembly memory's: a target too large for it is refused
      // with the program's message, naming it.
      if (/this machine's \d+ bytes/.test(got.stderr)) {
        check(got.stderr.includes(`this machine's ${PAGE_MEMORY} bytes`), `${what}: names the page's memory`, got.stderr);
      }
    }
  }
  // The preview: pixforge-preview's PNG at each zoom, and its message for text that is
  // not the panel text of the size.
  const ravelon = native(fs.readFileSync(path.join(samples, 'zorvik.png')), 'zorvik.png', 'ravelon');
  for (const [text, size, zoom] of [[ravelon.output, 'ravelon', 1], [ravelon.output, 'ravelon', 3], [ravelon.output, '240X135', 2],
    [ravelon.output, 'tessaly', 1], [Buffer.from('00000g'), '1x1', 1], [ravelon.output, 'ravelon', 100], [ravelon.output, 'ravelon', 0]]) {
    const what = `${label}: preview -size ${size} -zoom ${zoom}`;
    const got = await page.evaluate(async (b64, size, zoom) => {
      const text = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const r = await window.pixforge.preview({ text, size, zoom });
      let binary = '';
      for (const byte of r.output) binary += String.fromCharCode(byte);
      return { ...r, output: btoa(binary) };
    }, text.toString('base64'), size, zoom);
    const dir = fs.mkdtempSync(path.join(workDir, 'preview-'));
    fs.writeFileSync(path.join(dir, 'logo.bin'), text);
    const expected = spawnSync(path.join(nativeDir, 'pixforge-preview'), ['-size', size, '-input', 'logo.bin', '-output', 'preview.png', '-zoom', String(zoom)],
      { cwd: dir, argv0: 'pixforge-preview', encoding: 'utf8' });
    same(got.status, expected.status, `${what}: status`);
    same(got.stdout, expected.stdout, `${what}: standard output`);
    same(untimed(got.stderr), untimed(expected.stderr), `${what}: standard error`);
    sameBytes(Buffer.from(got.output, 'base64'), expected.status === 0 ? fs.readFileSync(path.join(dir, 'preview.png')) : Buffer.alloc(0), `${what}: the PNG`);
  }

  // The log line's date and time are the browser's local ones.
  const before = Date.now();
  const dated = await convertInPage(page, Buffer.alloc(1), 'x.png', 'tessaly');
  const after = Date.now();
  const local = (t) => new Intl.DateTimeFormat('en-CA', { timeZone: BROWSER_ZONE, year: 'numeric', month: '2-digit', day: '2-digit',
    hour: '2-digit', minute: '2-digit', second: '2-digit', hourCycle: 'h23' }).format(new Date(t)).replace(/-/g, '/').replace(',', '');
  const stamp = dated.stderr.slice(0, 19);
  check(stamp >= local(Math.floor(before / 1000) * 1000) && stamp <= local(after), `${label}: the log line has the browser's local time`,
    `  ${stamp}, between ${local(before)} and ${local(after)} in ${BROWSER_ZONE}`);

  // Too large for the page, though not for this machine: refused all the same, at once.
  const zorvik = fs.readFileSync(path.join(samples, 'zorvik.png'));
  const big = await convertInPage(page, zorvik, 'zorvik.png', '20000x20000');
  same(big.status, 1, `${label}: 20000x20000 is refused`);
  check(/^\d{4}\/\d\d\/\d\d \d\d:\d\d:\d\d target size 20000x20000 is too large: its output needs more than half of this machine's 4294901760 bytes of memory\n$/.test(big.stderr),
    `${label}: 20000x20000 gets the program's message`, big.stderr);
  // Every call is a fresh run: a second conversion of the same name prints the miss road again.
  const first = await convertInPage(page, zorvik, 'zorvik.png', 'tessaly');
  const again = await convertInPage(page, zorvik, 'zorvik.png', 'tessaly');
  same(again.stdout, first.stdout, `${label}: a repeated conversion runs afresh`);
  // The conversion runs beside the page: while a large one goes on, the page's own code
  // runs (a conversion on the page's thread would hold every timer until it ended).
  const ticks = await page.evaluate(async (b64) => {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    let ticks = 0, running = true;
    const tick = () => { if (running) { ticks++; setTimeout(tick, 0); } };
    const call = window.pixforge.convert({ bytes, name: 'zorvik.png', size: '4000x3000' });
    setTimeout(tick, 0);
    const result = await call;
    running = false;
    return { ticks, status: result.status, length: result.output.length };
  }, zorvik.toString('base64'));
  same(`${ticks.status} ${ticks.length}`, '0 72000000', `${label}: 4000x3000 converted`);
  check(ticks.ticks > 0, `${label}: the page runs while the worker converts`, JSON.stringify(ticks));
  // What is no file name is refused by the API itself, without running the program.
  const refused = await page.evaluate(async () => {
    const out = [];
    for (const name of ['', '..', 'a/b.png']) {
      try {
        await window.pixforge.convert({ bytes: new Uint8Array(1), name, size: 'tessaly' });
        out.push('accepted');
      } catch (e) {
        out.push(e.name);
      }
    }
    for (const call of [{ bytes: [1, 2], name: 'a.png', size: 'tessaly' }, { bytes: new Uint8Array(1), name: 'a.png', size: 320 }, undefined]) {
      // Refused as a rejected promise, never thrown at the caller.
      const promise = window.pixforge.convert(call);
      await promise.then(() => out.push('accepted'), (e) => out.push(e.name));
    }
    return out.join(' ');
  });
  same(refused, 'TypeError TypeError TypeError TypeError TypeError TypeError', `${label}: names with a slash or none, bytes that are no Uint8Array and a size that is no text are refused`);
}

// The boards the page lists are the program's: the names of its -size help text, in order.
async function boardCases(page, label) {
  const listed = await page.$$eval('#board-list label', (labels) => labels.map((l) => l.textContent.trim()));
  const usage = spawnSync(path.join(nativeDir, 'pixforge'), ['-h'], { encoding: 'utf8' }).stderr;
  const names = /target name \(([^)]*)\)/.exec(usage)[1].split(', ');
  same(listed.map((l) => l.split(' ')[0]).join(','), names.join(','), `${label}: the page lists the program's boards`);
  for (const entry of listed) {
    const [name, size] = entry.split(' ');
    const expected = native(fs.readFileSync(path.join(samples, 'zorvik.png')), 'zorvik.png', name);
    same(`${name} (${/^Resizing to (\S+)\.\.\.$/m.exec(expected.stdout)[1]})`, `${name} ${size}`, `${label}: ${name}'s size`);
  }
}

function waitForDownload(dir, name, timeout = 15000) {
  const file = path.join(dir, name);
  const end = Date.now() + timeout;
  return new Promise((resolve, reject) => {
    const poll = () => {
      if (fs.existsSync(file) && !fs.existsSync(file + '.crdownload')) return resolve(fs.readFileSync(file));
      if (Date.now() > end) return reject(new Error(`no download ${name} in ${dir}: ${fs.readdirSync(dir).join(', ')}`));
      setTimeout(poll, 50);
    };
    poll();
  });
}

async function resultBoxes(page) {
  await page.waitForSelector('body[data-done=true]', { timeout: 120000 });
  return page.$$eval('.result', (boxes) => boxes.map((box) => ({
    heading: box.querySelector('h2').textContent,
    status: box.dataset.status,
    log: box.querySelector('pre') ? box.querySelector('pre').textContent : '',
    links: [...box.querySelectorAll('a[download]')].map((a) => a.getAttribute('download')),
    images: [...box.querySelectorAll('img')].map((img) => ({
      natural: `${img.naturalWidth}x${img.naturalHeight}`,
      shown: `${img.getBoundingClientRect().width}x${img.getBoundingClientRect().height}`,
      rendering: getComputedStyle(img).imageRendering,
      alt: img.alt,
    })),
  })));
}

async function uiCases(page, label) {
  const downloads = fs.mkdtempSync(path.join(workDir, 'downloads-'));
  const cdp = await page.createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });

  // Labels: every control has one, and the focus goes through them in the page's order.
  const unlabelled = await page.$$eval('input, select, button', (controls) =>
    controls.filter((c) => !(c.labels && c.labels.length) && !c.getAttribute('aria-label') && !c.textContent.trim()).map((c) => c.id));
  same(unlabelled.join(','), '', `${label}: every control is labelled`);
  const order = [];
  await page.evaluate(() => document.activeElement.blur());
  for (let i = 0; i < 12; ++i) {
    await page.keyboard.press('Tab');
    order.push(await page.evaluate(() => document.activeElement.id || document.activeElement.tagName));
  }
  const boards = await page.$$eval('#board-list input', (inputs) => inputs.map((i) => i.id));
  same(order.slice(0, boards.length + 5).join(' '), ['picture', ...boards, 'custom-size', 'add-size', 'zoom', 'convert'].join(' '),
    `${label}: the focus order`);

  // The file chooser, the first two boards (checked from the start) and a size typed and
  // added with the keyboard; converted with Enter on the button.
  const chooser = await page.$('#picture');
  await chooser.uploadFile(path.join(samples, 'zorvik.png'));
  let boxes = await resultBoxes(page);
  same(boxes.length, 2, `${label}: choosing a file converts for the boards checked`);
  await page.focus('#custom-size');
  await page.keyboard.type('64x40');
  await page.keyboard.press('Enter');
  same(await page.evaluate(() => document.activeElement.id), 'custom-size', `${label}: Enter adds the size and leaves the focus there`);
  await page.focus('#convert');
  await page.keyboard.press('Enter');
  boxes = await resultBoxes(page);
  const zorvik = fs.readFileSync(path.join(samples, 'zorvik.png'));
  const targets = [['ravelon', 'ravelon (240x135)', 240, 135], ['tessaly', 'tessaly (320x240)', 320, 240], ['64x40', '64x40', 64, 40]];
  same(boxes.map((b) => b.heading).join(' | '), targets.map((t) => t[1]).join(' | '), `${label}: one result per target, in order`);
  for (const [i, [size, , width, height]] of targets.entries()) {
    const box = boxes[i];
    if (!box) continue;
    const expected = native(zorvik, 'zorvik.png', size);
    same(box.status, '0', `${label}: ${size}: converted`);
    same(box.log, `$ pixforge -size ${size} -image zorvik.png\n${expected.stdout}`, `${label}: ${size}: the program's lines`);
    same(box.links.join(' '), `${expected.outputName} ${expected.outputName.replace(/\.bin$/, '.png')}`, `${label}: ${size}: the downloads' names`);
    same(box.images.map((img) => `${img.natural} ${img.shown} ${img.rendering}`).join(' | '),
      `${width}x${height} ${width}x${height} pixelated | ${width}x${height} ${width * 2}x${height * 2} pixelated`,
      `${label}: ${size}: 1:1 and enlarged twice without smoothing`);
    // Both downloads, clicked, hold the native program's bytes.
    const links = await page.$$(`.result:nth-child(${i + 1}) a[download]`);
    await links[0].click();
    const panel = await waitForDownload(downloads, expected.outputName);
    sameBytes(panel, expected.output, `${label}: ${size}: the downloaded panel text`);
    await links[1].click();
    const png = await waitForDownload(downloads, expected.outputName.replace(/\.bin$/, '.png'));
    sameBytes(png, nativePreview(path.join(expected.dir, 'logo.bin'), size, 1), `${label}: ${size}: the downloaded preview`);
    fs.rmSync(path.join(downloads, expected.outputName));
    fs.rmSync(path.join(downloads, expected.outputName.replace(/\.bin$/, '.png')));
  }
  // Another enlargement redraws the results shown at once, still without smoothing.
  await page.select('#zoom', '4');
  const zoomed = await page.$$eval('.result img.enlarged', (imgs) => imgs.map((img) => {
    const box = img.getBoundingClientRect();
    return `${box.width}x${box.height} ${getComputedStyle(img).imageRendering} ${img.nextElementSibling.textContent}`;
  }));
  same(zoomed.join(' | '), targets.map(([, , w, h]) => `${w * 4}x${h * 4} pixelated 4×, each panel pixel a 4x4 block`).join(' | '),
    `${label}: the enlargement chosen applies to the results shown`);
  await page.select('#zoom', '2');

  // The preview shown is the one downloaded: its pixels, read back from the page.
  const enlarged = await page.evaluate(async () => {
    const img = document.querySelector('.result img');
    const canvas = new OffscreenCanvas(img.naturalWidth, img.naturalHeight);
    const ctx = canvas.getContext('2d');
    ctx.drawImage(img, 0, 0);
    const data = ctx.getImageData(0, 0, img.naturalWidth, img.naturalHeight).data;
    let hex = '';
    for (let i = 0; i < data.length; i += 4) hex += [data[i], data[i + 1], data[i + 2]].map((v) => v.toString(16).padStart(2, '0')).join('');
    return hex;
  });
  same(enlarged, native(zorvik, 'zorvik.png', 'ravelon').output.toString('latin1'), `${label}: the picture shown has the panel text's colours`);

  if (process.env.PIXFORGE_SCREENSHOT && label === 'server') {
    await page.evaluate(() => document.activeElement.blur());
    await page.screenshot({ path: process.env.PIXFORGE_SCREENSHOT, fullPage: true });
  }

  // A damaged picture dropped on the page, and a size too large: the program's messages.
  const damaged = fs.readFileSync(path.join(fixtures, 'png/cut_in_idat.png'));
  await page.$$eval('#board-list input', (inputs) => inputs.forEach((i) => { i.checked = i.value === 'tessaly' || i.value === '64x40'; }));
  await page.focus('#custom-size');
  await page.keyboard.type('100000x100000');
  await page.click('#add-size');
  await page.evaluate((b64) => {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const transfer = new DataTransfer();
    transfer.items.add(new File([bytes], 'cut_in_idat.png', { type: 'image/png' }));
    document.getElementById('results').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, damaged.toString('base64'));
  boxes = await resultBoxes(page);
  same(boxes.length, 3, `${label}: a dropped file is converted for each target`);
  for (const [i, size] of ['tessaly', '64x40'].entries()) {
    const expected = native(damaged, 'cut_in_idat.png', size);
    same(boxes[i] && boxes[i].status, '1', `${label}: damaged, ${size}: refused`);
    same(boxes[i] && untimed(boxes[i].log), `$ pixforge -size ${size} -image cut_in_idat.png\n${expected.stdout}${expected.stderr}(exit status 1)\n`,
      `${label}: damaged, ${size}: the program's message`);
  }
  const tooLarge = native(damaged, 'cut_in_idat.png', '100000x100000');
  same(boxes[2] && unmeasured(untimed(boxes[2].log)),
    unmeasured(`$ pixforge -size 100000x100000 -image cut_in_idat.png\n${tooLarge.stdout}${tooLarge.stderr}(exit status 1)\n`),
    `${label}: a size too large: the program's message`);
  const status = await page.$eval('#status', (s) => s.textContent);
  check(/0 of 3 converted/.test(status), `${label}: the status line says so`, status);
}

try {
  for (const [label, base] of [['file', fileBase], ['server', serverBase]]) {
    const page = await openPage(base, label);
    await boardCases(page, label);
    await apiCases(page, label);
    await uiCases(page, label);
    page.done();
    await page.close();
  }
  const own = new Set(fs.readdirSync(pageDir).map((f) => '/' + f));
  check(served.every((url) => own.has(url)), 'server: only the page\'s own files were asked for', served.join('\n'));
} catch (e) {
  failures++;
  console.log(`FAIL ${e.stack}`);
} finally {
  await browser.close();
  server.close();
}
console.log(`web page: ${passes} passed, ${failures} failed`);
process.exit(failures ? 1 : 0);
