// The browser backend's JS side: the clock, waits that yield to the browser, the canvas and its
// scaling modes, full screen, the page's text console, the WebAudio output and whether the page
// is seen.
// The page hands over its elements, choices and full-screen toggle on the module object (see
// web/page.js): sarvelCanvas, sarvelConsole, sarvelChoices, sarvelAudioContext,
// sarvelToggleFullscreen.

var LibrarySarvel = {
  $SarvelWeb__deps: ['$Asyncify', '$callUserCallback', 'malloc'],
  $SarvelWeb__postset: 'SarvelWeb.install();',
  $SarvelWeb: {
    kWidth: 320,
    kHeight: 200,
    waker: null,
    channel: null,
    image: null,
    source: null,
    prescaled: null,
    dirty: false,
    sizeKey: '',
    scale: 2,
    graphics: false,
    rafId: 0,
    planPtr: 0,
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
      // The picture as drawn, read back at the centre of each of its 320x200 pixels.
      Module['sarvelSourcePixels'] = function() {
        if (!SarvelWeb.source) return null;
        var c = SarvelWeb.source.getContext('2d');
        return c.getImageData(0, 0, SarvelWeb.kWidth, SarvelWeb.kHeight).data;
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
    // message task are not clamped to 4 ms as nested timers are.
    sleep: function(ms, wakeUp) {
      if (!SarvelWeb.channel) {
        SarvelWeb.channel = new MessageChannel();
        SarvelWeb.channel.port1.onmessage = function() {
          var w = SarvelWeb.waker;
          SarvelWeb.waker = null;
          // As Emscripten's own timers do: the program's exit() ends here, not as an error.
          if (w) callUserCallback(w);
        };
      }
      SarvelWeb.waker = wakeUp;
      var port = SarvelWeb.channel.port2;
      if (ms <= 0) {
        port.postMessage(0);
      } else {
        setTimeout(function() { port.postMessage(0); }, ms);
      }
    },

    // ---- picture ----

    setGraphics: function(on) {
      SarvelWeb.graphics = on;
      var canvas = Module['sarvelCanvas'];
      var text = Module['sarvelConsole'];
      if (canvas) canvas.hidden = !on;
      if (text) text.hidden = on;
      if (on && !SarvelWeb.source) {
        SarvelWeb.source = document.createElement('canvas');
        SarvelWeb.source.width = SarvelWeb.kWidth;
        SarvelWeb.source.height = SarvelWeb.kHeight;
        var c = SarvelWeb.source.getContext('2d');
        SarvelWeb.image = c.createImageData(SarvelWeb.kWidth, SarvelWeb.kHeight);
        // Black until the first frame comes.
        for (var i = 3; i < SarvelWeb.image.data.length; i += 4) SarvelWeb.image.data[i] = 255;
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
      if (!canvas) return;
      var frame = Module['_sarvel_web_take_frame'] ? Module['_sarvel_web_take_frame']() : 0;
      if (frame) {
        SarvelWeb.image.data.set(HEAPU8.subarray(frame, frame + SarvelWeb.kWidth * SarvelWeb.kHeight * 4));
        SarvelWeb.dirty = true;
      }
      var ratio = window.devicePixelRatio || 1;
      var w = Math.max(1, Math.round(canvas.clientWidth * ratio));
      var h = Math.max(1, Math.round(canvas.clientHeight * ratio));
      var key = w + 'x' + h + ':' + SarvelWeb.scale;
      var resized = key !== SarvelWeb.sizeKey;
      if (!SarvelWeb.dirty && !resized) return;
      if (resized) {
        SarvelWeb.sizeKey = key;
        canvas.width = w;
        canvas.height = h;
        var p = SarvelWeb.scratch(64);
        Module['_sarvel_web_plan'](SarvelWeb.scale, w, h, p);
        var q = HEAP32.subarray(p >> 2, (p >> 2) + 7);
        SarvelWeb.plan = {x: q[0], y: q[1], w: q[2], h: q[3], px: q[4], py: q[5], filtered: q[6] !== 0};
        if (SarvelWeb.plan.filtered) {
          SarvelWeb.prescaled = document.createElement('canvas');
          SarvelWeb.prescaled.width = SarvelWeb.kWidth * SarvelWeb.plan.px;
          SarvelWeb.prescaled.height = SarvelWeb.kHeight * SarvelWeb.plan.py;
        } else {
          SarvelWeb.prescaled = null;
        }
      }
      SarvelWeb.source.getContext('2d').putImageData(SarvelWeb.image, 0, 0);
      SarvelWeb.dirty = false;
      var plan = SarvelWeb.plan;
      var out = canvas.getContext('2d', {alpha: false});
      if (resized) {
        out.fillStyle = '#000';
        out.fillRect(0, 0, w, h);
      }
      if (plan.filtered) {
        // Sharp bilinear: whole-number blocks first, then a linear filter to the final size, so
        // pixel edges are soft over one output pixel only.
        var pre = SarvelWeb.prescaled.getContext('2d');
        pre.imageSmoothingEnabled = false;
        pre.drawImage(SarvelWeb.source, 0, 0, SarvelWeb.prescaled.width, SarvelWeb.prescaled.height);
        out.imageSmoothingEnabled = true;
        out.imageSmoothingQuality = 'low';
        out.drawImage(SarvelWeb.prescaled, plan.x, plan.y, plan.w, plan.h);
      } else {
        out.imageSmoothingEnabled = false;
        out.drawImage(SarvelWeb.source, plan.x, plan.y, plan.w, plan.h);
      }
      SarvelWeb.stats.drawn++;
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
