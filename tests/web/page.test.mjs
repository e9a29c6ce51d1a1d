// The page in headless Chromium: it loads cleanly, Start plays the show with the native frames
// and running sound, Esc ends it with the end text, and a missing or damaged data file is one line.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {after, before, describe, test} from 'node:test';

import {
  decodePngs, distinctColours, launch, nativeFrames, openPage, readCanvasFrame, serve, siteDir,
  sleep, storedPack, waitFor,
} from './harness.mjs';

const shots = process.env.SARVEL_WEB_SHOTS || path.join(siteDir, '..', 'shots');
fs.mkdirSync(shots, {recursive: true});

const stats = (page) => page.evaluate(() => window.sarvelPage.module.sarvelStats());

describe('the show in the page', {timeout: 240000}, () => {
  let server;
  let chromium;
  let page;
  let errors;
  let native;
  let nativeRgb;

  before(async () => {
    // The credits, the first scene: six still screens of two seconds each, then the water.
    native = await nativeFrames(900);
    server = await serve(siteDir);
    chromium = await launch();
    ({page, errors} = await openPage(chromium.browser, server.url));
    nativeRgb = await decodePngs(page, native.files);
  });

  after(async () => {
    await chromium?.close();
    server?.close();
    native?.cleanup();
  });

  test('loads with no console error and offers Start, with the flash warning', async () => {
    await waitFor(page, () => window.sarvelPage.state !== 'loading', 20000);
    assert.equal(await page.evaluate(() => window.sarvelPage.state), 'ready');
    assert.equal(await page.$eval('#go', (b) => b.textContent), 'Start');
    assert.equal(await page.$eval('#flash-warning', (e) => e.offsetParent !== null && e.textContent),
                 'This show has bright full-screen flashes.');
    assert.equal(await page.$eval('#go', (b) => b.disabled), false);
    await page.screenshot({path: path.join(shots, 'start.png')});
    assert.deepEqual(errors, []);
  });

  test('the start screen offers the choices of the program\'s settings file', async () => {
    const settings = await page.evaluate(() => window.sarvelSettings);
    assert.ok(settings.length > 0);
    for (const s of settings) {
      const offered = await page.$eval('#' + s.key, (e) => ({
        words: [...e.options].map((o) => o.value),
        labels: [...e.options].map((o) => o.textContent),
        chosen: e.value,
      }));
      assert.deepEqual(offered.words, s.values.map((v) => v.word), s.key);
      assert.deepEqual(offered.labels, s.values.map((v) => v.label), s.key);
      assert.equal(offered.chosen, s.values.find((v) => v.value === s.default).word, s.key);
    }
    assert.deepEqual(settings.map((s) => s.key), ['sound', 'interpolation', 'display', 'scale', 'flashes']);
  });

  test('Start plays the credits frame for frame as the native program draws them', async () => {
    await page.select('#scale', 'integer');  // integer 4:3: whole pixel blocks, read back exactly
    await page.select('#sound', 'on');
    await page.click('#go');
    await waitFor(page, () => {
      const m = window.sarvelPage.module;
      return m && m.sarvelStats().presented > 0 && !document.getElementById('screen').hidden;
    }, 20000);
    // The plan follows the scaling of the frames handed over at the next animation frame's
    // drawing: read after it.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    // The console showed the banner and the start-up lines before the picture came.
    assert.deepEqual(await page.evaluate(() => window.sarvelPage.module.sarvelDrawing()),
                     {path: 'layer', mode: 'integer 5x6', size: '1600x1200', notice: ''});
    assert.equal(await page.$eval('#notice', (e) => e.hidden), true);
    const text = await page.$eval('#console', (e) => e.textContent);
    assert.match(text, /-- Sarvel --/);
    assert.match(text, /Loading music\.\.\./);

    const matched = new Set();
    for (let i = 0; i < 12 && matched.size < 4; ++i) {
      const {rgb: frame, mixed} = await readCanvasFrame(page);
      assert.equal(mixed, 0, `${mixed} of the 5x6 blocks are not of one colour`);
      const index = nativeRgb.findIndex((n) => n.equals(frame));
      assert.notEqual(index, -1, `canvas frame ${i} equals none of the native credits frames`);
      if (distinctColours(frame) > 1) matched.add(index);
      if (i === 2) await page.screenshot({path: path.join(shots, 'credits.png')});
      await sleep(1000);
    }
    assert.ok(matched.size >= 4, `only ${matched.size} different credits screens were seen`);
  });

  test('the water follows the credits, in its picture\'s colours and moving', async () => {
    await waitFor(page, () => window.sarvelPage.module.sarvelStats().songPosition >= 1, 30000);
    await sleep(1500);
    const {rgb: first} = await readCanvasFrame(page);
    await sleep(300);
    const {rgb: second} = await readCanvasFrame(page);
    assert.ok(distinctColours(first) > 32, `${distinctColours(first)} colours in the water`);
    assert.ok(!first.equals(second), 'the water did not move');
    await page.screenshot({path: path.join(shots, 'water.png')});
  });

  test('the sound runs on the audio clock and the song position advances', async () => {
    const a = await stats(page);
    await sleep(1000);
    const b = await stats(page);
    assert.equal(b.audioState, 'running');
    assert.equal(b.audioOutput, 'AudioBufferSourceNode');
    assert.equal(b.audioGaps, a.audioGaps, 'the sound ran out between two batches');
    const heardPerSecond = b.heardFrames - a.heardFrames;
    assert.ok(heardPerSecond > 0.8 * b.sampleRate && heardPerSecond < 1.2 * b.sampleRate,
              `${heardPerSecond} frames heard in a second at ${b.sampleRate} Hz`);
    // The water polls the song every frame: the row it last saw moves on.
    assert.ok(b.songPosition * 256 + b.songRow > a.songPosition * 256 + a.songRow,
              `song stayed at ${a.songPosition}:${a.songRow}`);
    // 70 pictures a second, whatever the browser's own refresh.
    assert.ok(b.taken - a.taken >= 60 && b.taken - a.taken <= 80, `${b.taken - a.taken} frames in a second`);
  });

  test('the sound output plays its batches back to back, and places a late one where it played', async () => {
    const result = await page.evaluate(async () => {
      const rate = 48000;
      const offline = new OfflineAudioContext(2, rate, rate);
      // The context as the output sees it, with a time the test sets.
      const ctx = {
        sampleRate: rate, currentTime: 0, destination: offline.destination,
        createBuffer: (...a) => offline.createBuffer(...a),
        createBufferSource: () => offline.createBufferSource(),
      };
      const out = window.sarvelPage.module.sarvelMakeOutput(ctx, 2);
      let frame = 0;
      const batch = (frames) => {
        const samples = new Int16Array(frames * 2);
        for (let i = 0; i < frames; ++i, ++frame) {
          samples[2 * i] = frame % 30000;
          samples[2 * i + 1] = -(frame % 30000);
        }
        out.write(samples, frames);
      };
      for (const n of [1000, 2048, 37, 4096]) batch(n);
      // The next batch comes after the queue ran out, 0.2 s into the context's time.
      ctx.currentTime = 0.2;
      batch(3000);
      const rendered = await offline.startRendering();
      const left = Array.from(rendered.getChannelData(0), (v) => Math.round(v * 32768));
      const right = Array.from(rendered.getChannelData(1), (v) => Math.round(v * 32768));
      return {left, right, reports: out.reports, gaps: out.gaps};
    });
    const margin = 960;  // 20 ms at 48 kHz
    const first = 1000 + 2048 + 37 + 4096;
    const restart = 0.2 * 48000 + margin;
    assert.deepEqual(result.reports, [
      {contextFrame: margin, streamFrame: 0, playing: true},
      {contextFrame: margin + first, streamFrame: first, playing: false},
      {contextFrame: restart, streamFrame: first, playing: true},
    ]);
    assert.equal(result.gaps, 1);
    const expect = (at, from, count) => {
      for (let i = 0; i < count; ++i) {
        const f = from + i;
        if (result.left[at + i] !== f % 30000 || result.right[at + i] !== -(f % 30000)) {
          assert.fail(`frame ${f} played as ${result.left[at + i]}/${result.right[at + i]} at context frame ${at + i}`);
        }
      }
    };
    expect(margin, 0, first);
    expect(restart, first, 3000);
    const silent = (from, to) => result.left.slice(from, to).every((v) => v === 0);
    assert.ok(silent(0, margin), 'sound before the first batch');
    assert.ok(silent(margin + first, restart), 'sound in the gap');
    assert.ok(silent(restart + 3000, 48000), 'sound after the last batch');
  });

  test('the heard time keeps with the output\'s timestamps, without their steps', async () => {
    const r = await page.evaluate(() => {
      const follow = window.sarvelPage.module.sarvelFollowTime;
      // Times in ms; the output's own time is the page's clock plus `off` (s) at each ms.
      const run = (ms, off) => {
        const f = {t: 0, at: -1};
        const out = [];
        for (let now = 0; now <= ms; ++now) out.push(follow(f, now / 1000 + off(now), now + 5000) - now / 1000);
        return out;
      };
      // A timestamp 1.75 ms ahead for one 10 ms callback, then back.
      const spike = run(200, (now) => (now >= 100 && now < 110 ? 0.00175 : 0));
      // An output 100 ppm fast for 10 s.
      const drift = run(10000, (now) => now * 1e-7);
      // An output that jumps 50 ms (suspended and resumed).
      const jump = run(100, (now) => (now >= 50 ? 0.05 : 0));
      return {spike, drift, jump};
    });
    const most = (a) => Math.max(...a.map(Math.abs));
    assert.ok(most(r.spike) <= 0.0005 + 1e-9, `a 1.75 ms step moved the time ${most(r.spike) * 1000} ms`);
    assert.ok(Math.abs(r.spike[200]) < 1e-6, `${r.spike[200] * 1000} ms off 90 ms after the step`);
    assert.ok(Math.abs(r.drift[10000] - 0.001) < 1e-5, `${r.drift[10000] * 1000} ms after 10 s at 100 ppm`);
    assert.equal(r.jump[49], 0);
    assert.ok(Math.abs(r.jump[50] - 0.05) < 1e-9, `${r.jump[50] * 1000} ms just after a 50 ms jump`);
  });

  test('F11 and a double-click toggle full screen, and the keys do not reach the show', async () => {
    const fullscreen = () => page.evaluate(() => document.fullscreenElement?.id ?? null);
    await page.keyboard.press('F11');
    await waitFor(page, () => document.fullscreenElement !== null, 5000);
    assert.equal(await fullscreen(), 'stage');
    await page.mouse.click(400, 300, {clickCount: 2});
    await waitFor(page, () => document.fullscreenElement === null, 5000);
    assert.equal(await page.evaluate(() => window.sarvelPage.state), 'running');
  });

  test('Esc skips the rest as on the desktop, and the end text appears', async () => {
    await page.keyboard.press('Escape');
    await waitFor(page, () => window.sarvelPage.state === 'ended', 90000);
    assert.equal(await page.evaluate(() => window.sarvelPage.exitCode), 0);
    const text = await page.$eval('#console', (e) => e.textContent);
    assert.match(text, /Thank you for watching this demo\.\.\.see ya!/);
    assert.equal(await page.$eval('#console', (e) => e.hidden), false);
    assert.equal(await page.$eval('#screen', (e) => e.hidden), true);
    assert.equal(await page.$eval('#fault', (e) => e.hidden), true);
    assert.equal(await page.$eval('#again', (e) => e.hidden), false);
    await page.screenshot({path: path.join(shots, 'end.png')});
    assert.deepEqual(errors, []);
  });
});

describe('without sound', {timeout: 60000}, () => {
  test('the show is timed by the clock: 70 frames a second, no audio output', async () => {
    const server = await serve(siteDir);
    const chromium = await launch({width: 800, height: 600});
    try {
      const {page, errors} = await openPage(chromium.browser, server.url);
      await waitFor(page, () => window.sarvelPage.state === 'ready', 20000);
      await page.select('#sound', 'off');
      await page.select('#scale', 'nearest');
      await page.click('#go');
      await waitFor(page, () => window.sarvelPage.module?.sarvelStats().presented > 0, 20000);
      const a = await stats(page);
      await sleep(2000);
      const b = await stats(page);
      assert.equal(b.audioOutput, 'none');
      assert.ok(b.taken - a.taken >= 130 && b.taken - a.taken <= 150, `${b.taken - a.taken} frames in 2 s`);
      assert.ok(b.drawn > 0);
      await page.screenshot({path: path.join(shots, 'nearest-800x600.png')});
      assert.deepEqual(errors, []);
    } finally {
      await chromium.close();
      server.close();
    }
  });
});

describe('integer scaling where its blocks do not fit', {timeout: 60000}, () => {
  test('the page says that sharp bilinear is used, above the picture, and draws with it', async () => {
    const server = await serve(siteDir);
    const chromium = await launch({width: 1280, height: 960});
    try {
      const {page, errors} = await openPage(chromium.browser, server.url);
      await waitFor(page, () => window.sarvelPage.state === 'ready', 20000);
      await page.select('#sound', 'off');
      await page.select('#scale', 'integer');
      await page.click('#go');
      // The first frames may be drawn before the program has handed over its scaling.
      await waitFor(page, () => (window.sarvelPage.module?.sarvelDrawing().notice ?? '') !== '', 20000);
      const drawing = await page.evaluate(() => window.sarvelPage.module.sarvelDrawing());
      assert.equal(drawing.mode, 'sharp bilinear 4x4');
      assert.equal(drawing.notice,
                   'Integer scaling needs 1280x1000 pixels (4x5 blocks), this window has 1280x960: ' +
                   'sharp bilinear is used.');
      const shown = await page.$eval('#notice', (e) => {
        const r = e.getBoundingClientRect();
        return {text: e.textContent, visible: !e.hidden && r.height > 0, parent: e.parentElement.id};
      });
      assert.deepEqual(shown, {text: drawing.notice, visible: true, parent: 'stage'});
      await page.screenshot({path: path.join(shots, 'integer-1280x960.png')});
      assert.deepEqual(errors, []);
    } finally {
      await chromium.close();
      server.close();
    }
  });
});

describe('without an AudioWorklet', {timeout: 60000}, () => {
  test('the sound plays as anywhere else, as over plain http from a host', async () => {
    const server = await serve(siteDir);
    const chromium = await launch({width: 800, height: 600});
    try {
      const page = await chromium.browser.newPage();
      const errors = [];
      page.on('pageerror', (e) => errors.push(e.message));
      // What a page that is not a secure context sees.
      await page.evaluateOnNewDocument(() => {
        Object.defineProperty(BaseAudioContext.prototype, 'audioWorklet', {get: () => undefined});
      });
      await page.goto(server.url);
      await waitFor(page, () => window.sarvelPage.state === 'ready', 20000);
      await page.click('#go');
      await waitFor(page, () => window.sarvelPage.module?.sarvelStats().presented > 0, 20000);
      await sleep(500);
      const a = await stats(page);
      await sleep(2000);
      const b = await stats(page);
      assert.equal(b.audioOutput, 'AudioBufferSourceNode');
      assert.equal(b.audioState, 'running');
      const heard = b.heardFrames - a.heardFrames;
      assert.ok(heard > 1.6 * b.sampleRate && heard < 2.4 * b.sampleRate, `${heard} frames heard in 2 s`);
      assert.ok(b.taken - a.taken >= 130 && b.taken - a.taken <= 150, `${b.taken - a.taken} frames in 2 s`);
      assert.deepEqual(errors, []);
    } finally {
      await chromium.close();
      server.close();
    }
  });
});

describe('faults on the page', {timeout: 60000}, () => {
  // Damaged files that come in whole (their transfer form unpacks) reach the program, whose own
  // one-line message ends the show.
  for (const {name, keep, line} of [
    {name: 'sarvel.dat', keep: 3000, line: /sarvel\.dat/},
    {name: 'sarvel.xm', keep: 5000, line: /^MIDAS error: sarvel\.xm: /},
  ]) {
    test(`a damaged ${name} ends with the program's own line and exit code 255`, async () => {
      const cut = fs.readFileSync(path.join(siteDir, name)).subarray(0, keep);
      const server = await serve(siteDir, [], {[name + '.pack']: storedPack(cut)});
      const chromium = await launch();
      try {
        const {page} = await openPage(chromium.browser, server.url);
        await waitFor(page, () => window.sarvelPage.state === 'ready', 20000);
        await page.select('#sound', 'off');
        await page.click('#go');
        await waitFor(page, () => window.sarvelPage.state === 'ended', 30000);
        assert.equal(await page.evaluate(() => window.sarvelPage.exitCode), 255);
        const fault = await page.$eval('#fault', (e) => e.textContent);
        assert.match(fault, line);
        assert.ok(!fault.includes('\n'));
        const text = await page.$eval('#console', (e) => e.textContent);
        assert.ok(text.trim().endsWith(fault), `the console ends with ${JSON.stringify(text.slice(-120))}`);
      } finally {
        await chromium.close();
        server.close();
      }
    });
  }

  // A transfer form that is cut or damaged is found as it comes in: the page's own line, before
  // the program is started, and no retry (the same file would come again).
  for (const {name, what, bytes, line} of [
    {name: 'sarvel.xm.pack', what: 'cut short', bytes: (b) => b.subarray(0, 5000),
     line: /^sarvel\.xm\.pack is damaged: it ends \d+ bytes early$/},
    {name: 'sarvel.dat.pack', what: 'with a changed byte', bytes: (b) => { b[b.length - 100] ^= 0x40; return b; },
     line: /^sarvel\.dat\.pack is damaged: its bytes do not match their checksum$/},
    {name: 'sarvel.dat.pack', what: 'that is the plain file', bytes: () => fs.readFileSync(path.join(siteDir, 'sarvel.dat')),
     line: /^sarvel\.dat\.pack is damaged: it is not a packed data file$/},
  ]) {
    test(`a ${name} ${what} is the page's own line before Start`, async () => {
      const damaged = bytes(Buffer.from(fs.readFileSync(path.join(siteDir, name))));
      const server = await serve(siteDir, [], {[name]: damaged});
      const chromium = await launch();
      try {
        const {page, errors} = await openPage(chromium.browser, server.url);
        await waitFor(page, () => window.sarvelPage.state !== 'loading', 20000);
        assert.equal(await page.evaluate(() => window.sarvelPage.state), 'fault');
        assert.match(await page.$eval('#fault', (e) => e.textContent), line);
        assert.equal(await page.$eval('#go', (b) => b.disabled), true);
        assert.equal(await page.$eval('#retry', (b) => b.hidden), true);
        assert.equal(await page.$eval('#loaded', (e) => e.textContent), 'Not loaded.');
        assert.deepEqual(await page.evaluate(() => window.sarvelPage.ahead()), {state: '', checkpoints: 0});
        assert.deepEqual(errors, []);
      } finally {
        await chromium.close();
        server.close();
      }
    });
  }

  for (const {hidden, line, shot} of [
    {hidden: 'sarvel.xm.pack', line: /^sarvel\.xm\.pack could not be loaded: the server answered 404/,
     shot: 'missing-xm.png'},
    {hidden: 'transfer.js', line: /^transfer\.js could not be loaded \(it belongs beside index\.html\)$/},
  ]) {
    test(`a missing ${hidden} is one line, and Start stays off`, async () => {
      const server = await serve(siteDir, [hidden]);
      const chromium = await launch();
      try {
        const {page} = await openPage(chromium.browser, server.url);
        await waitFor(page, () => window.sarvelPage.state === 'fault', 20000);
        const text = await page.$eval('#fault', (e) => e.textContent);
        assert.match(text, line);
        assert.ok(!text.includes('\n'));
        assert.equal(await page.$eval('#go', (b) => b.disabled), true);
        if (shot) await page.screenshot({path: path.join(shots, shot)});
      } finally {
        await chromium.close();
        server.close();
      }
    });
  }
});
