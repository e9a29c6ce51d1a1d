// The page's sound output (SarvelWeb.makeOutput and audioHeard in platform/web/library_sarvel.js)
// under node, on a model of a Web Audio context: the context's time runs in render quanta, its
// output timestamp is renewed once per audio callback, and a buffer source plays its buffer as
// it stands while its frames are rendered. A buffer filled again for a later batch must never
// be one whose sound is still to be played, and the frames heard must run smoothly with the
// page's clock, however often the show reads them.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {loadSarvelWeb} from './harness.mjs';

const kRate = 48000;
const kQuantum = 128;
const kCallbackFrames = 512;  // about 10 ms: how often the output timestamp is renewed
const kLatencyFrames = 1200;  // from the frame rendered to the frame leaving the speaker

// A context whose rendering the test drives: render(frames) plays the frames of every started
// source that fall in them, and records per source what its buffer held when each frame played.
class Context {
  constructor(clock) {
    this.clock = clock;  // the page's clock (ms) the timestamps are given on
    this.sampleRate = kRate;
    this.state = 'running';
    this.rendered = 0;  // context frames rendered so far
    this.stamp = {contextTime: 0, performanceTime: 0};
    this.stampReads = 0;
    this.buffersMade = 0;
    this.sources = [];
    this.destination = {};
  }
  get currentTime() { return this.rendered / kRate; }
  getOutputTimestamp() {
    this.stampReads++;
    return {...this.stamp};
  }
  createBuffer(channels, length) {
    this.buffersMade++;
    const data = Array.from({length: channels}, () => new Float32Array(length));
    return {length, numberOfChannels: channels, getChannelData: (c) => data[c]};
  }
  createBufferSource() {
    const ctx = this;
    // stop(t) ends its sound at context time t, stop() at the frame being rendered.
    const source = {buffer: null, startFrame: -1, stopFrame: Infinity, played: [], connect() {}, disconnect() {},
                    start(t) { source.startFrame = Math.round(t * kRate); },
                    stop(t) { source.stopFrame = t === undefined ? ctx.rendered : Math.round(t * kRate); }};
    ctx.sources.push(source);
    return source;
  }
  // Renders `frames` more in whole quanta, renewing the timestamp as each callback's frames end.
  render(frames) {
    for (let done = 0; done < frames; done += kQuantum) {
      const from = this.rendered;
      for (const s of this.sources) {
        if (s.startFrame < 0) continue;
        const end = Math.min(from + kQuantum, s.startFrame + s.buffer.length, s.stopFrame);
        for (let f = Math.max(from, s.startFrame); f < end; ++f) {
          s.played.push(s.buffer.getChannelData(0)[f - s.startFrame]);
        }
      }
      this.rendered += kQuantum;
      if (Math.floor(this.rendered / kCallbackFrames) > Math.floor(from / kCallbackFrames)) {
        this.stamp = {contextTime: Math.max(0, this.rendered - kLatencyFrames) / kRate, performanceTime: this.clock.now};
      }
    }
  }
}

function loadOutput() {
  const clock = {now: 1000};
  const web = loadSarvelWeb({performance: {now: () => clock.now}});
  const ctx = new Context(clock);
  const out = web.makeOutput(ctx, 2);
  web.audio = out;
  return {web, ctx, out, clock};
}

// The left samples of everything played so far, in the context's order.
function playedInOrder(ctx) {
  return ctx.sources.filter((s) => s.startFrame >= 0).sort((a, b) => a.startFrame - b.startFrame)
      .flatMap((s) => s.played);
}

// A batch whose left samples count on from `first` (each sample a distinct value).
function batch(first, frames) {
  const samples = new Int16Array(frames * 2);
  for (let i = 0; i < frames; ++i) {
    samples[2 * i] = (first + i) % 30000;
    samples[2 * i + 1] = -((first + i) % 30000);
  }
  return samples;
}

describe('the page\'s sound output', () => {
  test('a buffer is filled again only after its sound has been played', () => {
    // The show writes a batch whenever less than `ahead` frames are left to play; batches of
    // 2048 frames and a shorter one now and then (the end of the song, a pause's play-on).
    for (const ahead of [2048, 4096, 9000]) {
      const {ctx, out, clock} = loadOutput();
      const written = [];
      let stream = 0;
      for (let step = 0; step < 3000; ++step) {
        while (out.next < 0 || out.next - ctx.rendered < ahead) {
          const frames = step % 700 === 699 ? 1000 : 2048;
          out.write(batch(stream, frames), frames);
          written.push([stream, frames]);
          stream += frames;
        }
        clock.now += kQuantum * 1000 / kRate;
        ctx.render(kQuantum);
      }
      // Each source played what its batch held, frame for frame.
      const played = ctx.sources.filter((s) => s.played.length > 0);
      assert.ok(played.length > 100, `${ahead}: ${played.length} batches played`);
      for (let i = 0; i < played.length; ++i) {
        const [first, frames] = written[ctx.sources.indexOf(played[i])];
        const heard = played[i].played;
        const want = Array.from({length: heard.length}, (_, k) => ((first + k) % 30000) / 32768);
        assert.deepEqual(Array.from(heard, (v) => Math.fround(v)), want.map(Math.fround),
                         `${ahead}: batch of stream frame ${first} (${frames} frames)`);
      }
      // And buffers were filled again, not made for each batch.
      assert.ok(ctx.buffersMade < written.length / 10,
                `${ahead}: ${ctx.buffersMade} buffers made for ${written.length} batches`);
    }
  });

  test('an output stopped at a stream frame plays up to it and no further', () => {
    // Where the stop falls: in the batch playing, at a batch's end, in a batch not begun, and
    // at a frame already played (it stops at once).
    for (const [stopAt, renderedBefore] of [[5000, 4096], [6144, 2048], [9000, 2048], [1000, 4096]]) {
      const {ctx, out, clock} = loadOutput();
      for (let stream = 0; stream < 12288; stream += 2048) out.write(batch(stream, 2048), 2048);
      const start = out.reports[0].contextFrame;
      ctx.render(start + renderedBefore);
      const before = playedInOrder(ctx).length;
      out.stopAt(stopAt);
      clock.now += 500;
      ctx.render(20000);
      const played = playedInOrder(ctx);
      const want = Math.max(stopAt, before);
      assert.equal(played.length, want, `stopped at ${stopAt}: ${played.length} frames played`);
      assert.equal(Math.fround(played[played.length - 1]), Math.fround(((want - 1) % 30000) / 32768),
                   `stopped at ${stopAt}: the last frame played`);
    }
  });

  test('the frames heard run with the page\'s clock between timestamps, read a few times a refresh', () => {
    const {web, ctx, out, clock} = loadOutput();
    out.write(batch(0, 3 * kRate), 3 * kRate);
    const start = out.reports[0].contextFrame;
    let last = -1;
    let worst = 0;
    // The show reads the time every 0.3 ms for two seconds; the audio thread renders a callback's
    // frames every 10 ms.
    let renderedTo = 0;
    let readsBefore = 0;
    for (let ms = 0; ms < 2000; ms += 0.3) {
      clock.now = 1000 + ms;
      while (renderedTo + kCallbackFrames <= ms * kRate / 1000) {
        ctx.render(kCallbackFrames);
        renderedTo += kCallbackFrames;
      }
      const heard = web.audioHeard();
      assert.ok(heard >= last, `${ms.toFixed(1)} ms: heard went back from ${last} to ${heard}`);
      // Once playing, each read moves on by the time passed, give or take the 5% pull towards
      // the output: no standing still and no catching up at once.
      const step = 0.3 * kRate / 1000;
      if (ms > 100 && (heard - last < step * 0.94 || heard - last > step * 1.06)) {
        assert.fail(`${ms.toFixed(1)} ms: heard moved ${heard - last} frames in 0.3 ms`);
      }
      last = heard;
      if (ms < 100) readsBefore = ctx.stampReads;
      // The output's frame at the page's time: where the last renewed stamp puts it.
      if (ms > 100) worst = Math.max(worst, Math.abs(heard - (ms * kRate / 1000 - kLatencyFrames - start)));
    }
    assert.ok(worst < kRate * 0.011, `heard strayed ${worst} frames from the output`);
    const reads = ctx.stampReads - readsBefore;
    // A few a refresh, not one for each read of the time (6,300 here).
    assert.ok(reads <= 1900 / 3, `${reads} timestamps read in 1.9 s`);
  });
});
