// The page around the show: checks what the browser offers, loads and compiles the program and
// loads the two data files (in their transfer forms, unpacked by transfer.js) while the start
// screen (the web form of the sound-setup screen) is shown, then runs the show, with a control
// bar (pause, seeking by the scenes, a link to the moment on screen, screenshots, skip and end,
// full screen or a full window), and opens it at the moment a link names (#t=1:23.4, #t=83.4,
// #scene=12).
'use strict';

(function() {
  var DATA_FILES = ['sarvel.dat', 'sarvel.xm'];
  // Each data file is fetched in its transfer form, NAME.pack, which the host's gzip or brotli
  // packs far better than the plain file, and unpacked into the plain file's bytes.
  var PACKED = '.pack';
  var transfer = window.sarvelTransfer;
  var PROGRAM = 'sarvel.wasm';
  // How long the controls stay on the picture after the last tap or movement.
  var CONTROLS_MS = 3000;
  var $ = function(id) { return document.getElementById(id); };
  var faultLine = $('fault');
  var form = $('start');
  var goButton = $('go');
  var retryButton = $('retry');
  var consoleText = $('console');
  var stage = $('stage');
  var controls = $('controls');
  var fullscreenButton = $('fullscreen');
  var againButton = $('again');
  var progressBar = $('progress');
  var progressText = $('loaded');
  var playButton = $('play');
  var seekBar = $('seek');
  var timeText = $('time');
  var statusLine = $('status');

  // What tests and curious viewers can read: the page's state and the running program.
  var page = window.sarvelPage = {
    state: 'loading', fault: '', exitCode: null, module: null, loadedMs: 0, startedMs: 0,
    // The link the copy-link control made last, the screenshots saved last ({name, files}).
    link: '', screenshot: null
  };

  function fault(text) {
    page.fault = text;
    faultLine.textContent = text;
    faultLine.hidden = false;
  }

  function clearFault() {
    page.fault = '';
    faultLine.textContent = '';
    faultLine.hidden = true;
  }

  function fail(text) {
    page.state = 'fault';
    goButton.disabled = true;
    fault(text);
  }

  // ---- loading, while the start screen is shown ----

  // A loading fault: its one line, and whether trying again may help (a lost connection or a
  // busy server may; a missing or damaged file will not).
  function LoadError(text, retry) {
    this.message = text;
    this.retry = retry;
  }

  var files = {};         // name -> Uint8Array, once loaded
  var program = null;     // the compiled WebAssembly.Module
  var scriptReady = false;
  var progress = {};      // name -> {loaded, total}

  function showProgress() {
    var loaded = 0;
    var total = 0;
    var known = true;
    Object.keys(progress).forEach(function(name) {
      loaded += progress[name].loaded;
      if (progress[name].total > 0) {
        total += Math.max(progress[name].total, progress[name].loaded);
      } else {
        known = false;
      }
    });
    var mb = function(bytes) { return (bytes / 1048576).toFixed(1); };
    if (known && total > 0) {
      progressBar.value = loaded / total;
      progressText.textContent = 'Loading the show: ' + mb(loaded) + ' of ' + mb(total) + ' MB';
    } else {
      progressBar.removeAttribute('value');
      progressText.textContent = 'Loading the show: ' + mb(loaded) + ' MB';
    }
  }

  // Deviation: Missing data in the browser
  // Fetches a file of the page, counting its bytes as they come.
  function loadFile(name) {
    progress[name] = {loaded: 0, total: 0};
    var noAnswer = function() {
      throw new LoadError(name + ' could not be loaded: no answer from the server', true);
    };
    return fetch(name, {cache: 'no-cache'}).then(function(response) {
      if (!response.ok) {
        var busy = response.status >= 500 || response.status === 408 || response.status === 429;
        throw new LoadError(name + ' could not be loaded: the server answered ' + response.status +
                            (response.statusText ? ' ' + response.statusText : '') +
                            (busy ? '' : ' (it belongs beside index.html)'), busy);
      }
      // A compressed answer counts its bytes as they arrive unpacked: its length is then unknown.
      var length = parseInt(response.headers.get('Content-Length') || '0', 10);
      if (!response.headers.get('Content-Encoding') && length > 0) progress[name].total = length;
      showProgress();
      if (!response.body || !response.body.getReader) {
        return response.arrayBuffer().then(function(buffer) {
          progress[name].loaded = buffer.byteLength;
          return new Uint8Array(buffer);
        });
      }
      var reader = response.body.getReader();
      var parts = [];
      var size = 0;
      var pump = function() {
        return reader.read().then(function(step) {
          if (step.done) {
            var bytes = new Uint8Array(size);
            var at = 0;
            parts.forEach(function(part) {
              bytes.set(part, at);
              at += part.length;
            });
            return bytes;
          }
          parts.push(step.value);
          size += step.value.length;
          progress[name].loaded = size;
          showProgress();
          return pump();
        });
      };
      return pump().catch(function(e) {
        if (e instanceof LoadError) throw e;
        throw new LoadError(name + ' could not be loaded: the connection broke off', true);
      });
    }, noAnswer).then(function(bytes) {
      if (bytes.byteLength === 0) throw new LoadError(name + ' is empty', false);
      return bytes;
    });
  }

  // The plain file's bytes from its transfer form, or the page's one line for a damaged one.
  function unpackData(name, packed) {
    var bytes;
    try {
      bytes = transfer.unpack(packed);
    } catch (e) {
      if (e instanceof transfer.TransferError) {
        throw new LoadError(name + PACKED + ' is damaged: ' + e.message, false);
      }
      throw e;
    }
    if (bytes.byteLength === 0) throw new LoadError(name + ' is empty', false);
    return bytes;
  }

  function loadScript(src) {
    return new Promise(function(resolve, reject) {
      var s = document.createElement('script');
      s.src = src;
      s.onload = resolve;
      s.onerror = function() {
        s.remove();
        reject(new LoadError(src + ' could not be loaded', true));
      };
      document.head.appendChild(s);
    });
  }

  // Loads what is not there yet: the program (compiled as soon as it is in), its script and the
  // data files. Start is offered once all are ready.
  function loadAll() {
    page.state = 'loading';
    retryButton.hidden = true;
    goButton.disabled = true;
    clearFault();
    showProgress();
    var loads = [];
    if (!program) {
      loads.push(loadFile(PROGRAM).then(function(bytes) {
        progressText.textContent = 'Preparing the show...';
        return WebAssembly.compile(bytes).then(function(compiled) {
          program = compiled;
        }, function() {
          throw new LoadError(PROGRAM + ' is damaged: this browser cannot run it as the show\'s program', false);
        });
      }));
    }
    DATA_FILES.forEach(function(name) {
      if (!files[name]) {
        loads.push(loadFile(name + PACKED).then(function(bytes) { files[name] = unpackData(name, bytes); }));
      }
    });
    if (!scriptReady) {
      loads.push(loadScript('sarvel.js').then(function() {
        if (typeof window.createSarvel !== 'function') {
          throw new LoadError('sarvel.js is not the show\'s program', false);
        }
        scriptReady = true;
      }));
    }
    // All loads run to their end, so that a retry fetches only what failed.
    var first = null;
    var settled = loads.map(function(p) {
      return p.catch(function(e) { if (!first) first = e; });
    });
    Promise.all(settled).then(function() {
      if (first) {
        fail(first instanceof LoadError ? first.message : 'The show could not be loaded: ' + first);
        progressText.textContent = 'Not loaded.';
        if (first.retry) retryButton.hidden = false;
        return;
      }
      ready();
    });
  }

  function ready() {
    page.state = 'ready';
    page.loadedMs = performance.now();
    progressBar.value = 1;
    progressText.textContent = 'Ready.';
    goButton.disabled = false;
    goButton.focus();
    launch();
  }

  // The program's settings table (settings.js, made by the build): every choice's values,
  // labels and default, grouped under the headings of the setup screen.
  var settings = Array.isArray(window.sarvelSettings) ? window.sarvelSettings : null;

  function makeChoices() {
    var box = $('choices');
    var groups = {};
    settings.forEach(function(setting) {
      var group = groups[setting.part];
      if (!group) {
        group = groups[setting.part] = document.createElement('fieldset');
        var legend = document.createElement('legend');
        legend.textContent = setting.part;
        group.appendChild(legend);
        box.appendChild(group);
      }
      var label = document.createElement('label');
      label.appendChild(document.createTextNode(setting.label + ' '));
      var select = document.createElement('select');
      select.id = setting.key;
      select.title = setting.help;
      setting.values.forEach(function(v) {
        var option = document.createElement('option');
        option.value = v.word;
        option.textContent = v.label;
        option.selected = v.value === setting['default'];
        select.appendChild(option);
      });
      label.appendChild(select);
      group.appendChild(label);
    });
  }

  // The word chosen for a setting (its option's value).
  function chosenWord(key) { return $(key) ? $(key).value : ''; }

  var AudioContextClass = window.AudioContext || window.webkitAudioContext;
  var audioContext = null;

  function prepare() {
    if (typeof WebAssembly !== 'object' || typeof WebAssembly.instantiate !== 'function') {
      fail('This browser has no WebAssembly, which the show needs.');
      return;
    }
    if (!settings) {
      fail('settings.js could not be loaded (it belongs beside index.html)');
      return;
    }
    if (!transfer || typeof transfer.unpack !== 'function') {
      fail('transfer.js could not be loaded (it belongs beside index.html)');
      return;
    }
    makeChoices();
    if (!AudioContextClass) {
      // The show still runs, timed by its music against the clock.
      fault('This browser has no Web Audio: the show can only play without sound.');
      $('sound').value = 'off';
      $('sound').disabled = true;
    }
    consoleText.hidden = false;
    form.hidden = false;
    loadAll();
  }

  // The values of the chosen words, by setting; the program checks them against its table.
  function choices() {
    var chosen = {};
    settings.forEach(function(setting) {
      var word = chosenWord(setting.key);
      setting.values.forEach(function(v) {
        if (v.word === word) chosen[setting.key] = v.value;
      });
    });
    if (!AudioContextClass) chosen.sound = 0;
    return chosen;
  }

  function soundChosen() { return chosenWord('sound') !== 'off' && !!AudioContextClass; }

  // ---- sound ----

  function makeAudioContext() {
    try {
      return new AudioContextClass({sampleRate: 48000, latencyHint: 'interactive'});
    } catch (e) {
      // A rate the browser will not run at: its own rate, which the music then renders at.
      return new AudioContextClass();
    }
  }

  // Made and started inside the tap or click on Start: some browsers (iPhone Safari) let sound
  // start nowhere else. The show's sound is music: where the browser lets the page say so, it
  // plays as media, not on the ringer channel that the silent switch mutes.
  function unlockAudio() {
    if (page.state !== 'ready' || audioContext || !soundChosen()) return;
    if (navigator.audioSession) {
      try {
        navigator.audioSession.type = 'playback';
      } catch (e) {
      }
    }
    audioContext = makeAudioContext();
    if (audioContext.resume) audioContext.resume().catch(function() {});
    try {
      // A moment of silence played from the gesture itself unlocks the output for good.
      var silence = audioContext.createBufferSource();
      silence.buffer = audioContext.createBuffer(1, 1, audioContext.sampleRate);
      silence.connect(audioContext.destination);
      silence.start(0);
    } catch (e) {
    }
  }

  // ---- the show ----

  function lastLine(text) {
    var lines = text.split('\n').filter(function(l) { return l.trim() !== ''; });
    return lines.length ? lines[lines.length - 1].trim() : '';
  }

  function ended(code) {
    if (page.state !== 'running') return;
    page.state = 'ended';
    page.exitCode = code;
    hideControls();
    stopTimeUpdates();
    if (isFullscreen()) toggleFullscreen();
    // The sound device is let go once the show is over.
    if (audioContext && audioContext.close) audioContext.close().catch(function() {});
    audioContext = null;
    if (code !== 0) {
      // The same files would end the same way: no "Watch again" then.
      fault(lastLine(consoleText.textContent) || 'The show stopped with exit code ' + code + '.');
      return;
    }
    againButton.hidden = false;
    againButton.focus();
  }

  // The program is compiled already: it starts from the compiled module, with nothing to fetch.
  function instantiate(imports, receive) {
    WebAssembly.instantiate(program, imports).then(function(instance) {
      receive(instance, program);
    }, function(e) {
      startFailed('The show could not start: ' + e);
    });
    return {};
  }

  // A fault of the program before or after Start.
  function startFailed(text) {
    if (page.state === 'running') {
      ended(255);
      fault(text);
    } else {
      fail(text);
    }
  }

  // The program started on the start screen, playing the show through once without output to
  // make its checkpoints ahead of the viewer's Start (a promise of the module); and the module
  // once it is there.
  var launched = null;
  var launchedModule = null;

  // The state of the checkpoints made ahead, for tests and the curious: 'making', 'done' (made to
  // the show's end), 'stopped' (by Start), or '' before the program runs.
  page.ahead = function() {
    var m = launchedModule;
    if (!m) return {state: '', checkpoints: 0};
    var states = ['', 'making', 'done', 'stopped'];
    return {state: states[m._sarvel_web_ahead_state()] || '', checkpoints: m._sarvel_web_checkpoint_count()};
  };

  // Starts the program as soon as it and the data are loaded, with the choices the start screen
  // shows now; it waits for Start (sarvel_web_start), which ends the making ahead at once.
  function launch() {
    var moduleArgs = {
      sarvelCanvas: $('screen'),
      sarvelNotice: $('notice'),
      // ?draw=2d draws the scaled picture into a window-sized canvas, as browsers without
      // nearest-neighbour scaling of a layer are served.
      sarvelDrawPath: new URLSearchParams(location.search).get('draw'),
      sarvelConsole: consoleText,
      sarvelToggleFullscreen: toggleFullscreen,
      sarvelChoices: choices(),
      sarvelScreenshot: saveScreenshot,
      sarvelAudioContext: null,
      instantiateWasm: instantiate,
      preRun: [function(m) {
        DATA_FILES.forEach(function(name) { m.FS.writeFile(name, files[name]); });
      }],
      print: function(text) { console.log(text); },
      // The program's own warnings ("the sound output stopped") are shown, not thrown.
      printErr: function(text) {
        console.warn(text);
        fault(text);
      },
      onExit: ended,
      onAbort: function(what) { startFailed('The show stopped on an internal error: ' + what); }
    };
    launchedModule = null;
    launched = window.createSarvel(moduleArgs).then(function(m) {
      launchedModule = m;
      return m;
    });
    launched.catch(function(e) { startFailed('The show could not start: ' + e); });
  }

  function start(event) {
    event.preventDefault();
    if (page.state !== 'ready' || !launched) return;
    unlockAudio();
    page.state = 'running';
    page.startedMs = performance.now();
    var chosen = choices();
    form.hidden = true;
    clearFault();
    // Asked for inside the click, which is what lets the browser allow it.
    if (chosenWord('display') === 'fullscreen') enterFullscreen();
    var context = soundChosen() ? audioContext : null;
    launched.then(function(m) {
      if (page.state !== 'running') return;
      // The link's moment, read by the program's own parser, is where it starts.
      var at = linkedRefresh(m, location.hash);
      if (at > 0) chosen.start = at;
      m.sarvelChoices = chosen;
      m.sarvelAudioContext = context;
      page.module = m;
      makeSeekBar(m);
      m._sarvel_web_start();
    });
  }

  // Back to the start screen: the program and the files are kept, nothing is fetched again.
  function watchAgain() {
    againButton.hidden = true;
    consoleText.textContent = '';
    page.module = null;
    page.exitCode = null;
    form.hidden = false;
    ready();
  }

  // ---- the show's Esc from the page's controls ----

  var sending = false;

  // The show reads its keys from the document's key events, so a control sends the same event.
  function sendEscape() {
    sending = true;
    try {
      document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', code: 'Escape', keyCode: 27,
                                                            which: 27, bubbles: true, cancelable: true}));
    } finally {
      sending = false;
    }
  }

  // The Esc keys the show has taken since it last started (a seek runs it again from its start
  // and clears a first Esc), so that "End the show" knows whether one is needed before the one
  // that ends it.
  function escapesTaken() {
    var t = timeControl();
    return t ? t.escapes : 0;
  }

  // A seek replays the show without keys (those typed meanwhile reach it as it lands): the
  // buttons wait for the landing, where the Esc keys taken, a kept one among them, are counted.
  function skipRest() {
    if (page.state !== 'running') return;
    var t = timeControl();
    if (t && t.seeking) {
      setTimeout(skipRest, 50);
      return;
    }
    if (escapesTaken() === 0) sendEscape();
    showControls();
  }

  function endShow() {
    if (page.state !== 'running') return;
    var t = timeControl();
    if (t && t.seeking) {
      setTimeout(endShow, 50);
      return;
    }
    if (escapesTaken() === 0) sendEscape();
    sendEscape();
  }

  // ---- time control: pause, seeks, the time, links and screenshots ----

  // Actions as the program numbers them (TimeAction).
  var ACT = {pause: 1, back: 2, forward: 3, previousScene: 4, nextScene: 5, start: 6, screenshot: 10};

  // Where the program's time control stands, or null before it runs.
  var timeOut = {module: null, at: 0};  // where the program writes it, once per program

  function timeControl() {
    var m = page.module;
    if (!m || !m._sarvel_web_time) return null;
    if (timeOut.module !== m) timeOut = {module: m, at: m._malloc(64)};
    var p = timeOut.at;
    m._sarvel_web_time(p);
    var d = m.HEAPF64.subarray(p >> 3, (p >> 3) + 7);
    return {refresh: d[0], paused: d[1] !== 0, seeking: d[2] !== 0, last: d[3], firstDrawn: d[4],
            lastDrawn: d[5], escapes: d[6]};
  }
  page.time = timeControl;

  function act(action) {
    if (page.state !== 'running' || !page.module) return;
    page.module._sarvel_web_act(action);
    updateTime();
  }

  var seekingTo = -1;  // the refresh a seek from the page goes to, shown until it lands

  function seekTo(refresh) {
    var t = timeControl();
    if (!t) return;
    seekingTo = Math.max(1, Math.min(t.last, refresh));
    page.module._sarvel_web_seek(refresh, t.paused ? 1 : 0);
    updateTime();
  }
  page.seek = seekTo;

  // m:ss of a refresh (70 a second), rounded down as a player shows its time.
  function clock(refresh) {
    var s = Math.floor(refresh / 70);
    return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');
  }

  // The link's time: "#t=1:23.4", "#t=83.4" or "#scene=12", read by the program's own parser
  // (the desktop's --start). 0 when the link names none; -1 with a notice when its value is not
  // a time of the show, which then starts at its beginning.
  function linkedRefresh(m, hash) {
    var found = /^#(t|scene)=(.*)$/.exec(hash || '');
    if (!found) return 0;
    var value = found[2];
    try {
      value = decodeURIComponent(value);
    } catch (e) {
      // A broken %-escape: the text as it stands, which no time matches.
    }
    var text = found[1] === 'scene' ? 'scene:' + value : value;
    var refresh = callWithText(m, m._sarvel_web_parse_time, text);
    if (refresh < 0) {
      var given = found[1] === 'scene' ? 'scene ' + value : 'time ' + value;
      var scenes = m._sarvel_web_scene_count();
      // The latest time a link can name, to the tenth below the show's last refresh.
      var tenths = Math.floor(m._sarvel_web_last_refresh() * 10 / 70);
      var latest = Math.floor(tenths / 600) + ':' + String(Math.floor(tenths / 10) % 60).padStart(2, '0') + '.' + tenths % 10;
      status('The link\'s ' + given.slice(0, 40) + ' is not in the show (times as 1:23.4 or 83.4 up to ' +
             latest + ', scenes 1 to ' + scenes + '): it plays from its beginning.');
      return -1;
    }
    return refresh;
  }

  // Calls an export with a text (UTF-8, in the program's memory for the call). Not ccall: while
  // the show waits in a yield ccall takes every call for one that yields too.
  function callWithText(m, fn, text) {
    var bytes = new TextEncoder().encode(text);
    var p = m._malloc(bytes.length + 1);
    m.HEAPU8.set(bytes, p);
    m.HEAPU8[p + bytes.length] = 0;
    try {
      return fn(p);
    } finally {
      m._free(p);
    }
  }

  var statusTimer = 0;

  // A line of the page's own near the top of the picture, for a few seconds.
  function status(text) {
    statusLine.hidden = true;
    // Shown anew, so that its fading starts again.
    void statusLine.offsetWidth;
    statusLine.textContent = text;
    statusLine.hidden = false;
    page.status = text;
    clearTimeout(statusTimer);
    statusTimer = setTimeout(function() { statusLine.hidden = true; }, 7000);
  }

  // A hash changed while the show runs (a link opened in the same tab, the address bar): the
  // show goes there. The page never changes the hash on its own.
  function hashChanged() {
    if (page.state !== 'running' || !page.module) return;
    var refresh = linkedRefresh(page.module, location.hash);
    if (refresh > 0) {
      seekTo(refresh);
      showControls();
    }
  }

  function copyLink() {
    var t = timeControl();
    if (!t) return;
    var m = page.module;
    var at = m.UTF8ToString(m._sarvel_web_time_text(t.refresh));
    var link = location.href.replace(/#.*$/, '') + '#t=' + at;
    page.link = link;
    // The address bar shows the link too; replaceState fires no hashchange, so the show stays.
    try {
      history.replaceState(null, '', link);
    } catch (e) {
    }
    var said = function() { status('Link to ' + at + ' copied: ' + link); };
    var fallback = function() {
      var box = document.createElement('textarea');
      box.value = link;
      box.setAttribute('readonly', '');
      box.style.position = 'fixed';
      box.style.opacity = '0';
      document.body.appendChild(box);
      box.select();
      var ok = false;
      try {
        ok = document.execCommand('copy');
      } catch (e) {
      }
      box.remove();
      if (ok) {
        said();
      } else {
        status('The link to ' + at + ' (not copied, this browser does not allow it): ' + link);
      }
    };
    if (navigator.clipboard && navigator.clipboard.writeText) {
      navigator.clipboard.writeText(link).then(said, fallback);
    } else {
      fallback();
    }
    showControls();
  }

  // ---- the seek bar ----

  var scenes = [];
  var lastRefresh = 0;
  var dragging = null;  // {refresh} while a finger or the mouse holds the bar

  // The bar's marks are the scenes' starts (the list of the desktop's --scenes).
  function makeSeekBar(m) {
    lastRefresh = m._sarvel_web_last_refresh();
    scenes = [];
    var marks = $('seek-marks');
    marks.textContent = '';
    for (var i = 0; i < m._sarvel_web_scene_count(); ++i) {
      var start = m._sarvel_web_scene_start(i);
      var name = m.UTF8ToString(m._sarvel_web_scene_name(i));
      scenes.push({start: start, name: name});
      var mark = document.createElement('span');
      mark.style.left = (100 * start / lastRefresh) + '%';
      mark.title = (i + 1) + ' ' + name;
      marks.appendChild(mark);
    }
    page.scenes = scenes;
    seekBar.setAttribute('aria-valuemin', '0');
    seekBar.setAttribute('aria-valuemax', String(lastRefresh));
    updateTime();
  }

  function sceneOf(refresh) {
    var on = -1;
    for (var i = 0; i < scenes.length; ++i) {
      if (scenes[i].start <= refresh) on = i;
    }
    return on;
  }

  function updateTime() {
    var t = timeControl();
    if (!t || !lastRefresh) return;
    if (!t.seeking) seekingTo = -1;
    var refresh = dragging ? dragging.refresh : (seekingTo >= 0 ? seekingTo : t.refresh);
    var fraction = Math.max(0, Math.min(1, refresh / lastRefresh));
    $('seek-done').style.width = (100 * fraction) + '%';
    $('seek-thumb').style.left = (100 * fraction) + '%';
    var shown = clock(refresh) + ' of ' + clock(lastRefresh);
    timeText.textContent = shown;
    var scene = sceneOf(refresh);
    seekBar.setAttribute('aria-valuenow', String(Math.round(refresh)));
    seekBar.setAttribute('aria-valuetext', shown + (scene >= 0 ? ', scene ' + (scene + 1) + ' ' + scenes[scene].name : ''));
    var label = t.paused ? 'Play' : 'Pause';
    if (playButton.textContent !== label) {
      playButton.textContent = label;
      playButton.title = label + ' (Space)';
    }
  }

  var timeTimer = 0;

  function startTimeUpdates() {
    if (!timeTimer) timeTimer = setInterval(updateTime, 250);
    updateTime();
  }

  function stopTimeUpdates() {
    clearInterval(timeTimer);
    timeTimer = 0;
  }

  function barRefresh(event) {
    var r = seekBar.getBoundingClientRect();
    var fraction = Math.max(0, Math.min(1, (event.clientX - r.left) / Math.max(1, r.width)));
    return Math.max(1, Math.round(fraction * lastRefresh));
  }

  // A tap or click lands where it is; a drag shows its place as it goes and seeks once let go
  // (each seek may play the show again from its start).
  function seekPointer(event) {
    if (page.state !== 'running' || !lastRefresh) return;
    if (event.type === 'pointerdown') {
      if (event.button !== undefined && event.button > 0) return;
      event.preventDefault();
      try {
        seekBar.setPointerCapture(event.pointerId);
      } catch (e) {
      }
      dragging = {refresh: barRefresh(event)};
    } else if (!dragging) {
      return;
    } else if (event.type === 'pointermove') {
      dragging.refresh = barRefresh(event);
    } else if (event.type === 'pointerup') {
      var target = barRefresh(event);
      dragging = null;
      seekTo(target);
    } else {
      dragging = null;
    }
    showControls();
    updateTime();
  }

  // ---- screenshots: the exact picture and a 4:3 copy, as PNG files ----

  var crcTable = null;

  function crc32(bytes, crc) {
    if (!crcTable) {
      crcTable = new Uint32Array(256);
      for (var n = 0; n < 256; ++n) {
        var c = n;
        for (var k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
        crcTable[n] = c >>> 0;
      }
    }
    crc = ~crc >>> 0;
    for (var i = 0; i < bytes.length; ++i) crc = crcTable[(crc ^ bytes[i]) & 255] ^ (crc >>> 8);
    return ~crc >>> 0;
  }

  function be32(out, at, v) {
    out[at] = v >>> 24;
    out[at + 1] = (v >>> 16) & 255;
    out[at + 2] = (v >>> 8) & 255;
    out[at + 3] = v & 255;
  }

  function pngChunk(type, data) {
    var out = new Uint8Array(12 + data.length);
    be32(out, 0, data.length);
    for (var i = 0; i < 4; ++i) out[4 + i] = type.charCodeAt(i);
    out.set(data, 8);
    be32(out, 8 + data.length, crc32(out.subarray(4, 8 + data.length), 0));
    return out;
  }

  // The zlib stream of the rows: the browser's deflate where it has one, else stored blocks.
  function zlib(raw) {
    if (typeof CompressionStream === 'function') {
      var stream = new Blob([raw]).stream().pipeThrough(new CompressionStream('deflate'));
      return new Response(stream).arrayBuffer().then(function(b) { return new Uint8Array(b); });
    }
    var blocks = Math.max(1, Math.ceil(raw.length / 65535));
    var out = new Uint8Array(2 + raw.length + 5 * blocks + 4);
    out[0] = 0x78;
    out[1] = 0x01;
    var at = 2;
    for (var b = 0; b < blocks; ++b) {
      var part = raw.subarray(b * 65535, Math.min(raw.length, (b + 1) * 65535));
      out[at] = b === blocks - 1 ? 1 : 0;
      out[at + 1] = part.length & 255;
      out[at + 2] = part.length >>> 8;
      out[at + 3] = ~part.length & 255;
      out[at + 4] = (~part.length >>> 8) & 255;
      out.set(part, at + 5);
      at += 5 + part.length;
    }
    var a = 1, d = 0;
    for (var i = 0; i < raw.length; ++i) {
      a = (a + raw[i]) % 65521;
      d = (d + a) % 65521;
    }
    be32(out, at, ((d << 16) | a) >>> 0);
    return Promise.resolve(out);
  }

  // An RGB PNG of the 320x200 picture with each pixel a sx x sy block, and the pixels' aspect
  // in pHYs: px pixels a unit across, py down.
  function png(rgb, sx, sy, px, py) {
    var w = 320 * sx, h = 200 * sy;
    var raw = new Uint8Array(h * (1 + 3 * w));
    for (var y = 0; y < h; ++y) {
      var row = y * (1 + 3 * w);
      var src = Math.floor(y / sy) * 320 * 3;
      for (var x = 0; x < w; ++x) {
        var s = src + Math.floor(x / sx) * 3, o = row + 1 + 3 * x;
        raw[o] = rgb[s];
        raw[o + 1] = rgb[s + 1];
        raw[o + 2] = rgb[s + 2];
      }
    }
    var head = new Uint8Array(13);
    be32(head, 0, w);
    be32(head, 4, h);
    head[8] = 8;  // bits a sample
    head[9] = 2;  // RGB
    var phys = new Uint8Array(9);
    be32(phys, 0, px);
    be32(phys, 4, py);
    return zlib(raw).then(function(data) {
      var signature = new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10]);
      return new Blob([signature, pngChunk('IHDR', head), pngChunk('pHYs', phys), pngChunk('IDAT', data),
                       pngChunk('IEND', new Uint8Array(0))], {type: 'image/png'});
    });
  }

  // Called by the program (F12, the Screenshot control) with the picture on screen as the show
  // drew it: NAME.png, 320x200 with its pixels 5:6 (6 a unit across, 5 down), and NAME-4x3.png,
  // 1600x1200, each pixel a 5x6 block, as the desktop program saves them.
  function saveScreenshot(rgb, name) {
    Promise.all([png(rgb, 1, 1, 6, 5), png(rgb, 5, 6, 1, 1)]).then(function(blobs) {
      var files = [name + '.png', name + '-4x3.png'];
      page.screenshot = {name: name, files: files};
      blobs.forEach(function(blob, i) {
        var a = document.createElement('a');
        a.href = URL.createObjectURL(blob);
        a.download = files[i];
        document.body.appendChild(a);
        a.click();
        a.remove();
        setTimeout(function() { URL.revokeObjectURL(a.href); }, 60000);
      });
    }, function(e) {
      status('The screenshot could not be made: ' + e);
    });
    return true;
  }

  // ---- controls over the picture ----

  var controlsTimer = 0;

  function showControls() {
    if (page.state !== 'running') return;
    controls.hidden = false;
    startTimeUpdates();
    clearTimeout(controlsTimer);
    controlsTimer = setTimeout(hideControls, CONTROLS_MS);
  }

  function hideControls() {
    clearTimeout(controlsTimer);
    controlsTimer = 0;
    // Controls in use by keyboard stay until the focus leaves them.
    if (page.state === 'running' && (controls.contains(document.activeElement) || dragging)) {
      controlsTimer = setTimeout(hideControls, CONTROLS_MS);
      return;
    }
    controls.hidden = true;
    if (!dragging) stopTimeUpdates();
  }

  var lastPointer = 'mouse';

  // Deviation: Touch in the browser
  // As in a video player: a tap on the picture shows the controls, a tap while they are shown
  // hides them; moving the mouse shows them for a while.
  function onPointer(event) {
    lastPointer = event.pointerType || 'mouse';
    if (page.state !== 'running') return;
    // The bar stays while it is used.
    if (controls.contains(event.target)) {
      if (!controls.hidden) showControls();
      return;
    }
    if (event.type === 'pointerup') {
      // A browser that stopped the sound while the page was away resumes it only in a tap.
      if (audioContext && audioContext.state !== 'running' && audioContext.resume) {
        audioContext.resume().catch(function() {});
      }
      if (event.pointerType === 'mouse') return;
      if (controls.hidden) {
        showControls();
      } else {
        hideControls();
      }
      return;
    }
    if (event.pointerType === 'mouse') showControls();
  }

  // ---- full screen, or the full window where a page cannot have full screen ----

  var fullWindow = false;
  var fullscreenLeftMs = -1;  // when the browser itself last ended full screen
  var leavingByPage = false;

  function elementFullscreen() {
    return document.fullscreenElement || document.webkitFullscreenElement || null;
  }

  function isFullscreen() { return !!elementFullscreen() || fullWindow; }

  function canFullscreen() {
    return !!(stage.requestFullscreen || stage.webkitRequestFullscreen) &&
           document.fullscreenEnabled !== false && document.webkitFullscreenEnabled !== false;
  }

  function setFullWindow(on) {
    fullWindow = on;
    document.documentElement.classList.toggle('full-window', on);
    if (on) window.scrollTo(0, 0);
  }

  function enterFullscreen() {
    if (!canFullscreen()) {
      setFullWindow(true);
      return;
    }
    var request = stage.requestFullscreen || stage.webkitRequestFullscreen;
    var done = request.call(stage);
    if (done && done.catch) done.catch(function() { setFullWindow(true); });
  }

  function toggleFullscreen() {
    if (fullWindow) {
      setFullWindow(false);
    } else if (elementFullscreen()) {
      var exit = document.exitFullscreen || document.webkitExitFullscreen;
      leavingByPage = true;
      var done = exit.call(document);
      if (done && done.catch) done.catch(function() {});
    } else {
      enterFullscreen();
    }
  }

  function fullscreenChanged() {
    if (!elementFullscreen()) {
      fullscreenLeftMs = leavingByPage ? -1 : performance.now();
      leavingByPage = false;
    }
  }

  // Deviation: Esc in full screen in the browser
  // Esc in full screen only leaves full screen: the show never sees it. Where the browser has
  // left full screen on the key already, the key that comes just after is kept from the show too.
  function escapeLeavesFullscreen(event) {
    if (event.key !== 'Escape' || page.state !== 'running') return;
    var justLeft = fullscreenLeftMs >= 0 && performance.now() - fullscreenLeftMs < 300;
    if (sending || (!isFullscreen() && !justLeft)) return;
    event.stopImmediatePropagation();
    event.preventDefault();
    if (isFullscreen()) toggleFullscreen();
    fullscreenLeftMs = -1;
  }

  // A key typed into a button of the bar is the button's (Space and Enter press it) and does not
  // reach the show as well; the seek bar takes the show's own keys of time control. A control
  // pressed by the mouse or a finger gives the keys back to the show.
  function keyInBar(event) {
    if (page.state !== 'running') return;
    // Tab moves the focus through the bar (shown for it); the show reads no key but Esc in its
    // pictures, so it misses nothing.
    if (event.key === 'Tab' && !event.ctrlKey && !event.altKey && !event.metaKey) {
      event.stopImmediatePropagation();
      showControls();
      return;
    }
    if (!controls.contains(event.target)) return;
    var button = event.target.tagName === 'BUTTON';
    if (button && (event.key === ' ' || event.key === 'Enter' || event.key === 'Spacebar')) {
      event.stopImmediatePropagation();
    }
    showControls();
  }

  function clickedByPointer() {
    setTimeout(function() {
      var focused = document.activeElement;
      if (focused && controls.contains(focused)) focused.blur();
    }, 0);
  }

  // ---- wiring ----

  // Before the show's own key listener on the document.
  window.addEventListener('keydown', escapeLeavesFullscreen, true);
  window.addEventListener('keydown', keyInBar, true);
  window.addEventListener('hashchange', hashChanged);
  document.addEventListener('fullscreenchange', fullscreenChanged);
  document.addEventListener('webkitfullscreenchange', fullscreenChanged);
  form.addEventListener('submit', start);
  goButton.addEventListener('click', unlockAudio);
  goButton.addEventListener('touchend', unlockAudio);
  retryButton.addEventListener('click', loadAll);
  againButton.addEventListener('click', watchAgain);
  $('skip').addEventListener('click', skipRest);
  $('end').addEventListener('click', endShow);
  fullscreenButton.addEventListener('click', function() {
    toggleFullscreen();
    showControls();
  });
  playButton.addEventListener('click', function() {
    act(ACT.pause);
    showControls();
  });
  $('prev-scene').addEventListener('click', function() {
    act(ACT.previousScene);
    showControls();
  });
  $('next-scene').addEventListener('click', function() {
    act(ACT.nextScene);
    showControls();
  });
  $('copy-link').addEventListener('click', copyLink);
  $('screenshot').addEventListener('click', function() {
    act(ACT.screenshot);
    showControls();
  });
  ['pointerdown', 'pointermove', 'pointerup', 'pointercancel'].forEach(function(type) {
    seekBar.addEventListener(type, seekPointer);
  });
  controls.addEventListener('pointerup', clickedByPointer);
  stage.addEventListener('pointerdown', onPointer);
  stage.addEventListener('pointerup', onPointer);
  stage.addEventListener('pointermove', onPointer);
  controls.addEventListener('focusin', showControls);
  // A double-click toggles full screen; two taps only show and hide the controls.
  stage.addEventListener('dblclick', function(event) {
    if (page.state === 'running' && lastPointer === 'mouse' && !controls.contains(event.target)) {
      toggleFullscreen();
    }
  });
  prepare();
})();
