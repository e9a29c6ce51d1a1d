// The page around the show: checks what the browser offers, loads and compiles the program and
// loads the two data files while the start screen (the web form of the sound-setup screen) is
// shown, then runs the show, with controls for touch screens and full screen or a full window.
'use strict';

(function() {
  var DATA_FILES = ['sarvel.dat', 'sarvel.xm'];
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

  // What tests and curious viewers can read: the page's state and the running program.
  var page = window.sarvelPage = {
    state: 'loading', fault: '', exitCode: null, module: null, loadedMs: 0, startedMs: 0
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
      if (!files[name]) loads.push(loadFile(name).then(function(bytes) { files[name] = bytes; }));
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
      page.state = 'running';
      ended(255);
      fault('The show could not start: ' + e);
    });
    return {};
  }

  function start(event) {
    event.preventDefault();
    if (page.state !== 'ready') return;
    unlockAudio();
    page.state = 'running';
    page.startedMs = performance.now();
    escapesSent = 0;
    var chosen = choices();
    form.hidden = true;
    clearFault();
    // Asked for inside the click, which is what lets the browser allow it.
    if (chosenWord('display') === 'fullscreen') enterFullscreen();
    var moduleArgs = {
      sarvelCanvas: $('screen'),
      sarvelNotice: $('notice'),
      // ?draw=2d draws the scaled picture into a window-sized canvas, as browsers without
      // nearest-neighbour scaling of a layer are served.
      sarvelDrawPath: new URLSearchParams(location.search).get('draw'),
      sarvelConsole: consoleText,
      sarvelToggleFullscreen: toggleFullscreen,
      sarvelChoices: chosen,
      sarvelAudioContext: soundChosen() ? audioContext : null,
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
      onAbort: function(what) {
        page.state = 'running';
        ended(255);
        fault('The show stopped on an internal error: ' + what);
      }
    };
    window.createSarvel(moduleArgs).then(function(m) {
      page.module = m;
    }, function(e) {
      fail('The show could not start: ' + e);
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

  var escapesSent = 0;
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

  // Counts each Esc that reaches the show, so that "End the show" knows whether one is needed
  // before the one that ends it.
  function countEscape(event) {
    if (event.key === 'Escape' && page.state === 'running') ++escapesSent;
  }

  function skipRest() {
    if (page.state !== 'running') return;
    if (escapesSent === 0) sendEscape();
    showControls();
  }

  function endShow() {
    if (page.state !== 'running') return;
    if (escapesSent === 0) sendEscape();
    sendEscape();
  }

  // ---- controls over the picture ----

  var controlsTimer = 0;

  function showControls() {
    if (page.state !== 'running') return;
    controls.hidden = false;
    clearTimeout(controlsTimer);
    controlsTimer = setTimeout(hideControls, CONTROLS_MS);
  }

  function hideControls() {
    clearTimeout(controlsTimer);
    controlsTimer = 0;
    // Controls in use by keyboard stay until the focus leaves them.
    if (page.state === 'running' && controls.contains(document.activeElement)) {
      controlsTimer = setTimeout(hideControls, CONTROLS_MS);
      return;
    }
    controls.hidden = true;
  }

  var lastPointer = 'mouse';

  // Deviation: Touch in the browser
  // As in a video player: a tap on the picture shows the controls, a tap while they are shown
  // hides them; moving the mouse shows them for a while.
  function onPointer(event) {
    lastPointer = event.pointerType || 'mouse';
    if (page.state !== 'running' || controls.contains(event.target)) return;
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
    if (sending || (!isFullscreen() && !justLeft)) {
      countEscape(event);
      return;
    }
    event.stopImmediatePropagation();
    event.preventDefault();
    if (isFullscreen()) toggleFullscreen();
    fullscreenLeftMs = -1;
  }

  // ---- wiring ----

  // Before the show's own key listener on the document.
  window.addEventListener('keydown', escapeLeavesFullscreen, true);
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
