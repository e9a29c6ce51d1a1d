// The song's flash commands and the flashes among samples of the canvas's brightness, for the
// whole-show browser test and the detector's own test.
import assert from 'node:assert/strict';

const kFlashValue = 66;
const kSyncEffect = 32;

// The heard times (s) of the song's flash commands, from the XM file itself: every pattern cell
// with effect 32 and parameter 66, in order of the song, at its speed 6 and 125 BPM (0.12 s a row).
export function flashTimes(xm) {
  const headerSize = xm.readUInt32LE(60);
  const songLength = xm.readUInt16LE(64);
  const channels = xm.readUInt16LE(68);
  const patternCount = xm.readUInt16LE(70);
  assert.equal(xm.readUInt16LE(76), 6, 'speed');
  assert.equal(xm.readUInt16LE(78), 125, 'tempo');
  const orders = [...xm.subarray(80, 80 + songLength)];
  const patterns = [];
  let at = 60 + headerSize;
  for (let p = 0; p < patternCount; ++p) {
    const length = xm.readUInt32LE(at);
    const rows = xm.readUInt16LE(at + 5);
    const packed = xm.readUInt16LE(at + 7);
    const data = xm.subarray(at + length, at + length + packed);
    const flashRows = [];
    let i = 0;
    for (let row = 0; row < rows; ++row) {
      for (let ch = 0; ch < channels; ++ch) {
        let note = [0, 0, 0, 0, 0];
        if (i < data.length && data[i] & 0x80) {
          const mask = data[i++];
          for (let k = 0; k < 5; ++k) if (mask & (1 << k)) note[k] = data[i++];
        } else if (i < data.length) {
          note = [...data.subarray(i, i + 5)];
          i += 5;
        }
        if (note[3] === kSyncEffect && note[4] === kFlashValue) flashRows.push(row);
      }
    }
    patterns.push({rows, flashRows});
    at += length + packed;
  }
  const times = [];
  let rowsBefore = 0;
  for (const p of orders) {
    for (const row of patterns[p].flashRows) times.push((rowsBefore + row) * 0.12);
    rowsBefore += patterns[p].rows;
  }
  return times;
}

// Flashes among the samples (heard time in s, mean luma 0..255). A flash is a sample that rises
// well above the two before it, may stand for a few animation frames (it stays until the show
// draws again: where a scene's first picture takes longer to make than a refresh, it is on the
// screen for two refreshes or more) and stands above each of the three samples after that.
// The ratio to the picture before is kept low (the flash may come over a bright picture: over the
// fading picture at 193.92 s it came out at 1.26 in one show), and the sample after it may be a
// bright new scene whose first picture the display showed in place of the dark refresh between:
// so the fall after is only required to be clear of the picture's own change from one refresh to
// the next, never to return to the darkness before.
export const kMostFlashFrames = 4;

export function findFlashes(samples) {
  const found = [];
  for (let i = 2; i + 3 < samples.length; ++i) {
    const before = Math.max(samples[i - 1].luma, samples[i - 2].luma);
    const peak = samples[i].luma;
    if (peak < 1.1 * before || peak - before < 12) continue;
    if (found.length && samples[i].heard - found[found.length - 1] < 0.2) continue;
    // The flash's animation frames: those that stay at its brightness.
    let end = i + 1;
    while (end < samples.length && end - i <= kMostFlashFrames && Math.abs(samples[end].luma - peak) < 5) ++end;
    if (end - i > kMostFlashFrames || end + 3 > samples.length) continue;
    const low = Math.min(...samples.slice(i, end).map((s) => s.luma));
    const after = Math.max(...samples.slice(end, end + 3).map((s) => s.luma));
    if (low - after >= 5) found.push(samples[i].heard);
  }
  return found;
}
