// Where the page's late takes come from: plays the show in headless Chromium, times every task
// of the page's thread that a timer, a message or an animation frame starts (its start, how long
// it ran, and for a timer how long after its delay it fired), and for each frame taken more than
// 2 ms after it was due on screen (its picture start, with sound 40 ms after the show's clock
// reached it) prints the tasks of the 25 ms before it.
//   node bench/web/late_takes.mjs [--size 1280x960] [--mode sharp|integer|nearest]
//                                 [--from-s S] [--seconds S] [--sound on|off]
//                                 [--trace FILE]
// Each task line: kind (T timer, M message, R animation frame), start before the take was seen
// (ms), time it ran (ms), and for T how late it fired, for R how long after the frame's time.
// --trace records the browser's trace of the run into FILE and adds, for each late take, the
// page thread's tasks of 1 ms or more in the 25 ms before it (lines B), named by what posted
// them: a timer, a message, rendering, or the browser's own work that the page's scripts never
// see (garbage collection and its sweeping, the audio graph's clean-up).
import {launch, option, serve, siteDir, sleep, waitFor} from '../../tests/web/harness.mjs';

const [width, height] = option('--size', '1280x960').split('x').map(Number);
const mode = option('--mode', 'sharp');
const fromS = parseFloat(option('--from-s', '15'));
const seconds = parseFloat(option('--seconds', '30'));
const sound = option('--sound', 'on');
const traceFile = option('--trace', '');
if (!['sharp', 'integer', 'nearest'].includes(mode) || !['on', 'off'].includes(sound) ||
    !(width > 0 && height > 0) || !(seconds > 0) || !(fromS >= 0)) {
  console.error('usage: node bench/web/late_takes.mjs [--size WxH] [--mode sharp|integer|nearest] ' +
                '[--from-s S] [--seconds S] [--sound on|off] [--trace FILE]');
  process.exit(2);
}

// Runs in the page before its scripts: wraps what starts the thread's tasks, and after each
// task reads the program's count of late takes.
function watchTasks() {
  const tasks = [];
  const lates = [];
  let lateSeen = -1;
  window.lateTakes = {tasks, lates, reset: () => { lates.length = 0; lateSeen = -1; }};
  const after = (kind, start, extra) => {
    const end = performance.now();
    tasks.push([kind, start, end, extra]);
    if (tasks.length > 4000) tasks.splice(0, 2000);
    const m = window.sarvelPage && window.sarvelPage.module;
    if (!m || !m.sarvelStats) return;
    const late = m.sarvelStats().late;
    if (late === undefined) return;
    if (lateSeen >= 0 && late > lateSeen) {
      // Where the trace places the take.
      performance.mark('sarvel-late-take');
      lates.push({at: end, recent: tasks.filter((t) => t[2] > end - 25)
                                   .map((t) => [t[0], +(t[1] - end).toFixed(2), +(t[2] - t[1]).toFixed(2), t[3]])});
    }
    lateSeen = late;
  };
  const setTimeoutOf = window.setTimeout;
  window.setTimeout = function(fn, delay, ...rest) {
    const due = performance.now() + (delay || 0);
    return setTimeoutOf.call(window, function() {
      const start = performance.now();
      try {
        fn(...rest);
      } finally {
        after('T', start, +(start - due).toFixed(2));
      }
    }, delay);
  };
  const rafOf = window.requestAnimationFrame;
  window.requestAnimationFrame = function(fn) {
    return rafOf.call(window, function(t) {
      const start = performance.now();
      try {
        fn(t);
      } finally {
        after('R', start, +(start - t).toFixed(2));
      }
    });
  };
  const Channel = window.MessageChannel;
  window.MessageChannel = function() {
    const c = new Channel();
    let handler = null;
    Object.defineProperty(c.port1, 'onmessage', {
      get: () => handler,
      set(f) {
        handler = f;
        c.port1.addEventListener('message', (e) => {
          const start = performance.now();
          try {
            handler(e);
          } finally {
            after('M', start, '');
          }
        });
        c.port1.start();
      },
    });
    return c;
  };
}

// From the trace: for each late take marked in it, the page thread's tasks of 1 ms or more that
// ended in the 25 ms before it, as [start before the take (ms), time it ran (ms), what posted it].
function longTasksBeforeLates(buffer) {
  const events = JSON.parse(Buffer.from(buffer).toString()).traceEvents;
  const marks = events.filter((e) => e.name === 'sarvel-late-take').sort((a, b) => a.ts - b.ts);
  if (marks.length === 0) return [];
  const thread = (e) => `${e.pid}:${e.tid}`;
  const page = thread(marks[0]);
  const tasks = events.filter((e) => e.ph === 'X' && e.name === 'ThreadControllerImpl::RunTask' &&
                                     thread(e) === page && e.dur >= 1000);
  const posted = (args) => {
    const from = (args && args.src_func) || '?';
    if (from === 'DOMTimer') return 'timer';
    if (/MessagePort|SimpleWatcher|PostMessage/.test(from)) return 'message';
    if (/BeginMainFrame/.test(from)) return 'rendering';
    if (/Sweep/.test(from)) return 'garbage collection, sweeping';
    if (/GC|Marking|MemoryReducer/.test(from)) return 'garbage collection';
    if (/DeleteHandlers/.test(from)) return 'audio graph clean-up';
    return from;
  };
  return marks.map((m) => tasks.filter((t) => t.ts + t.dur > m.ts - 25000 && t.ts < m.ts)
                              .map((t) => [+((t.ts - m.ts) / 1000).toFixed(2), +(t.dur / 1000).toFixed(2), posted(t.args)]));
}

const site = await serve(siteDir);
const {browser, close} = await launch({width, height});
try {
  const page = await browser.newPage();
  await page.evaluateOnNewDocument(watchTasks);
  await page.goto(site.url);
  await waitFor(page, () => window.sarvelPage.state === 'ready', 30000);
  await page.select('#scale', mode);
  await page.select('#sound', sound);
  await page.click('#go');
  await waitFor(page, () => window.sarvelPage.module?.sarvelStats().presented > 0, 30000);
  await sleep(fromS * 1000);
  const a = await page.evaluate(() => {
    window.lateTakes.reset();
    return window.sarvelPage.module.sarvelStats();
  });
  if (traceFile) await page.tracing.start({path: traceFile, categories: ['toplevel', 'blink.user_timing']});
  await sleep(seconds * 1000);
  const r = await page.evaluate(() => ({s: window.sarvelPage.module.sarvelStats(), lates: window.lateTakes.lates}));
  const browserTasks = traceFile ? longTasksBeforeLates(await page.tracing.stop()) : [];
  console.log(`${width}x${height}, ${mode}, sound ${sound}, ${seconds} s from ${fromS} s after Start: ` +
              `${r.s.refreshes - a.refreshes} refreshes, ${r.s.late - a.late} taken late, ${r.s.missed - a.missed} missed; ` +
              `${r.s.ahead - a.ahead} taken as the wait to their start began, of them ${r.s.wokeLate - a.wokeLate} ` +
              `with the wait ended more than 2 ms after it`);
  r.lates.forEach((late, i) => {
    console.log(`late take seen at ${late.at.toFixed(1)} ms:`);
    for (const [kind, start, ran, extra] of late.recent) {
      console.log(`  ${kind} ${String(start).padStart(7)} ran ${String(ran).padStart(5)}` +
                  (kind === 'M' ? '' : ` ${kind === 'T' ? 'late' : 'after frame'} ${extra}`));
    }
    for (const [start, ran, what] of browserTasks[i] || []) {
      console.log(`  B ${String(start).padStart(7)} ran ${String(ran).padStart(5)} ${what}`);
    }
  });
} finally {
  await close();
  site.close();
}
