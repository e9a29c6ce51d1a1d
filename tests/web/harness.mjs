// What the browser tests share: a static server for the built page (files can be left out),
// Debian's Chromium started headless with a fresh profile, and reading the picture back.
import assert from 'node:assert/strict';
import {spawn, spawnSync} from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';
import vm from 'node:vm';
import zlib from 'node:zlib';

import puppeteer from 'puppeteer-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const sourceDir = path.resolve(here, '..', '..');
export const siteDir = process.env.SARVEL_SITE_DIR || path.join(sourceDir, 'build-web', 'site');
export const nativeDir = process.env.SARVEL_NATIVE_BUILD_DIR || path.join(sourceDir, 'build');
export const chromiumPath = process.env.SARVEL_CHROMIUM || '/usr/bin/chromium';

// The page library's SarvelWeb object (platform/web/library_sarvel.js) run under node, with the
// browser's globals that a test's part of it uses given by the test.
export function loadSarvelWeb(globals) {
  const source = fs.readFileSync(path.join(sourceDir, 'platform', 'web', 'library_sarvel.js'), 'utf8');
  let library = null;
  const context = vm.createContext({
    LibraryManager: {library: {}},
    mergeInto: (into, lib) => { library = lib; },
    Module: {},
    ...globals,
  });
  vm.runInContext(source, context);
  context.SarvelWeb = library.$SarvelWeb;
  return library.$SarvelWeb;
}

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
};

// Serves `dir` on 127.0.0.1 at a free port; names in `hidden` answer 404 as a missing file does,
// names in `replaced` answer with the bytes given for them, names in `busyOnce` answer 503 the
// first time. Every request's name is kept in `requests`, in order.
export function serve(dir, hidden = [], replaced = {}, busyOnce = []) {
  const requests = [];
  const busy = new Set(busyOnce);
  const server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '') || 'index.html';
    requests.push(name);
    if (busy.delete(name)) {
      res.writeHead(503, 'Service Unavailable', {'Content-Type': 'text/plain'});
      res.end('busy');
      return;
    }
    if (Object.hasOwn(replaced, name)) {
      res.writeHead(200, {'Content-Type': 'application/octet-stream'});
      res.end(replaced[name]);
      return;
    }
    const file = path.join(dir, path.normalize(name));
    if (!file.startsWith(dir + path.sep) || hidden.includes(name) || !fs.existsSync(file) ||
        !fs.statSync(file).isFile()) {
      res.writeHead(404, {'Content-Type': 'text/plain'});
      res.end('not found');
      return;
    }
    res.writeHead(200, {
      'Content-Type': types[path.extname(file)] || 'application/octet-stream',
      'Content-Length': fs.statSync(file).size,
    });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({url: `http://127.0.0.1:${server.address().port}/`, requests, close: () => server.close()});
    });
  });
}

// The transfer form of bytes in one stored segment (tools/transfer/transfer.h): what the page
// unpacks into exactly those bytes, to hand the program a data file of a test's own.
export function storedPack(bytes) {
  const header = Buffer.alloc(21);
  header.write('SVPK', 0, 'latin1');
  header.writeUInt32LE(bytes.length, 4);
  header.writeUInt32LE(zlib.crc32(bytes), 8);
  header.writeUInt32LE(1, 12);
  header.writeUInt8(0, 16);
  header.writeUInt32LE(bytes.length, 17);
  return Buffer.concat([header, bytes]);
}

// Headless Chromium from Debian, nothing downloaded, a profile of its own, sound allowed to
// start without a click (the tests click Start all the same).
export async function launch(viewport = {width: 1600, height: 1200}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'sarvel-chromium-'));
  const args = [
    '--headless=new', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--autoplay-policy=no-user-gesture-required', `--user-data-dir=${profile}`,
  ];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({
    executablePath: chromiumPath,
    headless: true,
    args,
    defaultViewport: viewport,
    userDataDir: profile,
  });
  const close = async () => {
    await browser.close();
    fs.rmSync(profile, {recursive: true, force: true});
  };
  return {browser, close};
}

// Opens the page and collects what it says on the console and every uncaught error.
export async function openPage(browser, url) {
  const page = await browser.newPage();
  const errors = [];
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(`console: ${m.text()}`);
  });
  page.on('pageerror', (e) => errors.push(`page: ${e.message}`));
  page.on('requestfailed', (r) => errors.push(`request: ${r.url()} ${r.failure()?.errorText}`));
  await page.goto(url);
  return {page, errors};
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A command-line option of a measuring script (`--name value`), or the fallback without one.
export function option(name, fallback) {
  const args = process.argv.slice(2);
  const i = args.indexOf(name);
  return i >= 0 && i + 1 < args.length ? args[i + 1] : fallback;
}

export async function waitFor(page, fn, timeoutMs, ...args) {
  await page.waitForFunction(fn, {timeout: timeoutMs, polling: 100}, ...args);
}

// The picture as the viewer sees it (the page's composited output, a screenshot) read back at
// the centre of each of the 320x200 pixels: with integer scaling every pixel is a whole block,
// centred in the window, so this is the frame as the page shows it (RGB). `mixed` counts the
// blocks whose pixels are not all alike: a smoothed or misplaced picture has them.
export async function readCanvasFrame(page) {
  // The page's own controls over the picture (the full-screen button, a notice) are left out.
  const controls = () => [...document.querySelectorAll('#stage > :not(canvas)')];
  await page.evaluate(`(${controls})().forEach((e) => { e.style.visibility = 'hidden'; })`);
  const png = await page.screenshot({type: 'png', encoding: 'base64'});
  await page.evaluate(`(${controls})().forEach((e) => { e.style.visibility = ''; })`);
  const rgb = await page.evaluate(async (b64) => {
    const blob = await (await fetch('data:image/png;base64,' + b64)).blob();
    const bitmap = await createImageBitmap(blob);
    const c = new OffscreenCanvas(bitmap.width, bitmap.height);
    const ctx = c.getContext('2d');
    ctx.drawImage(bitmap, 0, 0);
    const data = ctx.getImageData(0, 0, bitmap.width, bitmap.height).data;
    const plan = {w: bitmap.width, h: bitmap.height};
    const out = new Array(320 * 200 * 3);
    let mixed = 0;
    const bw = Math.floor(plan.w / 320);
    const bh = Math.floor(plan.h / 200);
    const x0 = Math.floor((plan.w - 320 * bw) / 2);
    const y0 = Math.floor((plan.h - 200 * bh) / 2);
    for (let y = 0; y < 200; ++y) {
      for (let x = 0; x < 320; ++x) {
        const px = x0 + x * bw + (bw >> 1);
        const py = y0 + y * bh + (bh >> 1);
        const i = (py * plan.w + px) * 4;
        const o = (y * 320 + x) * 3;
        out[o] = data[i];
        out[o + 1] = data[i + 1];
        out[o + 2] = data[i + 2];
        let alike = true;
        for (let by = 0; by < bh && alike; ++by) {
          for (let bx = 0; bx < bw && alike; ++bx) {
            const j = ((y0 + y * bh + by) * plan.w + x0 + x * bw + bx) * 4;
            alike = data[j] === data[i] && data[j + 1] === data[i + 1] && data[j + 2] === data[i + 2];
          }
        }
        if (!alike) ++mixed;
      }
    }
    return {out, mixed};
  }, png);
  return {rgb: Buffer.from(rgb.out), mixed: rgb.mixed};
}

// Decodes PNG files in the page (the browser's own decoder) into 320x200 RGB buffers.
export async function decodePngs(page, files) {
  const frames = [];
  for (const file of files) {
    const b64 = fs.readFileSync(file).toString('base64');
    const rgb = await page.evaluate(async (data) => {
      const blob = await (await fetch('data:image/png;base64,' + data)).blob();
      const bitmap = await createImageBitmap(blob);
      const c = new OffscreenCanvas(bitmap.width, bitmap.height);
      const ctx = c.getContext('2d');
      ctx.drawImage(bitmap, 0, 0);
      const d = ctx.getImageData(0, 0, bitmap.width, bitmap.height).data;
      const out = new Array(bitmap.width * bitmap.height * 3);
      for (let p = 0, o = 0; p < d.length; p += 4) {
        out[o++] = d[p];
        out[o++] = d[p + 1];
        out[o++] = d[p + 2];
      }
      return out;
    }, b64);
    frames.push(Buffer.from(rgb));
  }
  return frames;
}

// The native program's first refreshes, recorded frame-exact on its virtual platform: the
// distinct pictures among the first `count` frames, in order of first appearance.
export async function nativeFrames(count) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'sarvel-native-frames-'));
  // A clip from the start to just past those frames: the frames are written into DIR.part and
  // the folder gets its name once the recording is complete.
  const to = String(Math.ceil(count / 70) + 1);
  const child = spawn(path.join(nativeDir, 'sarvel'), ['--frames', dir, '--to', to], {cwd: nativeDir, stdio: 'ignore'});
  const last = path.join(dir, `frame-${String(count).padStart(6, '0')}.png`);
  const deadline = Date.now() + 120000;
  while (!fs.existsSync(last) && child.exitCode === null && Date.now() < deadline) await sleep(100);
  child.kill('SIGKILL');
  await new Promise((r) => (child.exitCode !== null || child.signalCode !== null ? r() : child.once('exit', r)));
  const seen = new Map();
  for (let n = 0; n < count; ++n) {
    const file = path.join(dir, `frame-${String(n).padStart(6, '0')}.png`);
    if (!fs.existsSync(file)) throw new Error(`the native recording stopped before frame ${n}`);
    const key = fs.readFileSync(file).toString('base64');
    if (!seen.has(key)) seen.set(key, file);
  }
  return {files: [...seen.values()], cleanup: () => fs.rmSync(dir, {recursive: true, force: true})};
}

export function distinctColours(rgb) {
  const set = new Set();
  for (let i = 0; i < rgb.length; i += 3) set.add((rgb[i] << 16) | (rgb[i + 1] << 8) | rgb[i + 2]);
  return set.size;
}

// Scratch folders of a test file (native frames, downloads), removed by removeScratchDirs().
export const scratchDirs = [];
export function removeScratchDirs() {
  for (const dir of scratchDirs.splice(0)) fs.rmSync(dir, {recursive: true, force: true});
}

// The native program's frame of refresh n as a PNG, recorded on its virtual platform: a clip's
// ends are the first refreshes that begin at or after the times given, so times just under
// n/70 s and (n + 1)/70 s make the clip of refresh n alone.
export function nativeFramePng(refresh) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'sarvel-native-frame-'));
  scratchDirs.push(dir);
  const from = (Math.floor(refresh * 1e9 / 70) / 1e9).toFixed(9);
  const to = (Math.floor((refresh + 1) * 1e9 / 70) / 1e9).toFixed(9);
  const run = spawnSync(path.join(nativeDir, 'sarvel'), ['--frames', dir, '--from', from, '--to', to],
                        {cwd: nativeDir, encoding: 'utf8'});
  assert.equal(run.status, 0, run.stderr);
  assert.match(run.stdout + run.stderr, /recorded 1 frames/);
  return path.join(dir, 'frame-000000.png');
}
