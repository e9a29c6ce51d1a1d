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
      // The worklet is loaded before main starts, since the program opens its output at once.
      var ctx = Module['sarvelAudioContext'];
      if (ctx) {
        addRunDependency('sarvel-audio');
        SarvelWeb.prepareAudio(ctx).then(function(ok) {
          Module['sarvelWorkletReady'] = ok;
          removeRunDependency('sarvel-audio');
        });
      }
      // A context given once the program runs (the page starts it before its Start, which makes
      // the context): its worklet is loaded before the show is told to start.
      Module['sarvelUseAudioContext'] = function(ctx) {
        Module['sarvelAudioContext'] = ctx;
        if (!ctx) return Promise.resolve();
        return SarvelWeb.prepareAudio(ctx).then(function(ok) { Module['sarvelWorkletReady'] = ok; });
      };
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
        out.heardFrames = Module['_sarvel_web_heard_frames'] ? Module['_sarvel_web_heard_frames']() : 0;
        out.sampleRate = SarvelWeb.audio ? SarvelWeb.audio.ctx.sampleRate : 0;
        var position = Module['_sarvel_web_music_position'] ? Module['_sarvel_web_music_position']() : 0;
        out.songPosition = position >> 8;
        out.songRow = position & 255;
        if (Module['_sarvel_web_stats']) {
          var p = SarvelWeb.scratch(64);
          Module['_sarvel_web_stats'](p);
          var d = HEAPF64.subarray(p >> 3, (p >> 3) + 7);
          out.refreshes = d[0];
          out.taken = d[1];
          out.missed = d[2];
          out.maxLateUs = d[3];
          out.late = d[4];
          out.unchanged = d[5];
          out.withheld = d[6];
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

    scratch: function(bytes) {
      if (!SarvelWeb.planPtr) SarvelWeb.planPtr = _malloc(64);
      return SarvelWeb.planPtr;
    },

    // A wait: the timer fires a message, whose handler resumes the show. Timers set from a
    // message task are not clamped to 4 ms as nested timers are. Each wait has its number, so
    // that a wait ended early (wake) leaves its timer nothing to end.
    sleep: function(ms, wakeUp) {
      if (!SarvelWeb.channel) {
        SarvelWeb.channel = new MessageChannel();
        SarvelWeb.channel.port1.onmessage = function(e) {
          if (e.data !== SarvelWeb.sleepNumber) return;
          var w = SarvelWeb.waker;
          SarvelWeb.waker = null;
          // As Emscripten's own timers do: the program's exit() ends here, not as an error.
          if (w) callUserCallback(w);
        };
      }
      SarvelWeb.waker = wakeUp;
      var number = ++SarvelWeb.sleepNumber;
      var port = SarvelWeb.channel.port2;
      if (ms <= 0) {
        port.postMessage(number);
      } else {
        // A timer's delay is a whole number of milliseconds, its fraction cut off: rounded up
        // instead, so that a wait does not end early and then go round again at once.
        setTimeout(function() { port.postMessage(number); }, Math.ceil(ms));
      }
    },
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
      if (on && !SarvelWeb.rafId) {
        SarvelWeb.sizeKey = '';
        SarvelWeb.rafId = requestAnimationFrame(SarvelWeb.draw);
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
    },

    // On each animation frame: the frame the program's pacing picks (the newest, or an older
    // flash that the newest would leave out), if one came, scaled into the canvas.
    draw: function() {
      SarvelWeb.rafId = requestAnimationFrame(SarvelWeb.draw);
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
                  size: w + 'x' + h, notice: ''};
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
    // Sharp bilinear needs the frame prescaled to whole-number blocks first, which is most of the
    // drawing's cost: a second canvas, handed to a worker, holds the prescaled frame (made there,
    // off the show's thread) and the compositor scales it linearly. Without OffscreenCanvas, or
    // where the page asks for it ('noworker', to compare), the prescale is drawn here.
    makeLayerDrawer: function(canvas) {
      var W = SarvelWeb.kWidth;
      var H = SarvelWeb.kHeight;
      var source = document.createElement('canvas');
      source.width = W;
      source.height = H;
      var sourceContext = source.getContext('2d');
      var image = sourceContext.createImageData(W, H);
      for (var i = 3; i < image.data.length; i += 4) image.data[i] = 255;
      var out = null;
      var direct = true;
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
        canvas.style.visibility = direct || !prescaler ? '' : 'hidden';
        if (prescaler) prescaler.canvas.hidden = direct || !shown;
      };
      return {
        path: 'layer',
        sizedByPicture: true,
        upload: function(rgba) { image.data.set(rgba); },
        resize: function(w, h, plan, ratio) {
          direct = !plan.filtered;
          if (!direct && !prescaler && Module['sarvelDrawPath'] !== 'noworker') prescaler = SarvelWeb.makePrescaler(canvas);
          var pw = W * plan.px;
          var ph = H * plan.py;
          if (direct || !prescaler) {
            canvas.width = direct ? W : pw;
            canvas.height = direct ? H : ph;
            out = canvas.getContext('2d', {alpha: false});
            place(canvas, plan, ratio);
            canvas.style.imageRendering = direct ? 'pixelated' : 'auto';
          } else {
            prescaler.resize(pw, ph);
            place(prescaler.canvas, plan, ratio);
          }
          show();
        },
        render: function() {
          if (direct) {
            out.putImageData(image, 0, 0);
            return;
          }
          if (prescaler) {
            prescaler.draw(image.data);
            return;
          }
          sourceContext.putImageData(image, 0, 0);
          out.imageSmoothingEnabled = false;
          out.drawImage(source, 0, 0, canvas.width, canvas.height);
        },
        shown: function(on) {
          shown = on;
          show();
        },
        sourcePixels: function() { return new Uint8ClampedArray(image.data); },
        canvasPixels: function() {
          if (!direct && prescaler) return prescaler.read();
          return Promise.resolve(out ? {width: canvas.width, height: canvas.height,
                                        data: out.getImageData(0, 0, canvas.width, canvas.height).data} : null);
        },
      };
    },

    // The worker's side of the prescale: the frame onto a 320x200 canvas, then scaled by nearest
    // onto the canvas it was handed. Buffers go back to be filled again.
    prescaleWorker: function() {
      var target = null;
      var context = null;
      var source = new OffscreenCanvas(320, 200);
      var sourceContext = source.getContext('2d');
      var image = sourceContext.createImageData(320, 200);
      onmessage = function(e) {
        var m = e.data;
        if (m.canvas) target = m.canvas;
        if (m.width) {
          target.width = m.width;
          target.height = m.height;
          context = target.getContext('2d', {alpha: false});
        }
        if (m.rgba) {
          image.data.set(new Uint8Array(m.rgba));
          postMessage({buffer: m.rgba}, [m.rgba]);
          sourceContext.putImageData(image, 0, 0);
          context.imageSmoothingEnabled = false;
          context.drawImage(source, 0, 0, target.width, target.height);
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

    // The output queue, shared by the AudioWorklet processor (whose scope gets this function's
    // source) and the ScriptProcessorNode fallback. It plays queued blocks in order, silence
    // when none is left, and reports each change between playing and starving as the context
    // frame at which it happened and the stream frame it had reached.
    makeQueue: function(report) {
      var queue = [];
      var offset = 0;
      var played = 0;
      var playing = false;
      return {
        push: function(block) { queue.push(block); },
        fill: function(outs, n, contextFrame) {
          var i = 0;
          while (i < n && queue.length > 0) {
            var block = queue[0];
            var take = Math.min(n - i, block[0].length - offset);
            if (!playing) {
              playing = true;
              report({contextFrame: contextFrame + i, streamFrame: played, playing: true});
            }
            for (var c = 0; c < outs.length; ++c) {
              var src = block[Math.min(c, block.length - 1)];
              outs[c].set(src.subarray(offset, offset + take), i);
            }
            i += take;
            offset += take;
            played += take;
            if (offset >= block[0].length) {
              queue.shift();
              offset = 0;
            }
          }
          for (var k = 0; k < outs.length; ++k) outs[k].fill(0, i);
          if (i < n && playing) {
            playing = false;
            report({contextFrame: contextFrame + i, streamFrame: played, playing: false});
          }
        }
      };
    },

    workletSource: function() {
      return 'var makeQueue = ' + SarvelWeb.makeQueue.toString() + ';\n' +
        'class SarvelOutput extends AudioWorkletProcessor {\n' +
        '  constructor() {\n' +
        '    super();\n' +
        '    var port = this.port;\n' +
        '    this.queue = makeQueue(function(r) { port.postMessage(r); });\n' +
        '    this.closed = false;\n' +
        '    var self = this;\n' +
        '    port.onmessage = function(e) { if (e.data === "close") self.closed = true; else self.queue.push(e.data); };\n' +
        '  }\n' +
        '  process(inputs, outputs) {\n' +
        '    var outs = outputs[0];\n' +
        '    this.queue.fill(outs, outs[0].length, currentFrame);\n' +
        '    return !this.closed;\n' +
        '  }\n' +
        '}\n' +
        'registerProcessor("sarvel-output", SarvelOutput);\n';
    },

    // Loads the worklet into the page's context before the program starts (the program opens
    // its output synchronously). Resolves either way: without a worklet the fallback is used.
    prepareAudio: function(ctx) {
      if (!ctx || !ctx.audioWorklet || typeof Blob === 'undefined') return Promise.resolve(false);
      var url = URL.createObjectURL(new Blob([SarvelWeb.workletSource()], {type: 'application/javascript'}));
      return ctx.audioWorklet.addModule(url).then(function() { return true; }, function() { return false; });
    },

    audioOpen: function(rate, channels) {
      var ctx = Module['sarvelAudioContext'];
      if (!ctx) return 0;
      var a = {ctx: ctx, channels: channels, written: 0, reports: [], node: null, queue: null, kind: ''};
      var report = function(r) {
        a.reports.push(r);
        if (a.reports.length > 64) a.reports.shift();
      };
      try {
        if (Module['sarvelWorkletReady']) {
          a.node = new AudioWorkletNode(ctx, 'sarvel-output',
                                        {numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2]});
          a.node.port.onmessage = function(e) { report(e.data); };
          a.kind = 'AudioWorklet';
        } else {
          // Runs on the page's thread, between the show's steps: a longer buffer keeps it fed.
          a.queue = SarvelWeb.makeQueue(report);
          a.node = ctx.createScriptProcessor(2048, 0, 2);
          a.node.onaudioprocess = function(e) {
            var out = e.outputBuffer;
            var outs = [];
            for (var c = 0; c < out.numberOfChannels; ++c) outs.push(out.getChannelData(c));
            a.queue.fill(outs, out.length, Math.round(e.playbackTime * ctx.sampleRate));
          };
          a.kind = 'ScriptProcessorNode';
        }
        a.node.connect(ctx.destination);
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
      var samples = HEAP16.subarray(ptr >> 1, (ptr >> 1) + frames * channels);
      var left = new Float32Array(frames);
      var right = channels === 2 ? new Float32Array(frames) : left;
      for (var i = 0; i < frames; ++i) {
        left[i] = samples[i * channels] / 32768;
        if (channels === 2) right[i] = samples[i * 2 + 1] / 32768;
      }
      var block = channels === 2 ? [left, right] : [left];
      if (a.queue) {
        a.queue.push(block);
      } else {
        a.node.port.postMessage(block, channels === 2 ? [left.buffer, right.buffer] : [left.buffer]);
      }
      a.written += frames;
    },

    // Stream frames heard so far: the output's reports place stream frames on the context's
    // timeline, and the context's output timestamp says which context frame is leaving the
    // speaker now.
    audioHeard: function() {
      var a = SarvelWeb.audio;
      if (!a) return 0;
      var ctx = a.ctx;
      var t;
      if (ctx.getOutputTimestamp) {
        var ts = ctx.getOutputTimestamp();
        t = ts.contextTime;
        if (ts.performanceTime > 0 && ctx.state === 'running') {
          t += Math.max(0, performance.now() - ts.performanceTime) / 1000;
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

    audioClose: function() {
      var a = SarvelWeb.audio;
      if (!a) return;
      SarvelWeb.audio = null;
      try {
        if (a.node.port) a.node.port.postMessage('close');
        a.node.disconnect();
      } catch (e) {
      }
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
