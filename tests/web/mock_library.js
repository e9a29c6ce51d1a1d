// A stand-in for the page's JS library under node: a clock that moves only when the program
// waits, wake-ups a chosen number of milliseconds late, and an audio output that plays what it
// is given with a fixed latency, or stops when told to, and a page that can be hidden.
var LibrarySarvelMock = {
  $SarvelMock: {
    nowMs: 1000,
    lateMs: 0,
    presented: 0,
    text: '',
    rate: 0,
    written: 0,
    writes: 0,
    openedAtMs: 0,
    latencyMs: 30,
    stalledAtMs: -1,
    stoppedAt: -1,
    hiddenSinceMs: -1,
    hiddenMs: 0,
    firstRed: -1,
    watchedRed: -1,
    watchedSeen: 0,
    sleeps: 0,
    wakes: 0,
    screenshot: '',
    callAtMs: -1,
    frameAtMs: [],
  },
  sarvel_js_now_ms__deps: ['$SarvelMock'],
  sarvel_js_now_ms: function() { return SarvelMock.nowMs; },
  sarvel_js_shown_ms: function() {
    var hidden = SarvelMock.hiddenMs + (SarvelMock.hiddenSinceMs >= 0 ? SarvelMock.nowMs - SarvelMock.hiddenSinceMs : 0);
    return SarvelMock.nowMs - hidden;
  },
  sarvel_js_page_hidden: function() { return SarvelMock.hiddenSinceMs >= 0 ? 1 : 0; },
  // What the test set to come while the show waits, as the page's events and animation frames
  // do: each animation frame (mock_frame_at) runs inside the wait it falls in, at its own time;
  // a timer (mock_call_at) fires at the wait's end.
  sarvel_js_sleep: function(ms) {
    SarvelMock.sleeps++;
    var end = SarvelMock.nowMs + Math.max(ms, 0) + SarvelMock.lateMs;
    while (SarvelMock.frameAtMs.length && SarvelMock.frameAtMs[0] <= end) {
      SarvelMock.nowMs = Math.max(SarvelMock.nowMs, SarvelMock.frameAtMs.shift());
      Module['_mock_animation_frame']();
    }
    SarvelMock.nowMs = end;
    if (SarvelMock.callAtMs >= 0 && SarvelMock.nowMs >= SarvelMock.callAtMs) {
      SarvelMock.callAtMs = -1;
      Module['_mock_timer_fired']();
    }
  },
  sarvel_js_wake: function() { SarvelMock.wakes++; },
  sarvel_js_screenshot: function(ptr, name) {
    SarvelMock.screenshot = UTF8ToString(name);
    return 1;
  },
  sarvel_js_console_write: function(text) { SarvelMock.text += UTF8ToString(text); },
  sarvel_js_console_clear: function() { SarvelMock.text = ''; },
  sarvel_js_video_mode: function(mode) {},
  sarvel_js_present: function(ptr, scale) {
    SarvelMock.presented++;
    SarvelMock.frame = HEAPU8.slice(ptr, ptr + 320 * 200 * 4);
    SarvelMock.firstRed = HEAPU8[ptr];
    if (SarvelMock.firstRed === SarvelMock.watchedRed) SarvelMock.watchedSeen++;
  },
  sarvel_js_audio_open: function(rate, channels) {
    SarvelMock.rate = 44100;
    SarvelMock.openedAtMs = SarvelMock.nowMs;
    SarvelMock.stalledAtMs = -1;
    SarvelMock.written = 0;
    return SarvelMock.rate;
  },
  sarvel_js_audio_write: function(ptr, frames, channels) {
    if (SarvelMock.written === 0) SarvelMock.firstSample = HEAP16[ptr >> 1];
    SarvelMock.written += frames;
    SarvelMock.writes++;
  },
  sarvel_js_audio_heard: function() {
    var until = SarvelMock.stalledAtMs >= 0 ? Math.min(SarvelMock.nowMs, SarvelMock.stalledAtMs) : SarvelMock.nowMs;
    var ms = until - SarvelMock.openedAtMs - SarvelMock.latencyMs;
    return Math.max(0, Math.min(ms * SarvelMock.rate / 1000, SarvelMock.written));
  },
  sarvel_js_audio_close: function() {},
  sarvel_js_audio_stop_at__deps: ['$SarvelMock'],
  sarvel_js_audio_stop_at: function(frame) { SarvelMock.stoppedAt = frame; },
  sarvel_js_choice: function(key, fallback) { return fallback; },
  sarvel_js_toggle_fullscreen: function() {},

  mock_set_late_ms: function(ms) { SarvelMock.lateMs = ms; },
  // The frame of its output up to which the last audio_stop_at let it play (-1: none).
  mock_stopped_at: function() { return SarvelMock.stoppedAt; },
  mock_stall_audio: function() { SarvelMock.stalledAtMs = SarvelMock.nowMs; },
  mock_set_hidden: function(on) {
    if (on && SarvelMock.hiddenSinceMs < 0) SarvelMock.hiddenSinceMs = SarvelMock.nowMs;
    if (!on && SarvelMock.hiddenSinceMs >= 0) {
      SarvelMock.hiddenMs += SarvelMock.nowMs - SarvelMock.hiddenSinceMs;
      SarvelMock.hiddenSinceMs = -1;
    }
  },
  mock_sleep_ms: function(ms) { SarvelMock.nowMs += ms; },
  mock_presented: function() { return SarvelMock.presented; },
  // Red, green and blue of pixel (x, y) of the last frame handed over, as 0xRRGGBB.
  mock_presented_rgb: function(x, y) {
    var p = (y * 320 + x) * 4, f = SarvelMock.frame;
    return f ? (f[p] << 16) | (f[p + 1] << 8) | f[p + 2] : -1;
  },
  // Counts the frames handed over whose first pixel has this red value.
  mock_watch_red: function(red) {
    SarvelMock.watchedRed = red;
    SarvelMock.watchedSeen = 0;
  },
  mock_watched_seen: function() { return SarvelMock.watchedSeen; },
  mock_now_ms: function() { return SarvelMock.nowMs; },
  mock_sleeps: function() { return SarvelMock.sleeps; },
  mock_call_at: function(ms) { SarvelMock.callAtMs = ms; },
  mock_frame_at: function(ms) {
    SarvelMock.frameAtMs.push(ms);
    SarvelMock.frameAtMs.sort(function(a, b) { return a - b; });
  },
  mock_written: function() { return SarvelMock.written; },
  mock_writes: function() { return SarvelMock.writes; },
  // The first sample handed to the output node opened last.
  mock_first_sample: function() { return SarvelMock.firstSample; },
};
autoAddDeps(LibrarySarvelMock, '$SarvelMock');
mergeInto(LibraryManager.library, LibrarySarvelMock);
