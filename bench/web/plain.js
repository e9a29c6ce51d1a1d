// The least a page must do to show the picture: on every animation frame, a new 320x200 frame
// of palette indices goes through a 256-colour table into RGBA, onto a 320x200 canvas, and is
// scaled by one drawImage into the 4:3 rectangle of a canvas as large as the window.
'use strict';

(function() {
  var W = 320;
  var H = 200;
  var canvas = document.getElementById('screen');
  var out = canvas.getContext('2d', {alpha: false});
  var source = document.createElement('canvas');
  source.width = W;
  source.height = H;
  var sourceContext = source.getContext('2d');
  var image = sourceContext.createImageData(W, H);
  var rgba = new Uint32Array(image.data.buffer);
  var indices = new Uint8Array(W * H);
  var palette = new Uint32Array(256);
  var stats = window.plainStats = {drawn: 0, animationFrames: 0};
  var rect = null;
  var sizeKey = '';

  // A palette that shifts every frame and a fixed pattern of indices: every frame differs.
  for (var y = 0; y < H; ++y) {
    for (var x = 0; x < W; ++x) indices[y * W + x] = (x ^ y) + (x >> 2);
  }
  function makePalette(t) {
    for (var i = 0; i < 256; ++i) {
      var r = (i + t) & 255;
      var g = (i * 3 + t) & 255;
      var b = (255 - i + t) & 255;
      palette[i] = 0xff000000 | (b << 16) | (g << 8) | r;
    }
  }

  function fit(w, h) {
    if (w * 3 >= h * 4) {
      var rw = Math.min(w, Math.floor((h * 4 + 1) / 3));
      return {x: (w - rw) >> 1, y: 0, w: rw, h: h};
    }
    var rh = Math.min(h, Math.floor((w * 3 + 2) / 4));
    return {x: 0, y: (h - rh) >> 1, w: w, h: rh};
  }

  function draw() {
    requestAnimationFrame(draw);
    stats.animationFrames++;
    var ratio = window.devicePixelRatio || 1;
    var w = Math.max(1, Math.round(canvas.clientWidth * ratio));
    var h = Math.max(1, Math.round(canvas.clientHeight * ratio));
    var key = w + 'x' + h;
    if (key !== sizeKey) {
      sizeKey = key;
      canvas.width = w;
      canvas.height = h;
      rect = fit(w, h);
      out.fillStyle = '#000';
      out.fillRect(0, 0, w, h);
    }
    makePalette(stats.animationFrames);
    for (var p = 0; p < W * H; ++p) rgba[p] = palette[indices[p]];
    sourceContext.putImageData(image, 0, 0);
    out.imageSmoothingEnabled = false;
    out.drawImage(source, rect.x, rect.y, rect.w, rect.h);
    stats.drawn++;
  }
  requestAnimationFrame(draw);
})();
