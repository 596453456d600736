// The ES module's entry: load() instantiates the WebAssembly module once and
// resolves to the API object of api.js.
/* global createOldfmtCore, oldfmtBind */

async function wasmBytes() {
  const url = new URL('./oldfmt.wasm', import.meta.url);
  if (typeof process === 'object' && process.versions && process.versions.node && url.protocol === 'file:') {
    const { readFile } = await import('node:fs/promises');
    return readFile(url);
  }
  const response = await fetch(url);
  if (!response.ok) throw new Error(`oldfmt: cannot load ${url}: ${response.status}`);
  return new Uint8Array(await response.arrayBuffer());
}

let loading = null;

export function load(options = {}) {
  if (loading === null) {
    loading = (async () => {
      const bytes = options.wasmBinary ?? (await wasmBytes());
      const core = await createOldfmtCore({
        instantiateWasm(imports, receive) {
          WebAssembly.instantiate(bytes, imports).then(({ instance }) => receive(instance));
          return {};
        },
      });
      return oldfmtBind(core);
    })();
  }
  return loading;
}

export default load;
