// The page: files chosen or dropped are converted in a worker, one row each,
// with a link to each output and a .zip of them all. A classic script, so that
// the page works when opened from disk too.
/* global OLDFMT_WASM_BASE64, OLDFMT_WORKER_SOURCE, fflate */
'use strict';
(() => {
  const $ = (id) => document.getElementById(id);
  const release = $('release'), tbody = document.querySelector('#results tbody');
  const progress = $('progress'), summary = $('summary'), zipButton = $('zip');
  let kinds = [];
  let files = [];      // {id, path, name, bytes, options, result, url, row}
  let nextId = 0;
  let zipUrl = null;

  // ---- the worker ----------------------------------------------------------
  const wasm = Uint8Array.from(atob(OLDFMT_WASM_BASE64), (c) => c.charCodeAt(0));
  const worker = new Worker(URL.createObjectURL(new Blob([OLDFMT_WORKER_SOURCE], { type: 'text/javascript' })));
  worker.postMessage({ type: 'init', wasm: wasm.buffer }, [wasm.buffer]);
  worker.onerror = (event) => {
    summary.textContent = `The converter could not start: ${event.message || 'unknown error'}`;
  };
  worker.onmessage = ({ data }) => {
    if (data.type === 'ready') {
      kinds = data.kinds;
      release.replaceChildren(...data.releases.map((r) => new Option(r, r)));
      release.value = data.releases.at(-1);
      release.disabled = false;
      $('about').textContent = `liboldfmt ${data.version} in WebAssembly; releases ${data.releases[0]} to ${data.releases.at(-1)}.`;
      convertAll();
    } else if (data.type === 'result') {
      const file = files.find((f) => f.id === data.id);
      // A file sent again (another release or kind) takes only its last answer.
      if (file && file.waiting === data.seq) done(file, data.result);
    }
  };
  let seq = 0;

  function submit(file) {
    if (file.url) URL.revokeObjectURL(file.url);
    file.url = null;
    file.result = null;
    file.waiting = ++seq;
    render(file);
    if (release.disabled) return;  // sent when the worker is ready
    const bytes = file.bytes.slice(0);
    worker.postMessage({ type: 'convert', id: file.id, seq: file.waiting,
      bytes, options: { release: release.value, ...file.options } }, [bytes]);
  }

  function convertAll() {
    for (const file of files) submit(file);
    update();
  }

  function done(file, result) {
    file.result = result;
    file.waiting = 0;
    if (result.output) file.url = URL.createObjectURL(new Blob([result.output], { type: 'application/octet-stream' }));
    render(file);
    update();
  }

  // ---- rows ---------------------------------------------------------------
  const outcome = (r) => r.outcome;
  const folderOf = (path) => (path.includes('/') ? path.slice(0, path.lastIndexOf('/')) : '.');
  const cell = (row, label, text, cls) => {
    const td = row.insertCell();
    td.dataset.label = label;
    if (cls) td.className = cls;
    if (text !== undefined) td.textContent = text;
    return td;
  };

  function render(file) {
    const row = file.row || (file.row = tbody.insertRow());
    row.replaceChildren();
    const r = file.result;
    row.className = r ? outcome(r) : 'pending';
    cell(row, 'File', file.path, 'path');
    cell(row, 'Size', `${file.size} bytes`, 'num');
    cell(row, 'Kind', r ? (r.kind ?? (r.candidate_kinds.length ? r.candidate_kinds.join(' or ') : 'unknown')) : '…');
    cell(row, 'Version', r && r.from_version !== null ? String(r.from_version) : '');
    const result = cell(row, 'Result', undefined, 'result');
    if (!r) result.textContent = 'converting…';
    else if (r.status === 'ok') {
      result.textContent = r.action === 'convert'
        ? `converted ${r.from_version} -> ${r.to_version} with ${r.tool}` : `copied at version ${r.from_version} (${r.tool})`;
      if (r.checksum_ignored) result.textContent += '; checksum mismatch ignored';
      if (r.kind_mismatch_ignored) result.textContent += `; converted as ${r.kind} anyway`;
    } else {
      result.textContent = `${outcome(r)} (${r.status}): ${r.error}`;
      overrides(file, result);
    }
    cell(row, 'New size', r && r.out_size !== null ? `${r.out_size} bytes` : '', 'num');
    const link = cell(row, 'Output');
    if (file.url) {
      const a = document.createElement('a');
      a.href = file.url;
      a.download = file.name;
      a.textContent = files.some((f) => f !== file && f.url && f.name === file.name)
        ? `${file.name} (in ${folderOf(file.path)})` : file.name;
      link.append(a);
    }
  }

  // The overrides `oldfmt convert` has: --kind and --force, --ignore-checksum.
  function overrides(file, where) {
    const r = file.result;
    const box = document.createElement('div');
    box.className = 'override';
    if (r.outcome === 'skipped') {
      const label = document.createElement('label');
      label.textContent = 'Kind ';
      const choose = document.createElement('select');
      choose.append(new Option('choose…', ''), ...kinds.map((k) => new Option(`${k.name} (${k.tool})`, k.name)));
      choose.value = file.options.kind ?? '';
      label.append(choose);
      const convert = document.createElement('button');
      convert.type = 'button';
      convert.textContent = 'Convert as this kind';
      convert.onclick = () => {
        if (!choose.value) { choose.focus(); return; }
        file.options = { ...file.options, kind: choose.value, force: false };
        submit(file); update();
      };
      box.append(label, convert);
      if (r.status === 'kind_mismatch') {
        const force = document.createElement('button');
        force.type = 'button';
        force.textContent = `Convert as ${r.kind} anyway`;
        force.onclick = () => { file.options = { ...file.options, force: true }; submit(file); update(); };
        box.append(force);
      }
    }
    if (r.status === 'checksum_mismatch') {
      const ignore = document.createElement('button');
      ignore.type = 'button';
      ignore.textContent = 'Convert anyway, ignoring the checksum';
      ignore.onclick = () => { file.options = { ...file.options, ignoreChecksum: true }; submit(file); update(); };
      box.append(ignore);
    }
    if (box.childElementCount) where.append(box);
  }

  // ---- progress, summary, zip --------------------------------------------------
  function update() {
    const finished = files.filter((f) => f.result);
    progress.max = Math.max(files.length, 1);
    progress.value = finished.length;
    progress.hidden = files.length < 2 || finished.length === files.length;
    if (zipUrl) { URL.revokeObjectURL(zipUrl); zipUrl = null; }
    if (files.length === 0 || finished.length < files.length) {
      summary.textContent = files.length ? `converting: ${finished.length} of ${files.length} done` : '';
      zipButton.disabled = true;
      return;
    }
    const n = { converted: 0, copied: 0, skipped: 0, failed: 0 };
    for (const f of files) ++n[outcome(f.result)];
    summary.textContent = `${n.converted} converted, ${n.copied} copied, ${n.skipped} skipped, ${n.failed} failed`;
    zipButton.disabled = n.converted + n.copied === 0;
    for (const f of files) if (f.url) render(f);  // names shared by two outputs show their folders
  }

  zipButton.onclick = () => {
    const entries = {};
    for (const f of files) if (f.result && f.result.output) entries[f.path] = [f.result.output, { level: 0 }];
    const zip = fflate.zipSync(entries);
    if (zipUrl) URL.revokeObjectURL(zipUrl);
    zipUrl = URL.createObjectURL(new Blob([zip], { type: 'application/zip' }));
    const a = document.createElement('a');
    a.href = zipUrl;
    a.download = `oldfmt-${release.value}.zip`;
    document.body.append(a);
    a.click();
    a.remove();
  };

  // ---- choosing files ----------------------------------------------------------
  // Every file is read before any is sent, so that the summary waits for all.
  async function add(list) {
    const added = [];
    list.sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
    for (const { file, path } of list) {
      added.push({ id: nextId++, path, name: file.name, size: file.size, bytes: await file.arrayBuffer(),
        options: {}, result: null, url: null, row: null, waiting: 0 });
    }
    files.push(...added);
    for (const file of added) submit(file);
    update();
  }
  function clear() {
    for (const f of files) if (f.url) URL.revokeObjectURL(f.url);
    files = [];
    tbody.replaceChildren();
  }
  const chosen = (input) => async () => {
    clear();
    await add(Array.from(input.files, (file) => ({ file, path: file.webkitRelativePath || file.name })));
    input.value = '';
  };
  $('files').onchange = chosen($('files'));
  $('folder').onchange = chosen($('folder'));
  release.onchange = convertAll;

  async function entries(entry, prefix, out) {
    if (entry.isFile) {
      out.push({ file: await new Promise((ok, fail) => entry.file(ok, fail)), path: prefix + entry.name });
    } else if (entry.isDirectory) {
      const reader = entry.createReader();
      for (;;) {
        const batch = await new Promise((ok, fail) => reader.readEntries(ok, fail));
        if (batch.length === 0) break;
        for (const child of batch) await entries(child, `${prefix}${entry.name}/`, out);
      }
    }
  }
  document.addEventListener('dragover', (e) => { e.preventDefault(); document.body.classList.add('over'); });
  document.addEventListener('dragleave', () => document.body.classList.remove('over'));
  document.addEventListener('drop', async (e) => {
    e.preventDefault();
    document.body.classList.remove('over');
    // Folders come as entries; a file without one (dragged from another page)
    // is taken as it is.
    const items = Array.from(e.dataTransfer.items).filter((item) => item.kind === 'file')
      .map((item) => ({ entry: item.webkitGetAsEntry(), file: item.getAsFile() }));
    const list = [];
    for (const { entry, file } of items) {
      if (entry) await entries(entry, '', list);
      else if (file) list.push({ file, path: file.name });
    }
    clear();
    await add(list);
  });
})();
