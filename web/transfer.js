// Unpacks the transfer form of a data file (made at build time by tools/transfer, whose header
// describes the layout) into the plain file's bytes: the page fetches sarvel.dat.pack and
// sarvel.xm.pack, which the host's gzip packs far smaller than the plain files, and hands the
// program the plain files. Every length is checked against the bytes there are before anything
// is read or written, and the result against the plain file's CRC-32, so a damaged or cut file
// throws a TransferError with one line and never yields other bytes.
'use strict';

(function(root) {
  var MAGIC = [0x53, 0x56, 0x50, 0x4b];  // "SVPK"
  var HEADER_BYTES = 16;
  var SEGMENT_BYTES = 5;
  var STORED = 0;
  var MAX_ORDER = 3;

  function TransferError(reason) {
    this.name = 'TransferError';
    this.message = reason;
  }
  TransferError.prototype = Object.create(Error.prototype);
  TransferError.prototype.constructor = TransferError;

  var crcTable = null;

  // CRC-32 as zlib and gzip compute it.
  function crc32(bytes) {
    if (!crcTable) {
      crcTable = new Uint32Array(256);
      for (var n = 0; n < 256; n++) {
        var c = n;
        for (var k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
        crcTable[n] = c >>> 0;
      }
    }
    var crc = 0xffffffff;
    for (var i = 0; i < bytes.length; i++) crc = crcTable[(crc ^ bytes[i]) & 0xff] ^ (crc >>> 8);
    return (crc ^ 0xffffffff) >>> 0;
  }

  // One segment of 16-bit words: zigzag-coded residuals, high bytes then low bytes, summed up
  // `order` times into the words, written little-endian at out[at..at + count * 2).
  function decodeWords(packed, from, count, order, out, at) {
    var words = new Uint16Array(count);
    for (var i = 0; i < count; i++) {
      var z = packed[from + i] << 8 | packed[from + count + i];
      words[i] = (z >>> 1) ^ -(z & 1);
    }
    for (var k = 0; k < order; k++) {
      for (var j = 1; j < count; j++) words[j] = words[j] + words[j - 1];
    }
    for (var w = 0; w < count; w++) {
      out[at + 2 * w] = words[w] & 0xff;
      out[at + 2 * w + 1] = words[w] >>> 8;
    }
  }

  function unpack(packed) {
    if (!(packed instanceof Uint8Array)) throw new TransferError('it is not a byte array');
    var length = packed.length;
    var u32 = function(at) {
      return (packed[at] | packed[at + 1] << 8 | packed[at + 2] << 16) + packed[at + 3] * 16777216;
    };
    if (length < HEADER_BYTES) throw new TransferError('it ends inside its header');
    for (var m = 0; m < MAGIC.length; m++) {
      if (packed[m] !== MAGIC[m]) throw new TransferError('it is not a packed data file');
    }
    var size = u32(4);
    var crc = u32(8);
    var count = u32(12);
    if (count > (length - HEADER_BYTES) / SEGMENT_BYTES) {
      throw new TransferError('it ends inside its table of ' + count + ' segments');
    }
    var forms = [];
    var sizes = [];
    var total = 0;
    for (var s = 0; s < count; s++) {
      var at = HEADER_BYTES + s * SEGMENT_BYTES;
      var form = packed[at];
      var bytes = u32(at + 1);
      if (form > 1 + MAX_ORDER) throw new TransferError('segment ' + (s + 1) + ' has an unknown form ' + form);
      if (form !== STORED && bytes % 2 !== 0) {
        throw new TransferError('segment ' + (s + 1) + ' holds an odd number of bytes of 16-bit words');
      }
      forms.push(form);
      sizes.push(bytes);
      total += bytes;
    }
    if (total !== size) {
      throw new TransferError('its segments hold ' + total + ' bytes, its header says ' + size);
    }
    var from = HEADER_BYTES + count * SEGMENT_BYTES;
    if (length - from < size) throw new TransferError('it ends ' + (size - (length - from)) + ' bytes early');
    if (length - from > size) throw new TransferError('it has ' + (length - from - size) + ' bytes after its end');
    // Each segment's payload has as many bytes as its plain bytes, which sum to the file's size:
    // every read below is inside packed and every write inside out.
    var out = new Uint8Array(size);
    var to = 0;
    for (var g = 0; g < count; g++) {
      if (forms[g] === STORED) {
        out.set(packed.subarray(from, from + sizes[g]), to);
      } else {
        decodeWords(packed, from, sizes[g] / 2, forms[g] - 1, out, to);
      }
      from += sizes[g];
      to += sizes[g];
    }
    if (crc32(out) !== crc) throw new TransferError('its bytes do not match their checksum');
    return out;
  }

  var api = {unpack: unpack, crc32: crc32, TransferError: TransferError};
  if (typeof module === 'object' && module.exports) {
    module.exports = api;
  } else {
    root.sarvelTransfer = api;
  }
})(this);
