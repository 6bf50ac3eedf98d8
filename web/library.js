// web/library.js: the page's side of the web host (host/web.h).  The
// page itself (shell.html) makes Module.web: the canvas and its 2D
// context, the AudioContext made on the click that started the demo, and
// the log.  Everything here works on that object.
mergeInto(LibraryManager.library, {
  web_canvas_open: function () {
    var w = Module['web'];
    if (!w || !w.context) return 0;
    w.showCanvas(true);
    return 1;
  },

  web_canvas_close: function () {
    var w = Module['web'];
    if (w) w.showCanvas(false);
  },

  // The RGBA block is viewed where it lies in the module's memory (the view
  // is made again each time: a grown memory has a new buffer).
  web_present: function (rgba) {
    var w = Module['web'];
    var pixels = new Uint8ClampedArray(HEAPU8.buffer, rgba, 512 * 384 * 4);
    w.context.putImageData(new ImageData(pixels, 512, 384), 0, 0);
    w.presents++;
  },

  // Unwinds the module's stack, lets the browser run (events, painting,
  // sound) and comes back after ms; at 0 through a message rather than a
  // timer, which browsers hold back to 4 ms once timers nest.
  web_yield: function (ms) {
    return Asyncify.handleSleep(function (wakeUp) {
      if (ms > 0) {
        setTimeout(wakeUp, ms);
        return;
      }
      var w = Module['web'];
      if (!w.channel) {
        w.channel = new MessageChannel();
        w.wakers = [];
        w.channel.port1.onmessage = function () { w.wakers.shift()(); };
      }
      w.wakers.push(wakeUp);
      w.channel.port2.postMessage(0);
    });
  },

  web_frame_done: function () {
    Module['web'].frameDone();
  },

  web_console: function (line) {
    console.log(UTF8ToString(line));
  },

  web_audio_init: function () {
    var a = Module['web'] && Module['web'].audio;
    return a && a.state !== 'closed' ? 1 : 0;
  },

  web_audio_rate: function () {
    return Module['web'].audio.sampleRate | 0;
  },

  // A ScriptProcessorNode: the toolchain has no audio worklets, and the
  // module's memory cannot be shared with one.  Each block it asks for is
  // the device callback's next bytes, converted to the node's floats.
  web_audio_open: function (channels, bits, frames) {
    var w = Module['web'];
    var a = w.audio;
    var node;
    try {
      node = a.createScriptProcessor(frames, 0, 2);
    } catch (e) {
      return 0;
    }
    var bytes = frames * channels * bits / 8;
    w.audioPaused = true;
    w.audioBlocks = 0;
    w.audioLate = 0;
    node.onaudioprocess = function (e) {
      var left = e.outputBuffer.getChannelData(0);
      var right = e.outputBuffer.getChannelData(1);
      if (w.audioPaused || w.ended) {
        left.fill(0);
        right.fill(0);
        return;
      }
      w.audioBlocks++;
      if (e.playbackTime < a.currentTime) w.audioLate++;
      var p = _web_audio_fill(bytes);
      var i, n = left.length;
      if (bits === 16) {
        var s = new Int16Array(HEAPU8.buffer, p, n * channels);
        for (i = 0; i < n; i++) {
          left[i] = s[i * channels] / 32768;
          right[i] = s[i * channels + channels - 1] / 32768;
        }
      } else {
        var b = new Int8Array(HEAPU8.buffer, p, n * channels);
        for (i = 0; i < n; i++) {
          left[i] = b[i * channels] / 128;
          right[i] = b[i * channels + channels - 1] / 128;
        }
      }
      // The page's tap hashes the block where it lies, with the program's
      // own hash.
      if (w.audioTap) w.audioTap(p, bytes, function (q, n) { return UTF8ToString(_web_tap_hash(q, n)); });
    };
    node.connect(a.destination);
    w.audioNode = node;
    return 1;
  },

  web_audio_pause: function (pause) {
    var w = Module['web'];
    w.audioPaused = !!pause;
    if (!pause && w.audio.state === 'suspended') w.audio.resume();
  },

  web_audio_close: function () {
    var w = Module['web'];
    if (w.audioNode) {
      w.audioNode.onaudioprocess = null;
      w.audioNode.disconnect();
      w.audioNode = null;
    }
  },
});
