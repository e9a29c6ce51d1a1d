// The page's own drawing without the show's computation: the program's module is created but
// not run, and its drawer is fed the show's frames (the native program's PNG frames, decoded and
// reduced to palette indices before the measurement) at the show's 70 Hz, each through its
// colour table into RGBA as the plain page does it.
//   frames.html?count=N&scale=0|1|2[&draw=2d]   (frames/frame-000000.png ... from the server)
'use strict';

(function() {
  var W = 320;
  var H = 200;
  var query = new URLSearchParams(location.search);
  var count = parseInt(query.get('count') || '0', 10);
  var scale = parseInt(query.get('scale') || '0', 10);
  var stats = window.framesStats = {ready: false, fed: 0, drawn: 0, fault: ''};
  var frames = [];

  // One frame's pixels as indices into its own table of at most 256 colours. A frame equal to
  // the one before it is kept as that one: the program hands over only pictures that changed.
  function reduce(data) {
    var indices = new Uint8Array(W * H);
    var table = new Uint32Array(256);
    var seen = new Map();
    var pixels = new Uint32Array(data.buffer, data.byteOffset, W * H);
    for (var p = 0; p < W * H; ++p) {
      var c = pixels[p] | 0xff000000;
      var i = seen.get(c);
      if (i === undefined) {
        i = seen.size;
        if (i > 255) throw new Error('a frame with more than 256 colours');
        seen.set(c, i);
        table[i] = c;
      }
      indices[p] = i;
    }
    return {indices: indices, table: table};
  }

  function load(n) {
    var name = 'frames/frame-' + String(n).padStart(6, '0') + '.png';
    return fetch(name).then(function(r) { return r.blob(); }).then(createImageBitmap).then(function(bitmap) {
      var c = new OffscreenCanvas(W, H);
      var ctx = c.getContext('2d', {willReadFrequently: true});
      ctx.drawImage(bitmap, 0, 0);
      frames[n] = reduce(ctx.getImageData(0, 0, W, H).data);
    });
  }

  function loadAll() {
    var next = 0;
    var worker = function() {
      if (next >= count) return Promise.resolve();
      return load(next++).then(worker);
    };
    var workers = [];
    for (var k = 0; k < 8; ++k) workers.push(worker());
    return Promise.all(workers);
  }

  var out = new Uint8Array(W * H * 4);
  var rgba = new Uint32Array(out.buffer);
  var start = -1;
  var shown = null;
  // The frame the show is at now, once per refresh at 70 Hz, over and over; null while the
  // refresh is the one drawn last.
  function next() {
    var now = performance.now();
    if (start < 0) start = now;
    var f = frames[Math.floor((now - start) * 70 / 1000) % count];
    if (f === shown) return null;
    shown = f;
    for (var p = 0; p < W * H; ++p) rgba[p] = f.table[f.indices[p]];
    stats.fed++;
    return out;
  }

  function same(a, b) {
    for (var i = 0; i < a.length; ++i) {
      if (a[i] !== b[i]) return false;
    }
    return true;
  }

  loadAll().then(function() {
    for (var n = 1; n < count; ++n) {
      var a = frames[n];
      var b = frames[n - 1];
      if (same(a.indices, b.indices) && same(a.table, b.table)) frames[n] = b;
    }
    return createSarvel({
      noInitialRun: true,
      sarvelCanvas: document.getElementById('screen'),
      sarvelNotice: document.getElementById('notice'),
      sarvelDrawPath: query.get('draw'),
      print: function(text) { console.log(text); },
      printErr: function(text) { console.warn(text); }
    });
  }).then(function(m) {
    window.framesModule = m;
    m.sarvelFeedDrawer(scale, next);
    stats.ready = true;
  }, function(e) {
    stats.fault = String(e);
    console.error('frames: ' + e);
  });
})();
