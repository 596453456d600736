// The page's conversion worker: made from a Blob of emscripten's glue, api.js
// and this file. The page sends the wasm bytes first, then files to convert;
// each result goes back with its output bytes transferred.
/* global createOldfmtCore, oldfmtBind */
'use strict';
let oldfmt = null;
const pending = [];

function convertOne({ id, seq, bytes, options }) {
  let result;
  try {
    result = oldfmt.convert(new Uint8Array(bytes), options);
  } catch (error) {
    result = { status: 'invalid_argument', action: 'none', outcome: 'failed', kind: null, candidate_kinds: [],
      from_version: null, to_version: null, out_size: null, error: String(error.message || error), output: null };
  }
  const transfer = result.output ? [result.output.buffer] : [];
  self.postMessage({ type: 'result', id, seq, result }, transfer);
}

self.onmessage = async ({ data }) => {
  if (data.type === 'init') {
    const core = await createOldfmtCore({
      instantiateWasm(imports, receive) {
        WebAssembly.instantiate(data.wasm, imports).then(({ instance }) => receive(instance));
        return {};
      },
    });
    oldfmt = oldfmtBind(core);
    self.postMessage({ type: 'ready', version: oldfmt.version, kinds: oldfmt.kinds(), releases: oldfmt.releases() });
    while (pending.length > 0) convertOne(pending.shift());
  } else if (data.type === 'convert') {
    if (oldfmt === null) pending.push(data);
    else convertOne(data);
  }
};
