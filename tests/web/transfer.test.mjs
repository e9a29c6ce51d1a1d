// The page's unpacker of the data files' transfer forms (web/transfer.js), under node: the built
// forms unpack to the plain files byte for byte, each form of 16-bit words unpacks as worked by
// hand (the same example as tests/transfer_test.cpp), and every damaged, cut or wrongly sized
// form throws a TransferError, never another error and never other bytes.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import {createRequire} from 'node:module';
import path from 'node:path';
import {describe, test} from 'node:test';
import zlib from 'node:zlib';

import {siteDir, sourceDir} from './harness.mjs';

const require = createRequire(import.meta.url);
const transfer = require(path.join(sourceDir, 'web', 'transfer.js'));

const u32 = (v) => [v & 0xff, (v >>> 8) & 0xff, (v >>> 16) & 0xff, v >>> 24];

// A transfer form of plain from its segments ([form, payload]), with the header's fields as given
// or as they should be.
function makePack(plain, segments, fields = {}) {
  const size = fields.size ?? plain.length;
  const crc = fields.crc ?? zlib.crc32(plain);
  const count = fields.count ?? segments.length;
  const bytes = [0x53, 0x56, 0x50, 0x4b, ...u32(size), ...u32(crc), ...u32(count)];
  for (const [form, payload, length] of segments) bytes.push(form, ...u32(length ?? payload.length));
  for (const [, payload] of segments) bytes.push(...payload);
  return new Uint8Array(bytes);
}

// The words 5, 7, 4, 0xFFFF, 0, 300 and their four forms (differenced 0..3 times, zigzag-coded,
// high bytes then low bytes).
const words = Uint8Array.from([5, 0, 7, 0, 4, 0, 0xff, 0xff, 0, 0, 0x2c, 0x01]);
const forms = [
  [0, 0, 0, 0, 0, 2, 10, 14, 8, 1, 0, 88],
  [0, 0, 0, 0, 0, 2, 10, 4, 5, 9, 2, 88],
  [0, 0, 0, 0, 0, 2, 10, 5, 9, 3, 12, 86],
  [0, 0, 0, 0, 0, 2, 10, 15, 3, 6, 16, 74],
];
// "AB", the words in the form of order 2, "Z".
const mixedPlain = Uint8Array.from([0x41, 0x42, ...words, 0x5a]);
const mixed = makePack(mixedPlain, [[0, [0x41, 0x42]], [3, forms[2]], [0, [0x5a]]]);

// What unpack made of bytes: the bytes, or the TransferError's message; any other error fails.
function outcome(bytes) {
  try {
    return {bytes: transfer.unpack(bytes)};
  } catch (e) {
    if (!(e instanceof transfer.TransferError)) throw e;
    assert.ok(e.message.length > 0 && !e.message.includes('\n'), e.message);
    return {error: e.message};
  }
}

describe('the transfer forms of the data files', () => {
  test('the built forms unpack to the plain files beside them, and pack smaller with gzip', () => {
    for (const name of ['sarvel.dat', 'sarvel.xm']) {
      const plain = fs.readFileSync(path.join(siteDir, name));
      const packed = fs.readFileSync(path.join(siteDir, name + '.pack'));
      const out = transfer.unpack(new Uint8Array(packed));
      assert.ok(Buffer.from(out).equals(plain), name);
      // The point of the form: well under the plain file once gzip has packed both.
      const gzip = (b) => zlib.gzipSync(b, {level: 9}).length;
      assert.ok(gzip(packed) < 0.9 * gzip(plain), `${name}: ${gzip(packed)} against ${gzip(plain)} bytes`);
    }
  });

  test('CRC-32 as zlib computes it', () => {
    assert.equal(transfer.crc32(new TextEncoder().encode('123456789')), 0xcbf43926);
    assert.equal(transfer.crc32(new Uint8Array(0)), 0);
    const xm = fs.readFileSync(path.join(siteDir, 'sarvel.xm'));
    assert.equal(transfer.crc32(new Uint8Array(xm)), zlib.crc32(xm));
  });

  test('each form of 16-bit words, as worked by hand; stored bytes around them; an empty file', () => {
    for (let order = 0; order < forms.length; ++order) {
      assert.deepEqual(transfer.unpack(makePack(words, [[1 + order, forms[order]]])), words, `order ${order}`);
    }
    assert.deepEqual(transfer.unpack(mixed), mixedPlain);
    assert.deepEqual(transfer.unpack(makePack(new Uint8Array(0), [])), new Uint8Array(0));
  });

  test('damaged headers and wrong lengths: one line each', () => {
    const damaged = (at, value) => {
      const b = Uint8Array.from(mixed);
      b[at] = value;
      return b;
    };
    const cases = [
      [new Uint8Array(0), 'it ends inside its header'],
      [mixed.subarray(0, 15), 'it ends inside its header'],
      [damaged(0, 0x50), 'it is not a packed data file'],
      [makePack(mixedPlain, [], {count: 3}), 'it ends inside its table of 3 segments'],
      [makePack(mixedPlain, [], {count: 0xffffffff}), 'it ends inside its table of 4294967295 segments'],
      [damaged(16 + 5, 9), 'segment 2 has an unknown form 9'],
      [makePack(words, [[2, forms[1], 11]], {size: 11}), 'segment 1 holds an odd number of bytes of 16-bit words'],
      [makePack(mixedPlain, [[0, [0x41, 0x42]], [3, forms[2]], [0, [0x5a]]], {size: 16}),
       'its segments hold 15 bytes, its header says 16'],
      [makePack(words, [[1, forms[0], 0xfffffffe]], {size: 0xfffffffe}), 'it ends 4294967282 bytes early'],
      [Uint8Array.from([...mixed, 0]), 'it has 1 bytes after its end'],
      [damaged(mixed.length - 1, 0x5b), 'its bytes do not match their checksum'],
      [damaged(8, mixed[8] ^ 1), 'its bytes do not match their checksum'],
      [damaged(16 + 5, 2), 'its bytes do not match their checksum'],  // another order
      [[1, 2, 3], 'it is not a byte array'],
    ];
    for (const [bytes, line] of cases) assert.deepEqual(outcome(bytes), {error: line});
  });

  test('every cut of a form, and of the built XM\'s, is refused', () => {
    for (let n = 0; n < mixed.length; ++n) assert.ok(outcome(mixed.subarray(0, n)).error, `cut at ${n}`);
    const xm = new Uint8Array(fs.readFileSync(path.join(siteDir, 'sarvel.xm.pack')));
    for (let n = 0; n < xm.length; n += 997) assert.ok(outcome(xm.subarray(0, n)).error, `XM cut at ${n}`);
    assert.ok(outcome(xm.subarray(0, xm.length - 1)).error);
  });

  test('random damage anywhere: a TransferError, or the plain bytes when nothing changed', () => {
    let state = 0x2545f491;
    const random = (n) => {
      state ^= state << 13;
      state ^= state >>> 17;
      state ^= state << 5;
      return (state >>> 0) % n;
    };
    const datPlain = new Uint8Array(fs.readFileSync(path.join(siteDir, 'sarvel.dat')));
    const dat = new Uint8Array(fs.readFileSync(path.join(siteDir, 'sarvel.dat.pack')));
    for (const [base, plain, rounds] of [[mixed, mixedPlain, 5000], [dat, datPlain, 300]]) {
      for (let round = 0; round < rounds; ++round) {
        const b = Uint8Array.from(base);
        // Mostly in the header and the segment table, where a change moves the lengths.
        const span = random(2) ? Math.min(b.length, 64) : b.length;
        const changes = 1 + random(3);
        for (let k = 0; k < changes; ++k) b[random(span)] = random(256);
        const got = outcome(b);
        if (b.every((v, i) => v === base[i])) {
          assert.ok(Buffer.from(got.bytes).equals(plain));
        } else {
          assert.ok(got.error, `round ${round}: changed bytes unpacked`);
        }
      }
    }
  });
});
