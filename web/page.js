// The page around the program: its canvas, its standard output and error
// (each line to the console and under the canvas, in order) and its end.
var Module = (function () {
  var canvas = document.getElementById('canvas');
  var output = document.getElementById('output');
  var status = document.getElementById('status');

  function show(line) {
    output.textContent += line + '\n';
  }

  // The keyboard goes to the canvas on load and after a click.
  canvas.addEventListener('mousedown', function () { canvas.focus(); });
  window.addEventListener('load', function () { canvas.focus(); });
  // Space is the program's key, never a page scroll.
  window.addEventListener('keydown', function (event) {
    if (event.code === 'Space' || event.key === ' ') event.preventDefault();
  });

  return {
    canvas: canvas,
    print: function (line) { console.log(line); show(line); },
    printErr: function (line) { console.error(line); show(line); },
    onExit: function (code) { status.textContent = 'The program ended with status ' + code + '.'; },
    onAbort: function (what) { status.textContent = 'The program stopped: ' + what; },
  };
})();
