// The page around the program: its canvas, its standard output and error
// (each line to the console and under the canvas, in order) and its end;
// touch, a start/stop control, and a lost picture.
var Module = (function () {
  var canvas = document.getElementById('canvas');
  var output = document.getElementById('output');
  var status = document.getElementById('status');
  var lost = document.getElementById('lost');
  var served = location.protocol !== 'file:';

  function show(line) {
    output.textContent += line + '\n';
  }

  // Opened from the file system, the browser refuses the program's own
  // files: say so, and how, rather than stay blank.
  if (!served) {
    status.textContent = 'This page must be served, not opened as a file: run scripts/web.sh ' +
      'and open http://127.0.0.1:8000/.';
  }

  // The keyboard goes to the canvas on load and after a click or a tap.
  canvas.addEventListener('mousedown', function () { canvas.focus(); });
  window.addEventListener('load', function () { canvas.focus(); });
  // Tab moves the keyboard on to the page's controls. The program has no use
  // for it, and its window system would keep it from the page (and the
  // keyboard in the canvas for good): it never hears of it. This listener is
  // the window's first, being registered before the program's.
  window.addEventListener('keydown', function (event) {
    if (event.key === 'Tab') event.stopImmediatePropagation();
  }, true);
  // Space is the program's key, never a page scroll.
  window.addEventListener('keydown', function (event) {
    if (event.code === 'Space' || event.key === ' ') event.preventDefault();
  });

  // A tap is one press: the program hears the touch itself, and the mouse
  // events a browser makes up from a tap afterwards would be a second one.
  ['touchstart', 'touchend'].forEach(function (type) {
    canvas.addEventListener(type, function (event) {
      event.preventDefault();
      if (type === 'touchstart') canvas.focus();
    }, { passive: false });
  });

  // The control is a space bar pressed and released: the program's own key
  // handler does the rest. Its events go to the window, where the program
  // listens for keys, and never to the canvas, where it listens for the mouse.
  function spaceBar(type) {
    var event = new KeyboardEvent(type, { key: ' ', code: 'Space', keyCode: 32, which: 32,
                                          bubbles: true, cancelable: true });
    window.dispatchEvent(event);
  }
  document.getElementById('startstop').addEventListener('click', function () {
    spaceBar('keydown');
    spaceBar('keyup');
  });

  // The browser may take the graphics context back; the program rebuilds
  // its picture when it is restored.
  canvas.addEventListener('webglcontextlost', function () { lost.hidden = false; });
  canvas.addEventListener('webglcontextrestored', function () { lost.hidden = true; });
  document.getElementById('reload').addEventListener('click', function () { location.reload(); });

  // A page with a manifest is an app that also runs without the network.
  // Each load that reaches the server asks it for a new build's service
  // worker, which then replaces the cached site. A site served without its
  // service worker has no offline copy, and the browser's own log says why;
  // the program's lines stay the console's.
  if (served && 'serviceWorker' in navigator && document.querySelector('link[rel="manifest"]')) {
    navigator.serviceWorker.register('sw.js', { updateViaCache: 'none' })
      .then(function (registration) { return registration.update(); })
      .catch(function () {});
  }

  return {
    canvas: canvas,
    print: function (line) { console.log(line); show(line); },
    printErr: function (line) { console.error(line); show(line); },
    onExit: function (code) { status.textContent = 'The program ended with status ' + code + '.'; },
    onAbort: function (what) {
      if (served) status.textContent = 'The program stopped: ' + what;
    },
  };
})();
