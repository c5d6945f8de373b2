// Runs inside the module before main. On the desktop the program starts in
// build/ and reads "../trans.vert" and "../trans.frag"; here the pair is
// fetched from the site into the root of the virtual file system and the
// program starts in /build, so the same relative paths find it. A file the
// site lacks is left out, and the program reports it as it would any
// missing file.
Module['preRun'] = (Module['preRun'] || []).concat(function () {
  FS.mkdir('/build');
  FS.chdir('/build');
  ['trans.vert', 'trans.frag'].forEach(function (name) {
    var dependency = 'shader ' + name;
    addRunDependency(dependency);
    fetch(name)
      .then(function (response) { return response.ok ? response.arrayBuffer() : null; })
      .then(function (bytes) { if (bytes) FS.writeFile('/' + name, new Uint8Array(bytes)); })
      .catch(function () {})
      .finally(function () { removeRunDependency(dependency); });
  });
});
