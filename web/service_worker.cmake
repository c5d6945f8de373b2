# cmake -DSITE=dir -DTEMPLATE=service_worker.js.in -P service_worker.cmake
#
# Writes SITE/sw.js: the service worker with the site's files, each with the
# SHA-256 of its content (the worker keeps only files that match), and a
# version made from them and from the worker's own text, so that any change
# to any of them is a new cache.
# './', the site's address, is its index.html.
set(files index.html page.js MarvolaSol.js MarvolaSol.wasm trans.vert trans.frag
          manifest.webmanifest icon-180.png icon-192.png icon-512.png LICENSE.txt
          THIRD-PARTY-NOTICES.txt)
set(digests "")
set(listed "")
foreach(file ${files})
  if(NOT EXISTS "${SITE}/${file}")
    message(FATAL_ERROR "${SITE}/${file} is missing")
  endif()
  file(SHA256 "${SITE}/${file}" digest)
  string(APPEND digests "${file} ${digest}\n")
  string(APPEND listed "\n  '${file}': '${digest}',")
  if(file STREQUAL "index.html")
    string(APPEND listed "\n  './': '${digest}',")
  endif()
endforeach()
# And the worker's own text: a build that changes only the worker is a new
# cache too, so that its install never fills (or, failing, removes) the
# copy the worker before it runs from.
file(SHA256 "${TEMPLATE}" worker_digest)
string(APPEND digests "sw.js ${worker_digest}\n")
string(SHA256 everything "${digests}")
string(SUBSTRING "${everything}" 0 16 SITE_VERSION)
set(SITE_DIGESTS "${listed}\n")
configure_file("${TEMPLATE}" "${SITE}/sw.js" @ONLY)
