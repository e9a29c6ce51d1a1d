// The browser backend's JS side: the clock, waits that yield to the browser, the canvas and its
// scaling modes, full screen, the page's text console, the WebAudio output and whether the page
// is seen.
// The page hands over its elements, choices and full-screen toggle on the module object (see
// web/page.js): sarvelCanvas, sarvelNotice, sarvelConsole, sarvelChoices, sarvelAudioContext,
// sarvelToggleFullscreen, sarvelScreenshot (saves a picture the program hands it), and
// sarvelDrawPath ('2d' for the window-sized canvas).

var LibrarySarvel = {
  $SarvelWeb__deps: ['$Asyncify', '$callUserCallback', 'malloc'],
  $SarvelWeb__postset: 'SarvelWeb.install();',
  $SarvelWeb: {
    kWidth: 320,
    kHeight: 200,
    waker: null,
    channel: null,
    drawer: null,
    plan: null,
    notice: '',
    dirty: false,
    sizeKey: '',
    scale: 2,
    graphics: false,
    rafId: 0,
    planPtr: 0,
    feed: null,
    stats: {presented: 0, drawn: 0, animationFrames: 0, firstPresentedMs: 0},
    audio: null,
    hiddenSince: -1,
    hiddenMs: 0,

    install: function() {
      SarvelWeb.watchVisibility();
      // The audio context the program plays through is Module['sarvelAudioContext'], set by the
      // page inside the click on Start (which is what lets the browser allow it); none without
      // sound. For the page's tests, the output on a context of their own and the following of
      // its time:
      Module['sarvelMakeOutput'] = SarvelWeb.makeOutput;
      Module['sarvelFollowTime'] = SarvelWeb.followTime;
      Module['sarvelStats'] = function() {
        var s = SarvelWeb.stats;
        var out = {presented: s.presented, drawn: s.drawn, animationFrames: s.animationFrames,
                   firstPresentedMs: s.firstPresentedMs};
        // Frames handed over that no animation frame drew; of them flashes and scene starts;
        // animation frames that drew such a frame in place of the newest.
        if (Module['_sarvel_web_pacing']) {
          var q = SarvelWeb.scratch(64);
          Module['_sarvel_web_pacing'](q);
          var e = HEAPF64.subarray(q >> 3, (q >> 3) + 3);
          out.replaced = e[0];
          out.mustShowLeftOut = e[1];
          out.heldForMustShow = e[2];
        }
        out.audioState = SarvelWeb.audio ? SarvelWeb.audio.ctx.state : 'none';
        out.audioOutput = SarvelWeb.audio ? SarvelWeb.audio.kind : 'none';
        // Times the sound ran out before the program's next batch came.
        out.audioGaps = SarvelWeb.audio ? SarvelWeb.audio.gaps : 0;
        out.heardFrames = Module['_sarvel_web_heard_frames'] ? Module['_sarvel_web_heard_frames']() : 0;
        out.sampleRate = SarvelWeb.audio ? SarvelWeb.audio.ctx.sampleRate : 0;
        var position = Module['_sarvel_web_music_position'] ? Module['_sarvel_web_music_position']() : 0;
        out.songPosition = position >> 8;
        out.songRow = position & 255;
        if (Module['_sarvel_web_stats']) {
          var p = SarvelWeb.scratch(9 * 8);
          Module['_sarvel_web_stats'](p);
          var d = HEAPF64.subarray(p >> 3, (p >> 3) + 9);
          out.refreshes = d[0];
          out.taken = d[1];
          out.missed = d[2];
          out.maxLateUs = d[3];
          out.late = d[4];
          out.unchanged = d[5];
          out.withheld = d[6];
          // Frames taken as the wait to their picture start began, and of them those whose wait
          // ended more than 2 ms late (which would otherwise have been taken late).
          out.ahead = d[7];
          out.wokeLate = d[8];
        }
        out.hidden = SarvelWeb.hiddenSince >= 0;
        return out;
      };
      // The 320x200 frame last handed to the canvas (RGBA), exactly as the program made it.
      Module['sarvelSourcePixels'] = function() {
        return SarvelWeb.drawer ? SarvelWeb.drawer.sourcePixels() : null;
      };
      // The canvas as drawn (the prescaled one for sharp bilinear): a promise of its size and
      // RGBA pixels, top row first, or of null before anything was drawn.
      Module['sarvelCanvasPixels'] = function() {
        return SarvelWeb.drawer ? SarvelWeb.drawer.canvasPixels() : Promise.resolve(null);
      };
      // For measurements: the page's drawing without the program (created with noInitialRun), in
      // scaling mode `scale` (0 nearest 4:3, 1 integer, 2 sharp bilinear); `next` is asked on
      // each animation frame for a new 320x200 RGBA frame, or null while the picture stays.
      Module['sarvelFeedDrawer'] = function(scale, next) {
        SarvelWeb.feed = next;
        SarvelWeb.present(0, scale);
        SarvelWeb.setGraphics(true);
      };
      // How the picture is drawn: the canvas path, the scaling in use and the notice shown.
      Module['sarvelDrawing'] = function() {
        var d = SarvelWeb.drawer;
        var plan = SarvelWeb.plan;
        return {path: d ? d.path : 'none', mode: plan ? plan.name : '', size: plan ? plan.size : '',
                notice: SarvelWeb.notice};
      };
    },

    // ---- whether the page is seen ----

    // The time the page has been hidden is kept, so that a show without sound can stand still
    // while nobody sees it. A context the browser suspended while hidden is resumed on return.
    watchVisibility: function() {
      if (typeof document === 'undefined' || !document.addEventListener) return;
      if (document.hidden) SarvelWeb.hiddenSince = performance.now();
      document.addEventListener('visibilitychange', SarvelWeb.visibilityChanged);
    },

    visibilityChanged: function() {
      var now = performance.now();
      if (document.hidden) {
        if (SarvelWeb.hiddenSince < 0) SarvelWeb.hiddenSince = now;
        return;
      }
      if (SarvelWeb.hiddenSince >= 0) {
        SarvelWeb.hiddenMs += now - SarvelWeb.hiddenSince;
        SarvelWeb.hiddenSince = -1;
      }
      var a = SarvelWeb.audio;
      if (a && a.ctx.state === 'suspended' && a.ctx.resume) a.ctx.resume().catch(function() {});
    },

    shownMs: function() {
      var now = performance.now();
      var hidden = SarvelWeb.hiddenMs + (SarvelWeb.hiddenSince >= 0 ? now - SarvelWeb.hiddenSince : 0);
      return now - hidden;
    },

    // One buffer for what the program writes out for the page (at most kScratchBytes).
    kScratchBytes: 128,
    scratch: function(bytes) {
      if (bytes > SarvelWeb.kScratchBytes) throw new Error('scratch buffer too small');
      if (!SarvelWeb.planPtr) SarvelWeb.planPtr = _malloc(SarvelWeb.kScratchBytes);
      return SarvelWeb.planPtr;
    },

    // A wait. A timer set inside a timer's task is one level deeper, and from the fifth level
    // on the browser stretches delays under 4 ms to 4 ms. A wait of 4 ms or more resumes the
    // show from its timer; a shorter one, once the show runs that deep, goes through a message
    // first (a message's task starts again at level 0). Each wait has its number, so that a
    // wait ended early (wake) leaves its timer nothing to end.
    sleep: function(ms, wakeUp) {
      if (!SarvelWeb.channel) {
        SarvelWeb.channel = new MessageChannel();
        SarvelWeb.channel.port1.onmessage = function(e) {
          var number = e.data;
          if (number < 0) {
            // A short wait's timer, set here at level 0.
            SarvelWeb.timerAfter(-number, SarvelWeb.shortMs, 0);
            return;
          }
          SarvelWeb.resume(number, 0);
        };
      }
      SarvelWeb.waker = wakeUp;
      var number = ++SarvelWeb.sleepNumber;
      var port = SarvelWeb.channel.port2;
      // A timer's delay is a whole number of milliseconds, its fraction cut off: rounded up
      // instead, so that a wait does not end early and then go round again at once.
      var delay = Math.ceil(ms);
      if (ms <= 0) {
        port.postMessage(number);
      } else if (delay >= 4 || SarvelWeb.level < 3) {
        SarvelWeb.timerAfter(number, delay, SarvelWeb.level);
      } else {
        SarvelWeb.shortMs = delay;
        port.postMessage(-number);
      }
    },
    timerAfter: function(number, delay, level) {
      setTimeout(function() { SarvelWeb.resume(number, level + 1); }, delay);
    },
    resume: function(number, level) {
      if (number !== SarvelWeb.sleepNumber) return;
      var w = SarvelWeb.waker;
      SarvelWeb.waker = null;
      SarvelWeb.level = level;
      // As Emscripten's own timers do: the program's exit() ends here, not as an error.
      if (w) callUserCallback(w);
    },
    level: 0,
    shortMs: 0,
    sleepNumber: 0,

    // Ends the running wait now (input came for a show that waits for it).
    wake: function() {
      if (SarvelWeb.waker && SarvelWeb.channel) SarvelWeb.channel.port2.postMessage(SarvelWeb.sleepNumber);
    },

    // ---- picture ----

    setGraphics: function(on) {
      SarvelWeb.graphics = on;
      var canvas = Module['sarvelCanvas'];
      var text = Module['sarvelConsole'];
      if (canvas) canvas.hidden = !on;
      if (text) text.hidden = on;
      if (!on) SarvelWeb.showNotice('');
      if (SarvelWeb.drawer && SarvelWeb.drawer.shown) SarvelWeb.drawer.shown(on);
      if (on && canvas && !SarvelWeb.drawer) {
        SarvelWeb.drawer = SarvelWeb.makeDrawer(canvas);
        SarvelWeb.dirty = true;
      }
      if (on) {
        SarvelWeb.sizeKey = '';
        SarvelWeb.watchSize(canvas);
        SarvelWeb.requestDraw();
      }
      if (!on && SarvelWeb.rafId) {
        cancelAnimationFrame(SarvelWeb.rafId);
        SarvelWeb.rafId = 0;
      }
    },

    // A frame waits in the program; each animation frame asks it which waiting frame to draw.
    present: function(ptr, scale) {
      if (!SarvelWeb.stats.presented) SarvelWeb.stats.firstPresentedMs = performance.now();
      SarvelWeb.stats.presented++;
      if (scale !== SarvelWeb.scale) {
        SarvelWeb.scale = scale;
        SarvelWeb.sizeKey = '';
      }
      SarvelWeb.requestDraw();
    },

    // Animation frames are asked for only while there is something to draw (a frame waits, the
    // picture's box changed): a still picture costs the page no frame of its own.
    requestDraw: function() {
      if (SarvelWeb.graphics && !SarvelWeb.rafId) SarvelWeb.rafId = requestAnimationFrame(SarvelWeb.draw);
    },

    // A new size of the canvas or of its box (the window, full screen, the screen's pixel
    // ratio) is drawn at the next animation frame.
    watchSize: function(canvas) {
      if (SarvelWeb.sizeWatched === canvas) return;
      SarvelWeb.sizeWatched = canvas;
      if (typeof ResizeObserver !== 'undefined') {
        var observer = new ResizeObserver(function() { SarvelWeb.requestDraw(); });
        observer.observe(canvas);
        if (canvas.parentElement) observer.observe(canvas.parentElement);
      }
      window.addEventListener('resize', function() { SarvelWeb.requestDraw(); });
    },
    sizeWatched: null,

    // On each animation frame: the frame the program's pacing picks (the newest, or an older
    // flash that the newest would leave out), if one came, scaled into the canvas.
    draw: function() {
      SarvelWeb.rafId = 0;
      SarvelWeb.stats.animationFrames++;
      var canvas = Module['sarvelCanvas'];
      var drawer = SarvelWeb.drawer;
      if (!canvas || !drawer) return;
      var rgba = null;
      if (SarvelWeb.feed) {
        rgba = SarvelWeb.feed();
      } else {
        var frame = Module['_sarvel_web_take_frame'] ? Module['_sarvel_web_take_frame']() : 0;
        if (frame) rgba = HEAPU8.subarray(frame, frame + SarvelWeb.kWidth * SarvelWeb.kHeight * 4);
      }
      // Fed frames (the drawing measured alone) come on every animation frame; the program's
      // as long as its pacing has some waiting.
      var waiting = Module['_sarvel_web_frames_waiting'];
      if (SarvelWeb.feed || (waiting && waiting())) SarvelWeb.requestDraw();
      if (rgba) {
        drawer.upload(rgba);
        SarvelWeb.dirty = true;
      }
      // The output is the canvas's box, or its parent's where the canvas is sized to the picture.
      var box = drawer.sizedByPicture && canvas.parentElement ? canvas.parentElement : canvas;
      var ratio = window.devicePixelRatio || 1;
      var w = Math.max(1, Math.round(box.clientWidth * ratio));
      var h = Math.max(1, Math.round(box.clientHeight * ratio));
      var key = w + 'x' + h + ':' + SarvelWeb.scale;
      var resized = key !== SarvelWeb.sizeKey;
      if (!SarvelWeb.dirty && !resized) return;
      if (resized) {
        SarvelWeb.sizeKey = key;
        SarvelWeb.plan = SarvelWeb.planFor(SarvelWeb.scale, w, h);
        SarvelWeb.showNotice(SarvelWeb.plan.notice);
        drawer.resize(w, h, SarvelWeb.plan, ratio);
      }
      drawer.render(SarvelWeb.plan);
      SarvelWeb.dirty = false;
      SarvelWeb.stats.drawn++;
    },

    // The program's placement of the picture on a w x h canvas, and what the viewer is told
    // when integer scaling does not fit and sharp bilinear is used in its place.
    planFor: function(scale, w, h) {
      var p = SarvelWeb.scratch(64);
      Module['_sarvel_web_plan'](scale, w, h, p);
      var q = HEAP32.subarray(p >> 2, (p >> 2) + 7);
      var plan = {x: q[0], y: q[1], w: q[2], h: q[3], px: q[4], py: q[5], filtered: q[6] !== 0,
                  scale: scale, outW: w, outH: h, size: w + 'x' + h, notice: ''};
      if (scale === 1 && plan.filtered) {
        plan.notice = 'Integer scaling needs 1280x1000 pixels (4x5 blocks), this window has ' +
                      plan.size + ': sharp bilinear is used.';
      }
      plan.name = plan.filtered ? 'sharp bilinear ' + plan.px + 'x' + plan.py
                                : (scale === 1 ? 'integer ' : 'nearest ') + (plan.w / SarvelWeb.kWidth).toFixed(2).replace(/\.00$/, '') +
                                  'x' + (plan.h / SarvelWeb.kHeight).toFixed(2).replace(/\.00$/, '');
      return plan;
    },

    // The notice beside the picture (the page's element, outside the canvas and the frame).
    showNotice: function(text) {
      var el = Module['sarvelNotice'];
      SarvelWeb.notice = text;
      if (!el) return;
      el.textContent = text;
      el.hidden = text === '';
    },

    // The way frames reach the screen. By default the canvas holds the frame itself and the
    // browser's compositor scales it (measured in headless Chromium, fed the show's frames alone:
    // the renderer at 0.3-1.0x a plain page that scales its frame with one drawImage, see
    // docs/MEASURING.md; WebGL ran there on SwiftShader only, at a core or more). Where the
    // browser cannot scale a layer by nearest neighbour, or the page asks for it ('2d'), the
    // picture is drawn scaled into a canvas the size of the window.
    makeDrawer: function(canvas) {
      var pixelated = typeof CSS !== 'undefined' && CSS.supports && CSS.supports('image-rendering', 'pixelated');
      if (Module['sarvelDrawPath'] === '2d' || !pixelated) return SarvelWeb.make2dDrawer(canvas);
      return SarvelWeb.makeLayerDrawer(canvas);
    },

    // The canvas holds the frame at 320x200 and is itself placed and scaled onto the picture's
    // rectangle by the browser's compositor: nearest ('pixelated') for integer and nearest 4:3.
    // Sharp bilinear where the picture's width is a whole multiple of 320 (1280x960): the canvas
    // holds the frame filtered down to the picture's height, 320 wide, and the compositor widens
    // it by nearest; where its height is a whole multiple of 200, the same across. Otherwise the
    // frame needs prescaling to whole-number blocks (four to thirty times the frame's pixels),
    // which a worker draws on a second canvas (OffscreenCanvas), off the show's thread, and the
    // compositor scales linearly. Without OffscreenCanvas, or where the page asks for it
    // ('noworker', to compare), the prescale is drawn here; 'blocks' prescales at every size.
    makeLayerDrawer: function(canvas) {
      var W = SarvelWeb.kWidth;
      var H = SarvelWeb.kHeight;
      var source = document.createElement('canvas');
      source.width = W;
      source.height = H;
      var sourceContext = source.getContext('2d');
      var image = sourceContext.createImageData(W, H);
      for (var i = 3; i < image.data.length; i += 4) image.data[i] = 255;
      var sourceWords = new Uint32Array(image.data.buffer);
      var out = null;
      // 'direct' (the frame itself), 'filtered' (along one axis, here), 'worker' (the prescale
      // there) or 'prescaled' (the prescale here).
      var how = 'direct';
      var form = null;
      var filteredImage = null;
      var filteredWords = null;
      var shown = true;
      var prescaler = null;
      var place = function(el, plan, ratio) {
        var st = el.style;
        st.position = 'absolute';
        st.left = plan.x / ratio + 'px';
        st.top = plan.y / ratio + 'px';
        st.width = plan.w / ratio + 'px';
        st.height = plan.h / ratio + 'px';
      };
      var show = function() {
        canvas.style.visibility = how === 'worker' ? 'hidden' : '';
        if (prescaler) prescaler.canvas.hidden = how !== 'worker' || !shown;
      };
      return {
        path: 'layer',
        sizedByPicture: true,
        upload: function(rgba) { image.data.set(rgba); },
        resize: function(w, h, plan, ratio) {
          form = plan.filtered ? SarvelWeb.filterForm(plan) : null;
          if (!form) {
            how = 'direct';
          } else if (form.kind !== 'blocks') {
            how = 'filtered';
          } else {
            if (!prescaler && Module['sarvelDrawPath'] !== 'noworker') prescaler = SarvelWeb.makePrescaler(canvas);
            how = prescaler ? 'worker' : 'prescaled';
          }
          if (how === 'worker') {
            prescaler.resize(form.width, form.height);
            prescaler.canvas.style.imageRendering = 'auto';
            place(prescaler.canvas, plan, ratio);
          } else {
            canvas.width = form ? form.width : W;
            canvas.height = form ? form.height : H;
            out = canvas.getContext('2d', {alpha: false});
            filteredImage = how === 'filtered' ? out.createImageData(form.width, form.height) : null;
            filteredWords = filteredImage ? new Uint32Array(filteredImage.data.buffer) : null;
            place(canvas, plan, ratio);
            canvas.style.imageRendering = how === 'prescaled' ? 'auto' : 'pixelated';
          }
          show();
        },
        render: function() {
          if (how === 'direct') {
            out.putImageData(image, 0, 0);
          } else if (how === 'filtered') {
            SarvelWeb.filterFrame(form, sourceWords, filteredWords);
            out.putImageData(filteredImage, 0, 0);
          } else if (how === 'worker') {
            prescaler.draw(image.data);
          } else {
            sourceContext.putImageData(image, 0, 0);
            out.imageSmoothingEnabled = false;
            out.drawImage(source, 0, 0, canvas.width, canvas.height);
          }
        },
        shown: function(on) {
          shown = on;
          show();
        },
        sourcePixels: function() { return new Uint8ClampedArray(image.data); },
        canvasPixels: function() {
          if (how === 'worker') return prescaler.read();
          return Promise.resolve(out ? {width: canvas.width, height: canvas.height,
                                        data: out.getImageData(0, 0, canvas.width, canvas.height).data} : null);
        },
      };
    },

    // What sharp bilinear draws on the plan: where one axis of the picture is a whole multiple
    // of the frame's, the frame filtered along the other one (with the program's taps, as the
    // desktop draws it) and left at its size along the whole one, for the compositor to scale
    // by nearest; otherwise the frame prescaled to whole-number blocks.
    filterForm: function(plan) {
      var W = SarvelWeb.kWidth;
      var H = SarvelWeb.kHeight;
      var blocks = {kind: 'blocks', width: W * plan.px, height: H * plan.py};
      if (Module['sarvelDrawPath'] === 'blocks') return blocks;
      var taps = function(axis) {
        var p = SarvelWeb.scratch(4);
        var at = Module['_sarvel_web_plan_taps'](plan.scale, plan.outW, plan.outH, axis, p);
        var n = HEAP32[p >> 2];
        return new Int32Array(HEAP32.subarray(at >> 2, (at >> 2) + 3 * n));
      };
      if (plan.w === W * plan.px) return {kind: 'rows', width: W, height: plan.h, taps: taps(1)};
      if (plan.h === H * plan.py) return {kind: 'columns', width: plan.w, height: H, taps: taps(0)};
      return blocks;
    },

    // Sharp bilinear filtered along one axis: the 320x200 frame `src` (RGBA words) drawn into
    // `pixels` in the form `form`, each row a source row or two neighbours blended by the row's
    // tap ('rows'), or the same across ('columns').
    filterFrame: function(form, src, pixels) {
      // All four bytes of two RGBA pixels blended at once, two bytes a multiply: a + (b - a) * w
      // / 256 per byte.
      var blend = function(a, b, w) {
        var iw = 256 - w;
        var lo = ((((a & 0xFF00FF) * iw + (b & 0xFF00FF) * w) >>> 8) & 0xFF00FF);
        var hi = ((((a >>> 8) & 0xFF00FF) * iw + ((b >>> 8) & 0xFF00FF) * w) & 0xFF00FF00);
        return lo | hi;
      };
      var drawRows = function() {
        var t = form.taps;
        for (var y = 0; y < form.height; ++y) {
          var at = y * 320;
          var a = t[3 * y] * 320;
          var wt = t[3 * y + 2];
          if (wt === 0) {
            pixels.set(src.subarray(a, a + 320), at);
            continue;
          }
          var b = t[3 * y + 1] * 320;
          for (var x = 0; x < 320; ++x) pixels[at + x] = blend(src[a + x], src[b + x], wt);
        }
      };
      var drawColumns = function() {
        var t = form.taps;
        var w = form.width;
        for (var y = 0; y < 200; ++y) {
          var from = y * 320;
          var at = y * w;
          for (var x = 0; x < w; ++x) {
            var wt = t[3 * x + 2];
            var a = src[from + t[3 * x]];
            pixels[at + x] = wt === 0 ? a : blend(a, src[from + t[3 * x + 1]], wt);
          }
        }
      };
      if (form.kind === 'rows') drawRows();
      else drawColumns();
    },

    // The worker's side of the prescale: each pixel of the frame copied into its block of the
    // prescaled picture (a row of blocks made once and copied down), which is put on the canvas
    // it was handed as it stands. Buffers go back to be filled again.
    prescaleWorker: function() {
      var target = null;
      var context = null;
      var image = null;
      var pixels = null;
      onmessage = function(e) {
        var m = e.data;
        if (m.canvas) target = m.canvas;
        if (m.width) {
          target.width = m.width;
          target.height = m.height;
          context = target.getContext('2d', {alpha: false});
          image = context.createImageData(m.width, m.height);
          pixels = new Uint32Array(image.data.buffer);
        }
        if (m.rgba) {
          var src = new Uint32Array(m.rgba);
          var w = target.width;
          var px = (w / 320) | 0;
          var py = (target.height / 200) | 0;
          for (var y = 0; y < 200; ++y) {
            var row = y * py * w;
            var from = y * 320;
            var at = row;
            for (var x = 0; x < 320; ++x) {
              var v = src[from + x];
              for (var k = 0; k < px; ++k) pixels[at++] = v;
            }
            for (var r = 1; r < py; ++r) pixels.copyWithin(row + r * w, row, row + w);
          }
          postMessage({buffer: m.rgba}, [m.rgba]);
          context.putImageData(image, 0, 0);
        }
        if (m.read) {
          var data = context ? context.getImageData(0, 0, target.width, target.height).data : null;
          postMessage({read: m.read, width: target.width, height: target.height, data: data});
        }
      };
    },

    // A canvas beside the page's, drawn by a prescale worker; null where the browser has no
    // OffscreenCanvas in workers.
    makePrescaler: function(beside) {
      if (typeof Worker === 'undefined' || typeof OffscreenCanvas === 'undefined' ||
          !beside.transferControlToOffscreen || !beside.parentElement) {
        return null;
      }
      // A page started again leaves its last one behind.
      var old = beside.parentElement.querySelectorAll('canvas.sarvel-prescaled');
      for (var k = 0; k < old.length; ++k) {
        if (old[k].sarvelWorker) old[k].sarvelWorker.terminate();
        old[k].remove();
      }
      var canvas = document.createElement('canvas');
      canvas.className = 'sarvel-prescaled';
      canvas.hidden = true;
      canvas.setAttribute('aria-hidden', 'true');
      beside.parentElement.insertBefore(canvas, beside.nextSibling);
      var worker;
      try {
        var url = URL.createObjectURL(new Blob(['(' + SarvelWeb.prescaleWorker.toString() + ')();'],
                                               {type: 'application/javascript'}));
        worker = new Worker(url);
        canvas.sarvelWorker = worker;
        var offscreen = canvas.transferControlToOffscreen();
        worker.postMessage({canvas: offscreen}, [offscreen]);
      } catch (e) {
        if (worker) worker.terminate();
        canvas.remove();
        return null;
      }
      var buffers = [];
      var reads = {};
      var readCount = 0;
      worker.onmessage = function(e) {
        var m = e.data;
        if (m.buffer) buffers.push(m.buffer);
        if (m.read && reads[m.read]) {
          reads[m.read](m.data ? {width: m.width, height: m.height, data: m.data} : null);
          delete reads[m.read];
        }
      };
      return {
        canvas: canvas,
        resize: function(w, h) { worker.postMessage({width: w, height: h}); },
        draw: function(rgba) {
          var buffer = buffers.length ? buffers.pop() : new ArrayBuffer(rgba.length);
          new Uint8Array(buffer).set(rgba);
          worker.postMessage({rgba: buffer}, [buffer]);
        },
        read: function() {
          var id = ++readCount;
          return new Promise(function(resolve) {
            reads[id] = resolve;
            worker.postMessage({read: id});
          });
        },
      };
    },

    make2dDrawer: function(canvas) {
      var W = SarvelWeb.kWidth;
      var H = SarvelWeb.kHeight;
      var source = document.createElement('canvas');
      source.width = W;
      source.height = H;
      var sourceContext = source.getContext('2d');
      var image = sourceContext.createImageData(W, H);
      // Black until the first frame comes.
      for (var i = 3; i < image.data.length; i += 4) image.data[i] = 255;
      sourceContext.putImageData(image, 0, 0);
      var out = null;
      var prescaled = null;
      return {
        path: '2d',
        upload: function(rgba) {
          image.data.set(rgba);
          sourceContext.putImageData(image, 0, 0);
        },
        resize: function(w, h, plan) {
          canvas.width = w;
          canvas.height = h;
          out = canvas.getContext('2d', {alpha: false});
          out.fillStyle = '#000';
          out.fillRect(0, 0, w, h);
          prescaled = null;
          if (plan.filtered) {
            prescaled = document.createElement('canvas');
            prescaled.width = W * plan.px;
            prescaled.height = H * plan.py;
          }
        },
        render: function(plan) {
          if (prescaled) {
            // Sharp bilinear: whole-number blocks first, then a linear filter to the final
            // size, so pixel edges are soft over one output pixel only.
            var pre = prescaled.getContext('2d');
            pre.imageSmoothingEnabled = false;
            pre.drawImage(source, 0, 0, prescaled.width, prescaled.height);
            out.imageSmoothingEnabled = true;
            out.imageSmoothingQuality = 'low';
            out.drawImage(prescaled, plan.x, plan.y, plan.w, plan.h);
          } else {
            out.imageSmoothingEnabled = false;
            out.drawImage(source, plan.x, plan.y, plan.w, plan.h);
          }
        },
        sourcePixels: function() { return sourceContext.getImageData(0, 0, W, H).data; },
        canvasPixels: function() {
          return Promise.resolve(out ? {width: canvas.width, height: canvas.height,
                                        data: out.getImageData(0, 0, canvas.width, canvas.height).data} : null);
        },
      };
    },

    // Full screen is the page's (it also decides what goes full screen); without a page, the
    // document itself.
    toggleFullscreen: function() {
      if (Module['sarvelToggleFullscreen']) {
        Module['sarvelToggleFullscreen']();
        return;
      }
      if (document.fullscreenElement) {
        document.exitFullscreen().catch(function() {});
      } else if (document.documentElement.requestFullscreen) {
        document.documentElement.requestFullscreen().catch(function() {});
      }
    },

    // ---- sound ----

    // The sound output: each batch of samples the program hands over becomes a buffer that the
    // context plays at the frame where the one before it ends, so the audio thread runs no
    // script of the page's (a worklet's would wake several hundred times a second) and any page
    // can play it (a worklet needs a secure context). The reports place stream frames on the
    // context's timeline: where playing started, and where the sound ran out before the next
    // batch came.
    makeOutput: function(ctx, channels) {
      var rate = ctx.sampleRate;
      // The first batch, and one after the sound ran out, starts this far ahead of the
      // context's time, so that it is not scheduled in a quantum already being played; a batch
      // due less than two quanta ahead would be, and counts as come too late.
      var marginFrames = Math.ceil(rate * 0.02);
      var guardFrames = 256;
      var a = {ctx: ctx, channels: channels, written: 0, reports: [], next: -1, sources: [],
               gaps: 0, kind: 'AudioBufferSourceNode', follow: {t: 0, at: -1},
               stampAt: -Infinity, stampContext: 0, stampPerformance: 0};
      var report = function(r) {
        a.reports.push(r);
        if (a.reports.length > 64) a.reports.shift();
      };
      // Buffers whose sound has been played are filled again: a batch's buffer holds 16 KB
      // outside the script's heap, and buffers made new for each batch are much of what brings
      // the page's major garbage collections (each a pause of a few ms).
      var free = [];
      a.write = function(samples, frames) {
        var buffer = free.length > 0 && free[free.length - 1].length === frames ? free.pop()
                                                                               : ctx.createBuffer(2, frames, rate);
        var left = buffer.getChannelData(0);
        var right = buffer.getChannelData(1);
        if (channels === 2) {
          for (var i = 0; i < frames; ++i) {
            left[i] = samples[2 * i] / 32768;
            right[i] = samples[2 * i + 1] / 32768;
          }
        } else {
          for (var j = 0; j < frames; ++j) left[j] = samples[j] / 32768;
          right.set(left);
        }
        var now = Math.ceil(ctx.currentTime * rate);
        if (a.next < now + guardFrames) {
          if (a.next >= 0) {
            report({contextFrame: a.next, streamFrame: a.written, playing: false});
            a.gaps++;
          }
          a.next = now + marginFrames;
          report({contextFrame: a.next, streamFrame: a.written, playing: true});
        }
        var source = ctx.createBufferSource();
        source.buffer = buffer;
        source.connect(ctx.destination);
        source.start(a.next / rate);
        a.next += frames;
        a.written += frames;
        a.sources.push({node: source, end: a.next});
        while (a.sources.length > 0 && a.sources[0].end <= now) {
          var played = a.sources.shift();
          if (played.node.buffer.length === frames && free.length < 8) free.push(played.node.buffer);
        }
      };
      // Plays on up to a stream frame and no further: the sources that end after it stop where
      // it plays, those not begun by then never play.
      a.stopAt = function(streamFrame) {
        var at = -1;
        for (var k = a.reports.length - 1; k >= 0; --k) {
          if (a.reports[k].streamFrame > streamFrame) continue;
          if (a.reports[k].playing) at = a.reports[k].contextFrame + (streamFrame - a.reports[k].streamFrame);
          break;
        }
        if (!(at > ctx.currentTime * rate)) {
          a.close();
          return;
        }
        a.sources.forEach(function(s) {
          try {
            if (s.end - s.node.buffer.length >= at) {
              s.node.stop();
              s.node.disconnect();
            } else if (s.end > at) {
              s.node.stop(at / rate);
            }
          } catch (e) {
          }
        });
        a.sources = [];
      };
      a.close = function() {
        a.sources.forEach(function(s) {
          try {
            s.node.stop();
            s.node.disconnect();
          } catch (e) {
          }
        });
        a.sources = [];
      };
      return a;
    },

    audioOpen: function(rate, channels) {
      SarvelWeb.audioEnding();
      var ctx = Module['sarvelAudioContext'];
      if (!ctx) return 0;
      var a;
      try {
        a = SarvelWeb.makeOutput(ctx, channels);
      } catch (e) {
        err('sarvel: Web Audio output could not be opened: ' + e);
        return 0;
      }
      if (ctx.state !== 'running' && ctx.resume) ctx.resume().catch(function() {});
      SarvelWeb.audio = a;
      return ctx.sampleRate;
    },

    audioWrite: function(ptr, frames, channels) {
      var a = SarvelWeb.audio;
      if (!a) return;
      a.write(HEAP16.subarray(ptr >> 1, (ptr >> 1) + frames * channels), frames);
    },

    // How long a read output timestamp stands for the next reads of the time (audioHeard).
    kTimestampEveryMs: 4,

    // Stream frames heard so far: the output's reports place stream frames on the context's
    // timeline, and the context's output timestamp says which context frame is leaving the
    // speaker now.
    audioHeard: function() {
      var a = SarvelWeb.audio;
      if (!a) return 0;
      var ctx = a.ctx;
      var t;
      var now = performance.now();
      if (ctx.getOutputTimestamp) {
        // The timestamp is renewed once per audio callback, and each one read is a new object
        // for the garbage collector: the show reads the time many times a refresh, so it is
        // read again only after a few ms.
        if (!(now >= a.stampAt && now - a.stampAt < SarvelWeb.kTimestampEveryMs)) {
          var ts = ctx.getOutputTimestamp();
          a.stampContext = ts.contextTime;
          a.stampPerformance = ts.performanceTime;
          a.stampAt = now;
        }
        t = a.stampContext;
        if (a.stampPerformance > 0 && ctx.state === 'running') {
          t += Math.max(0, now - a.stampPerformance) / 1000;
          t = SarvelWeb.followTime(a.follow, t, now);
        }
      } else {
        t = ctx.currentTime - (ctx.baseLatency || 0) - (ctx.outputLatency || 0);
      }
      t = Math.min(t, ctx.currentTime);
      var frame = t * ctx.sampleRate;
      var heard = 0;
      var r = a.reports;
      for (var k = r.length - 1; k >= 0; --k) {
        if (r[k].contextFrame > frame) continue;
        heard = r[k].playing ? r[k].streamFrame + (frame - r[k].contextFrame) : r[k].streamFrame;
        if (k + 1 < r.length) heard = Math.min(heard, r[k + 1].streamFrame);
        break;
      }
      return Math.max(0, Math.min(heard, a.written));
    },

    // The context's time read from its output timestamp steps now and then by a millisecond
    // or two and back (the timestamp is renewed once per audio callback, its performance time
    // is coarse), which would make a wait planned on it end that much late. The time used runs
    // with the page's clock from where it last stood and is drawn towards the one given by at
    // most 5% of the time passed, so that it keeps with the output over seconds; a difference
    // of more than 20 ms (the output was suspended, or caught up after a stall) is taken at
    // once. `f` holds where it stood: {t (s), at (performance.now() ms, -1 before the first)}.
    followTime: function(f, given, nowMs) {
      var t = given;
      if (f.at >= 0 && nowMs >= f.at) {
        var passed = (nowMs - f.at) / 1000;
        var ran = f.t + passed;
        var off = given - ran;
        var most = 0.05 * passed;
        if (Math.abs(off) <= 0.02) t = ran + Math.max(-most, Math.min(most, off));
      }
      f.t = t;
      f.at = nowMs;
      return t;
    },

    audioClose: function() {
      SarvelWeb.audioEnding();
      var a = SarvelWeb.audio;
      if (!a) return;
      SarvelWeb.audio = null;
      a.close();
    },

    // The output closed by audioStopAt, still playing up to where it stops.
    ending: null,

    audioStopAt: function(frame) {
      var a = SarvelWeb.audio;
      if (!a) return;
      SarvelWeb.audio = null;
      SarvelWeb.audioEnding();
      a.stopAt(frame);
      SarvelWeb.ending = a;
    },

    // What an output closed by audioStopAt has still to play is cut off (another output opens:
    // the sound goes on from where that one stopped).
    audioEnding: function() {
      if (SarvelWeb.ending) SarvelWeb.ending.close();
      SarvelWeb.ending = null;
    },
  },

  sarvel_js_now_ms: function() { return performance.now(); },

  sarvel_js_shown_ms__deps: ['$SarvelWeb'],
  sarvel_js_shown_ms: function() { return SarvelWeb.shownMs(); },

  sarvel_js_page_hidden__deps: ['$SarvelWeb'],
  sarvel_js_page_hidden: function() { return SarvelWeb.hiddenSince >= 0 ? 1 : 0; },

  sarvel_js_sleep__deps: ['$SarvelWeb', '$Asyncify'],
  sarvel_js_sleep: function(ms) {
    Asyncify.handleSleep(function(wakeUp) { SarvelWeb.sleep(ms, wakeUp); });
  },

  sarvel_js_wake__deps: ['$SarvelWeb'],
  sarvel_js_wake: function() { SarvelWeb.wake(); },

  // The page saves the picture (Module.sarvelScreenshot(rgb, name), rgb a copy); 0 without it.
  sarvel_js_screenshot: function(ptr, name) {
    var save = Module['sarvelScreenshot'];
    if (!save) return 0;
    return save(HEAPU8.slice(ptr, ptr + 320 * 200 * 3), UTF8ToString(name)) ? 1 : 0;
  },

  sarvel_js_console_write__deps: ['$SarvelWeb'],
  sarvel_js_console_write: function(text) {
    var s = UTF8ToString(text);
    var el = Module['sarvelConsole'];
    if (el) {
      el.textContent += s;
      el.scrollTop = el.scrollHeight;
    }
    if (Module['sarvelOnConsole']) Module['sarvelOnConsole'](s);
  },

  sarvel_js_console_clear: function() {
    var el = Module['sarvelConsole'];
    if (el) el.textContent = '';
  },

  sarvel_js_video_mode__deps: ['$SarvelWeb'],
  sarvel_js_video_mode: function(mode) { SarvelWeb.setGraphics(mode === 0x13); },

  sarvel_js_present__deps: ['$SarvelWeb'],
  sarvel_js_present: function(ptr, scale) { SarvelWeb.present(ptr, scale); },

  sarvel_js_audio_open__deps: ['$SarvelWeb'],
  sarvel_js_audio_open: function(rate, channels) { return SarvelWeb.audioOpen(rate, channels); },

  sarvel_js_audio_write__deps: ['$SarvelWeb'],
  sarvel_js_audio_write: function(ptr, frames, channels) { SarvelWeb.audioWrite(ptr, frames, channels); },

  sarvel_js_audio_heard__deps: ['$SarvelWeb'],
  sarvel_js_audio_heard: function() { return SarvelWeb.audioHeard(); },

  sarvel_js_audio_close__deps: ['$SarvelWeb'],
  sarvel_js_audio_close: function() { SarvelWeb.audioClose(); },

  sarvel_js_audio_stop_at__deps: ['$SarvelWeb'],
  sarvel_js_audio_stop_at: function(frame) { SarvelWeb.audioStopAt(frame); },

  // The program checks what it is given against its own table.
  sarvel_js_choice: function(key, fallback) {
    var c = Module['sarvelChoices'] || {};
    var v = c[UTF8ToString(key)];
    return typeof v === 'number' && Number.isInteger(v) && Math.abs(v) < 0x40000000 ? v : fallback;
  },

  sarvel_js_toggle_fullscreen__deps: ['$SarvelWeb'],
  sarvel_js_toggle_fullscreen: function() { SarvelWeb.toggleFullscreen(); },
};

mergeInto(LibraryManager.library, LibrarySarvel);
