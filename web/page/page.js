// The page: files chosen or dropped (a .zip is opened) are converted by a pool
// of workers (pool.js); each gets a record (records.js) and a row in the table
// (table.js), drawn at most once a frame; the outputs go into one .zip
// (zip.js), or into a folder (folder.js). This file joins them and draws the progress line and the
// summary, whose counts lead to the rows they count. Classic scripts, so that
// the page works when opened from disk too.
/* global OLDFMT_WASM_BASE64, OLDFMT_WORKER_SOURCE, oldfmtCount, oldfmtRecords, oldfmtPool, oldfmtTable,
   oldfmtZip, oldfmtChooser, oldfmtFolders */
'use strict';
(() => {
  const $ = (id) => document.getElementById(id);
  const release = $('release'), summary = $('summary'), zipButton = $('zip');
  const progress = $('progress'), progressLine = $('progress-line'), cancelButton = $('cancel');
  const unchanged = $('unchanged'), checksumsButton = $('checksums'), workersLine = $('workers');
  const lossless = $('lossless');
  const count = oldfmtCount;
  const megabytes = (n) => `${(n / 1e6).toFixed(1)} MB`;

  const store = oldfmtRecords();
  let listing = 0;      // choices still being listed
  let running = false;  // as the counts last said
  let largest = null;   // the largest data file's size, once a converter tells it

  // ---- drawing, at most once a frame ---------------------------------------------
  let frameAsked = false;
  let drawn = -Infinity;
  // While files convert, the page is drawn a few times a second, not every
  // frame: each drawing lays out the rows and the progress again, on the
  // thread that hands the files to the converters.
  const whileRunning = 200;
  function schedule() {
    if (frameAsked) return;
    frameAsked = true;
    const wait = running && pool.busy() ? drawn + whileRunning - performance.now() : 0;
    if (wait > 0) {
      setTimeout(frame, wait);
    } else {
      requestAnimationFrame(frame);
      setTimeout(frame, 250);  // a hidden page gets no frames
    }
  }
  // The rows are drawn at each drawing; the counts, which go over every
  // record, at most every quarter of a second while files convert, and at
  // once when the user acts or the run ends.
  let counted = 0;
  function frame() {
    if (!frameAsked) return;
    frameAsked = false;
    table.draw();
    const now = performance.now();
    drawn = now;
    if (!running || !pool.busy() || now - counted >= 250) {
      counted = now;
      status();
    } else {
      schedule();
    }
  }
  // After a user's action: the summary no longer tells the finished run.
  function drawNow() {
    frameAsked = true;
    running = false;
    frame();
  }
  const changed = (rec) => {
    table.changed(rec);
    schedule();
  };

  // ---- the parts -------------------------------------------------------------------
  // Sends records again with their options changed, first.
  function act(list, change) {
    for (const rec of list) rec.options = change(rec.options);
    pool.sendAgain(list, true);
    drawNow();
  }
  const table = oldfmtTable({
    store, act, askList: (rec, answer) => pool.askList(rec, answer), unchanged: () => unchanged.checked, schedule,
  });

  const pool = oldfmtPool({
    wasmBase64: OLDFMT_WASM_BASE64, source: OLDFMT_WORKER_SOURCE, store, changed,
    options: (rec) => ({ release: release.value, lossless: lossless.checked, ...rec.options, write: folders.writeFor(rec) }),
    onReady(data) {
      largest = data.maxFileSize;
      table.setKinds(data.kinds);
      release.replaceChildren(...data.releases.map((r) => new Option(r, r)));
      release.value = data.releases.at(-1);
      release.disabled = false;
      $('about').textContent = `liboldfmt ${data.version} in WebAssembly; releases ${data.releases[0]} to ` +
        `${data.releases.at(-1)}; ${pool.size} converter${pool.size > 1 ? 's' : ''} at once.`;
    },
    onLost(text) {
      workersLine.hidden = false;
      workersLine.textContent = text;
    },
  });
  pool.ready.then((data) => { if (!data) release.replaceChildren(new Option('not available', '')); });

  const zip = oldfmtZip({
    store, changed, unchanged: () => unchanged.checked, largest: () => largest,
    name: () => `oldfmt-${release.value}.zip`, done: schedule, folder: (id) => folders.handle(id),
  });
  zipButton.onclick = () => {
    zip.make();
    drawNow();
  };

  // A new choice, from any input: the last one is forgotten.
  function begin() {
    chooser.cancel();
    folders.clear();
    pool.clear();
    store.clear();
    table.clear();
    table.setFilter('all');
    zip.clear();
    listing = 0;
    drawNow();  // the last choice's summary goes at once
  }
  function added(list) {
    for (const rec of list) table.changed(rec);
    pool.add(list);
    schedule();
  }
  const chooser = oldfmtChooser({
    store,
    start() {
      begin();
    },
    added,
    largest: pool.ready.then((data) => (data ? data.maxFileSize : null)),
    // The library's spelling of a .zip's names, from a converter.
    names: (list) => new Promise((ok) => { pool.ask({ type: 'names', names: list }, (reply) => ok(reply.names ?? null)); }),
    listing(n) { listing += n; },
    schedule,
  });
  chooser.start();
  const folders = oldfmtFolders({
    store, pool, start: begin, added, listing(n) { listing += n; }, schedule,
    resend() {
      pool.sendAgain(store.list.filter((rec) => rec.sendable), false);
      drawNow();
    },
  });

  // ---- progress and summary ------------------------------------------------------
  const say = (element, text) => { if (element.textContent !== text) element.textContent = text; };
  // The summary's words, with each count of rows worth a look as a button
  // that shows those rows: [text or [text, filter]].
  let said = '';
  function sayParts(parts) {
    const key = JSON.stringify(parts);
    if (key === said) return;
    said = key;
    summary.replaceChildren(...parts.map((part) => {
      if (typeof part === 'string') return part;
      const [text, filter] = part;
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'count';
      b.dataset.filter = filter;
      b.textContent = text;
      b.title = 'Show only these rows';
      return b;
    }));
  }
  summary.addEventListener('click', (event) => {
    const filter = event.target.closest('button')?.dataset.filter;
    if (!filter) return;
    table.setFilter(filter);
    schedule();
    $('filter').focus();
  });

  function status() {
    const t = store.tally(unchanged.checked);
    running = listing > 0 || t.finished + t.cancelled < t.total;
    progress.hidden = !running;
    progress.max = Math.max(t.total, 1);
    progress.value = t.finished;
    say(progressLine, t.total ? `${count(t.finished)} of ${count(t.total)} files, ${megabytes(t.finishedBytes)} of ` +
      `${megabytes(t.totalBytes)}${t.unsized > 0 ? ' counted so far' : ''} done` : '');
    cancelButton.hidden = !running;
    checksumsButton.hidden = running || t.checksums === 0;
    if (!checksumsButton.hidden) say(checksumsButton, `Convert the ${count(t.checksums)} files whose checksum does not hold…`);
    if (t.total === 0) {
      sayParts([]);
      zipButton.disabled = true;
      return;
    }
    if (running) {
      sayParts([listing > 0 ? 'reading the list of files…' : 'converting…']);
      zipButton.disabled = true;
      return;
    }
    // A count that leads to its rows, where there are any.
    const lead = (n, text, filter) => (n > 0 ? [`${n} ${text}`, filter] : `${n} ${text}`);
    const parts = [];
    if (t.cancelled) parts.push(`Cancelled with ${t.cancelled} files not converted: `);
    parts.push(`${t.converted} converted, ${t.copied} copied, `, lead(t.skipped, 'skipped', 'skipped'), ', ',
      lead(t.failed, 'failed', 'failed'));
    if (unchanged.checked) parts.push(`; ${t.kept} put in the .zip unchanged`);
    if (t.leftOut) parts.push('; ', [`${t.leftOut} left out of the .zip`, 'failed'], ': no longer readable');
    parts.push('. ', lead(t.losing, `converted file${t.losing === 1 ? ' loses' : 's lose'} data`, 'losing'));
    if (t.refusedLossy > 0 || lossless.checked) {
      parts.push(`; ${count(t.refusedLossy)} skipped because converting ${t.refusedLossy === 1 ? 'it' : 'them'} ` +
        'would lose data');
    }
    parts.push('.');
    sayParts(parts);
    zipButton.disabled = t.converted + t.copied + t.kept === 0 || zip.making || folders.writing;
  }

  checksumsButton.onclick = () => {
    const list = store.list.filter((x) => x.result && x.result.overrides.ignore_checksum);
    const n = list.length;
    if (n === 0) return;
    if (!window.confirm(`Convert the ${count(n)} file${n > 1 ? 's' : ''} whose checksum does not hold? Each is ` +
        'converted as if its stored checksum were right, as --ignore-checksum does.')) return;
    act(list, (o) => ({ ...o, ignoreChecksum: true }));
  };
  unchanged.onchange = () => {
    table.redrawAll();
    schedule();
  };
  cancelButton.onclick = () => {
    pool.cancel(store.list.filter((rec) => rec.state === 'queued' || rec.state === 'sent'));
    chooser.cancel();  // a listing in progress stops
    folders.cancel();
    listing = 0;
    drawNow();
  };
  release.onchange = () => {
    pool.sendAgain(store.list.filter((rec) => rec.sendable), false);
    drawNow();
  };
  // Files converted with the lossless option, or without it: every file again.
  lossless.onchange = () => {
    for (const rec of store.list) delete rec.options.lossless;
    pool.sendAgain(store.list.filter((rec) => rec.sendable), false);
    drawNow();
  };
})();
