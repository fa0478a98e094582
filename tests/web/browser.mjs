// Chromium and a static server for the web page's test and benchmark.
import { createRequire } from 'node:module';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

// A static server of dir on a free port of 127.0.0.1; `served` lists every path asked for.
export async function serve(dir) {
  const served = [];
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png', '.md': 'text/markdown' };
  const server = http.createServer((req, res) => {
    served.push(req.url);
    const file = path.join(dir, decodeURIComponent(new URL(req.url, 'http://x').pathname));
    if (!file.startsWith(dir) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { base: `http://127.0.0.1:${server.address().port}/`, served, close: () => server.close() };
}

// Chromium as a user starts it: PIXFORGE_CHROMIUM, or the first chromium on PATH, headless,
// with a profile of its own in workDir and without the connections of its own (the
// machine's network is closed, and the test counts every request). No flag lets a
// file:// page load more than a user's browser lets it.
// `env` adds to the browser's environment (TZ, say).
export async function launch(workDir, env = {}) {
  const puppeteer = createRequire(path.join(process.env.PIXFORGE_NODE_MODULES, '/'))('puppeteer-core');
  const chromium = process.env.PIXFORGE_CHROMIUM ||
    (process.env.PATH || '').split(':').map((dir) => path.join(dir || '.', 'chromium')).find((f) => fs.existsSync(f));
  if (!chromium) throw new Error('no chromium on PATH');
  const args = [
    '--headless',
    '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync',
    `--user-data-dir=${fs.mkdtempSync(path.join(workDir, 'profile-'))}`,
    '--remote-debugging-pipe',
  ];
  // Chromium will not start as root with its sandbox; users are not root.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return puppeteer.launch({ executablePath: chromium, ignoreDefaultArgs: true, pipe: true, args, env: { ...process.env, ...env } });
}
