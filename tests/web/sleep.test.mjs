// The page's waits (SarvelWeb.sleep in platform/web/library_sarvel.js) under node, on a model of
// the browser's task loop: timers set from a timer's task are one level deeper and, from the
// fifth level on, a delay under 4 ms is stretched to 4 ms; a message's task runs at level 0. A
// show that waits over and over from its own wake-ups must still wake when it asked, a wait ended
// early must leave its timer nothing to end, and a wait of nothing comes back at once.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {loadSarvelWeb} from './harness.mjs';

// The browser's task loop on a clock of its own (ms).
class TaskLoop {
  constructor() {
    this.now = 0;
    this.level = 0;
    this.queue = [];
    this.order = 0;
  }
  setTimeout(fn, delay) {
    const level = this.level + 1;
    let d = Math.max(0, delay || 0);
    if (level >= 5 && d < 4) d = 4;
    this.queue.push({at: this.now + d, level, fn, order: this.order++});
  }
  post(fn) { this.queue.push({at: this.now, level: 0, fn, order: this.order++}); }
  // Runs the tasks due up to `until`, in time order, then those set at the same time in order.
  run(until) {
    for (;;) {
      this.queue.sort((a, b) => a.at - b.at || a.order - b.order);
      const next = this.queue[0];
      if (!next || next.at > until) break;
      this.queue.shift();
      this.now = Math.max(this.now, next.at);
      this.level = next.level;
      next.fn();
      this.level = 0;
    }
    this.now = Math.max(this.now, until);
  }
}

// The library's SarvelWeb object, its timers and messages on a task loop of the test's.
function loadWaits() {
  const loop = new TaskLoop();
  class MessageChannel {
    constructor() {
      this.port1 = {onmessage: null};
      const port1 = this.port1;
      this.port2 = {postMessage: (data) => loop.post(() => port1.onmessage({data}))};
    }
  }
  const waits = loadSarvelWeb({
    MessageChannel,
    setTimeout: (fn, delay) => loop.setTimeout(fn, delay),
    callUserCallback: (fn) => fn(),
  });
  return {waits, loop};
}

describe('the page\'s waits', () => {
  test('a show that waits from its own wake-ups wakes when it asked, however deep it runs', () => {
    // Waits as a refresh has them: short ones in its retrace and a long one to the next.
    for (const ms of [0.4, 1, 1.3, 2.9, 3.5, 5.2, 12.6]) {
      const {waits, loop} = loadWaits();
      const woke = [];
      let asked = 0;
      const wait = () => {
        asked = loop.now;
        waits.sleep(ms, () => {
          woke.push(loop.now - asked);
          if (woke.length < 60) wait();
        });
      };
      wait();
      loop.run(2000);
      assert.equal(woke.length, 60, `${ms} ms waits: ${woke.length} of 60 came back`);
      // A timer counts whole milliseconds: the wait is rounded up, never cut short.
      const most = Math.ceil(ms);
      const off = woke.filter((w) => w < ms - 1e-9 || w > most + 1e-9);
      assert.deepEqual(off, [], `${ms} ms waits that woke at other times`);
    }
  });

  test('a wait ended early by input leaves its timer nothing to end', () => {
    const {waits, loop} = loadWaits();
    const calls = [];
    waits.sleep(10, () => {
      calls.push(['first', loop.now]);
      // The show waits again at once after the early wake-up.
      waits.sleep(10, () => calls.push(['second', loop.now]));
    });
    loop.run(3);
    waits.wake();
    loop.run(30);
    assert.deepEqual(calls, [['first', 3], ['second', 13]]);
  });

  test('a wait of nothing comes back at once, and a wake with no wait does nothing', () => {
    const {waits, loop} = loadWaits();
    const calls = [];
    waits.wake();
    loop.run(1);
    waits.sleep(0, () => calls.push(loop.now));
    loop.run(1);
    waits.sleep(-3, () => calls.push(loop.now));
    loop.run(5);
    assert.deepEqual(calls, [1, 1]);
  });
});
