// The page around the show: checks what the browser offers, loads the program and the two data
// files, shows the start screen (the web form of the sound-setup screen) and runs the show.
'use strict';

(function() {
  var DATA_FILES = ['sarvel.dat', 'sarvel.xm'];
  var $ = function(id) { return document.getElementById(id); };
  var faultLine = $('fault');
  var form = $('start');
  var goButton = $('go');
  var consoleText = $('console');
  var stage = $('stage');
  var fullscreenButton = $('fullscreen');
  var againButton = $('again');

  // What tests and curious viewers can read: the page's state and the running program.
  var page = window.sarvelPage = {state: 'loading', fault: '', exitCode: null, module: null};

  function fault(text) {
    page.fault = text;
    faultLine.textContent = text;
    faultLine.hidden = false;
  }

  function fail(text) {
    page.state = 'fault';
    goButton.disabled = true;
    fault(text);
  }

  function loadScript(src) {
    return new Promise(function(resolve, reject) {
      var s = document.createElement('script');
      s.src = src;
      s.onload = resolve;
      s.onerror = function() { reject(new Error(src + ' could not be loaded')); };
      document.head.appendChild(s);
    });
  }

  function fetchData(name) {
    return fetch(name, {cache: 'no-cache'}).then(function(response) {
      if (!response.ok) {
        throw new Error(name + ' could not be loaded: the server answered ' + response.status +
                        (response.statusText ? ' ' + response.statusText : '') +
                        ' (it belongs beside index.html)');
      }
      return response.arrayBuffer();
    }, function() {
      throw new Error(name + ' could not be loaded: no answer from the server');
    }).then(function(buffer) {
      if (buffer.byteLength === 0) throw new Error(name + ' is empty');
      return new Uint8Array(buffer);
    });
  }

  var AudioContextClass = window.AudioContext || window.webkitAudioContext;
  var files = {};
  var audioContext = null;

  function prepare() {
    if (typeof WebAssembly !== 'object' || typeof WebAssembly.instantiate !== 'function') {
      fail('This browser has no WebAssembly, which the show needs.');
      return;
    }
    if (!AudioContextClass) {
      // The show still runs, timed by its music against the clock.
      fault('This browser has no Web Audio: the show can only play without sound.');
      $('sound').value = 'off';
      $('sound').disabled = true;
    }
    consoleText.hidden = false;
    form.hidden = false;
    var loads = DATA_FILES.map(function(name) {
      return fetchData(name).then(function(bytes) { files[name] = bytes; });
    });
    loads.push(loadScript('sarvel.js').then(function() {
      if (typeof window.createSarvel !== 'function') throw new Error('sarvel.js is not the show\'s program');
    }));
    Promise.all(loads).then(function() {
      page.state = 'ready';
      goButton.disabled = false;
      goButton.focus();
    }, function(e) {
      fail(e.message);
    });
  }

  function choices() {
    return {
      sound: $('sound').value === 'on' && !!AudioContextClass,
      interpolation: parseInt($('interpolation').value, 10),
      scale: parseInt($('scale').value, 10),
      fullscreen: $('display').value === 'fullscreen'
    };
  }

  function makeAudioContext() {
    try {
      return new AudioContextClass({sampleRate: 48000, latencyHint: 'interactive'});
    } catch (e) {
      // A rate the browser will not run at: its own rate, which the music then renders at.
      return new AudioContextClass();
    }
  }

  function lastLine(text) {
    var lines = text.split('\n').filter(function(l) { return l.trim() !== ''; });
    return lines.length ? lines[lines.length - 1].trim() : '';
  }

  function ended(code) {
    if (page.state !== 'running') return;
    page.state = 'ended';
    page.exitCode = code;
    fullscreenButton.hidden = true;
    if (document.fullscreenElement || document.webkitFullscreenElement) toggleFullscreen();
    againButton.hidden = false;
    // The sound device is let go once the show is over.
    if (audioContext && audioContext.close) audioContext.close().catch(function() {});
    if (code !== 0) fault(lastLine(consoleText.textContent) || 'The show stopped with exit code ' + code + '.');
  }

  function start(event) {
    event.preventDefault();
    if (page.state !== 'ready') return;
    page.state = 'running';
    var chosen = choices();
    form.hidden = true;
    // Asked for inside the click, which is what lets the browser allow both.
    if (chosen.fullscreen) enterFullscreen();
    if (chosen.sound) {
      audioContext = makeAudioContext();
      if (audioContext.resume) audioContext.resume().catch(function() {});
    }
    var moduleArgs = {
      sarvelCanvas: $('screen'),
      sarvelNotice: $('notice'),
      // ?draw=2d draws the scaled picture into a window-sized canvas, as browsers without
      // nearest-neighbour scaling of a layer are served.
      sarvelDrawPath: new URLSearchParams(location.search).get('draw'),
      sarvelConsole: consoleText,
      sarvelToggleFullscreen: toggleFullscreen,
      sarvelChoices: chosen,
      sarvelAudioContext: audioContext,
      preRun: [function(m) {
        DATA_FILES.forEach(function(name) { m.FS.writeFile(name, files[name]); });
      }],
      print: function(text) { console.log(text); },
      // The program's own warnings ("the sound output stopped") are shown, not thrown. The
      // runtime's note on a server that does not give .wasm its type is no fault: it loads on.
      printErr: function(text) {
        console.warn(text);
        if (!/^(wasm streaming compile failed|falling back to ArrayBuffer)/.test(text)) fault(text);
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
    fullscreenButton.hidden = false;
  }

  // In full screen Esc belongs to the show, as on the desktop: where the browser can, the key
  // is kept from ending full screen (holding it down still does).
  function enterFullscreen() {
    var request = stage.requestFullscreen || stage.webkitRequestFullscreen;
    if (!request) return;
    var done = request.call(stage);
    if (done && done.then) {
      done.then(function() {
        if (navigator.keyboard && navigator.keyboard.lock) navigator.keyboard.lock(['Escape']).catch(function() {});
      }, function() {});
    }
  }

  function toggleFullscreen() {
    if (document.fullscreenElement || document.webkitFullscreenElement) {
      if (navigator.keyboard && navigator.keyboard.unlock) navigator.keyboard.unlock();
      var exit = document.exitFullscreen || document.webkitExitFullscreen;
      var done = exit.call(document);
      if (done && done.catch) done.catch(function() {});
    } else {
      enterFullscreen();
    }
  }

  form.addEventListener('submit', start);
  againButton.addEventListener('click', function() { location.reload(); });
  fullscreenButton.addEventListener('click', function() {
    toggleFullscreen();
    fullscreenButton.blur();
  });
  stage.addEventListener('dblclick', function() {
    if (page.state === 'running') toggleFullscreen();
  });
  prepare();
})();
