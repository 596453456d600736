// The page: files chosen or dropped (a .zip is opened) are converted by a pool
// of workers, one per core, each with its own instance of the module. A file
// is read by a worker when that worker is ready for it, its bytes are dropped
// once converted, and its output is kept as a Blob. Rows are made and updated
// in batches, at most once a frame. A classic script, so that the page works
// when opened from disk too.
/* global OLDFMT_WASM_BASE64, OLDFMT_WORKER_SOURCE, OLDFMT_ZIP_WORKER_SOURCE, OLDFMT_LARGEST_FILE,
   oldfmtListZip, oldfmtCount, oldfmtTooLarge */
'use strict';
(() => {
  const $ = (id) => document.getElementById(id);
  const release = $('release'), rowsBox = $('rows'), summary = $('summary'), zipButton = $('zip');
  const progress = $('progress'), progressLine = $('progress-line'), cancelButton = $('cancel');
  const unchanged = $('unchanged'), checksumsButton = $('checksums'), workersLine = $('workers');
  const lossless = $('lossless');
  const pager = $('pager'), pageLine = $('page-line'), pageBefore = $('page-before'), pageAfter = $('page-after');
  const count = oldfmtCount;
  const megabytes = (n) => `${(n / 1e6).toFixed(1)} MB`;
  const reason = (error) => (error && (error.message || error.name)) || String(error);

  // ---- the files -------------------------------------------------------------
  // A record per row: {id, path, note, zipPath, renamed, size, source, options,
  // seq, state (queued, sent, done, cancelled, gone), result, blob, url, row,
  // cells, tries, sendable, copyable}. A record's seq changes whenever it is
  // sent again, so that an answer to an earlier sending is recognised and dropped.
  let records = [];
  let nextId = 0;
  let nextSeq = 0;
  let run = 0;          // the current choice; a listing from an earlier one stops
  let listing = 0;      // choices still being listed
  // The table shows one page of rows: records[pageStart, rowsMade) have rows.
  // Thousands of rows at once cost a layout of all of them on every frame.
  const pageRows = 1000;
  let pageStart = 0;
  let rowsMade = 0;
  let queue = [];       // records to send, in order
  let queueHead = 0;
  let urgent = [];      // records sent again at the user's request
  let counts, finished, finishedBytes, totalBytes, unsized, cancelled, checksumFailures, usedPaths;
  let lossy, refusedLossy;  // files converted that lose data; files skipped because they would
  function reset() {
    counts = { converted: 0, copied: 0, skipped: 0, failed: 0 };
    finished = 0; finishedBytes = 0; totalBytes = 0; unsized = 0; cancelled = 0; checksumFailures = 0;
    lossy = 0; refusedLossy = 0;
    usedPaths = new Set();
  }
  reset();

  // A result the page makes itself, for a file that reached no converter.
  const notConverted = (status, error) => ({
    status, action: 'none', outcome: 'failed', kind: null, tool: null, candidate_kinds: [], from_version: null,
    to_version: null, in_size: null, out_size: null, checksum_ignored: false, kind_mismatch_ignored: false, error,
  });

  // The path of an output in the .zip: its own, or with " (2)", " (3)", ...
  // before its extension when an earlier file has it.
  function uniquePath(path) {
    let unique = path;
    const slash = path.lastIndexOf('/') + 1;
    const dot = path.lastIndexOf('.');
    const [stem, ext] = dot > slash ? [path.slice(0, dot), path.slice(dot)] : [path, ''];
    for (let n = 2; usedPaths.has(unique); ++n) unique = `${stem} (${n})${ext}`;
    usedPaths.add(unique);
    return unique;
  }

  // A chosen file's size is learnt in the background or when it is sent (the
  // first look at a File's size costs the page a round trip to the disk).
  function addRecord({ path, note = '', size = null, source = null, failure = null, copyable = true }) {
    const rec = { id: nextId++, path, note, zipPath: null, renamed: false, size, source, options: {}, seq: ++nextSeq,
      state: 'queued', result: null, blob: null, url: null, row: null, cells: null, tries: 0,
      sendable: Boolean(source) && !failure, copyable: Boolean(source) && copyable };
    if (source) {
      rec.zipPath = uniquePath(path);
      rec.renamed = rec.zipPath !== path;
    }
    records.push(rec);
    totalBytes += size ?? 0;
    if (size === null && source) ++unsized;
    if (failure) settle(rec, notConverted('not_read', failure), null);
    else queue.push(rec);
    return rec;
  }

  function learnSize(rec, size) {
    if (rec.size !== null || size === undefined || size === null) return;
    rec.size = size;
    totalBytes += size;
    if (rec.result) finishedBytes += size;
    --unsized;
  }
  // Learns the sizes of the chosen files a few milliseconds at a time.
  function sizeSome(mine, at = 0) {
    if (run !== mine) return;
    const until = performance.now() + 8;
    for (; at < records.length && performance.now() < until; ++at) {
      const rec = records[at];
      if (rec.size === null && rec.source && rec.source.file) learnSize(rec, rec.source.file.size);
    }
    if (at < records.length) setTimeout(() => sizeSome(mine, at), 0);
    schedule();
  }

  // A converted file whose report (the library's) says it loses data.
  const losesData = (result) => result.outcome === 'converted' && Boolean(result.losses) && !result.losses.loses_nothing;

  function settle(rec, result, blob) {
    rec.state = 'done';
    rec.result = result;
    rec.blob = blob;
    ++counts[result.outcome];
    ++finished;
    finishedBytes += rec.size ?? 0;
    if (result.status === 'checksum_mismatch') ++checksumFailures;
    if (losesData(result)) ++lossy;
    if (result.status === 'lossy') ++refusedLossy;
    dirty.add(rec);
    schedule();
  }
  function unsettle(rec) {
    if (rec.state === 'cancelled') --cancelled;
    if (rec.result) {
      --counts[rec.result.outcome];
      --finished;
      finishedBytes -= rec.size ?? 0;
      if (rec.result.status === 'checksum_mismatch') --checksumFailures;
      if (losesData(rec.result)) --lossy;
      if (rec.result.status === 'lossy') --refusedLossy;
    }
    if (rec.url) URL.revokeObjectURL(rec.url);
    rec.result = null; rec.blob = null; rec.url = null;
  }

  // ---- the workers -------------------------------------------------------------
  // Jobs in flight on one worker, so that its reads wait on the disk while it
  // converts: up to this many, and up to this many bytes unless it has none.
  const perWorker = 32;
  const bytesPerWorker = 16 << 20;
  const workers = [];
  let kinds = [];
  let ready = false;
  const wasm = Uint8Array.from(atob(OLDFMT_WASM_BASE64), (c) => c.charCodeAt(0));
  const workerUrl = URL.createObjectURL(new Blob([OLDFMT_WORKER_SOURCE], { type: 'text/javascript' }));
  const poolSize = Math.max(1, Math.floor(navigator.hardwareConcurrency) || 1);

  function startWorker() {
    const w = { worker: null, ready: false, dead: false, jobs: new Map(), bytes: 0, asks: new Map() };
    workers.push(w);
    try {
      w.worker = new Worker(workerUrl);
    } catch (error) {
      lost(w, reason(error));
      return;
    }
    w.worker.onmessage = ({ data }) => message(w, data);
    w.worker.onerror = (event) => { event.preventDefault?.(); lost(w, event.message || 'unknown error'); };
    const bytes = wasm.slice();
    w.worker.postMessage({ type: 'init', wasm: bytes.buffer }, [bytes.buffer]);
  }

  // A worker that failed to start or stopped: said on the page; its files go
  // to another worker once, and fail when there is none or they fail again.
  let lastWhy = '';
  function lost(w, why) {
    if (w.dead) return;
    w.dead = true;
    lastWhy = why;
    w.worker?.terminate();
    const live = workers.filter((x) => !x.dead).length;
    workersLine.hidden = false;
    workersLine.textContent = live > 0
      ? `A converter ${w.ready ? 'stopped' : 'could not start'}: ${why}. Its files go to ` +
        `${live === 1 ? 'the other' : `the ${live} others`}.`
      : `No converter could start: ${why}. No file can be converted in this browser.`;
    for (const [seq, rec] of w.jobs) {
      if (rec.seq !== seq || rec.state !== 'sent') continue;
      if (++rec.tries < 2 && live > 0) {
        rec.state = 'queued';
        urgent.push(rec);
      } else {
        settle(rec, notConverted('not_converted', `the converter stopped: ${why}`), null);
      }
    }
    w.jobs.clear();
    w.bytes = 0;
    for (const answer of w.asks.values()) answer({ error: `the converter stopped: ${why}` });
    w.asks.clear();
    if (live === 0 && !ready) {
      release.replaceChildren(new Option('not available', ''));
    }
    dispatch();
  }

  function message(w, data) {
    if (data.type === 'ready') {
      w.ready = true;
      if (!ready) {
        ready = true;
        kinds = data.kinds;
        release.replaceChildren(...data.releases.map((r) => new Option(r, r)));
        release.value = data.releases.at(-1);
        release.disabled = false;
        $('about').textContent = `liboldfmt ${data.version} in WebAssembly; releases ${data.releases[0]} to ` +
          `${data.releases.at(-1)}; ${poolSize} converter${poolSize > 1 ? 's' : ''} at once.`;
      }
    } else if (data.type === 'failed') {
      lost(w, data.error);
      return;
    } else if (data.type === 'list') {
      const answer = w.asks.get(data.ask);
      w.asks.delete(data.ask);
      answer?.(data);
      return;
    } else {
      const rec = w.jobs.get(data.seq);
      w.jobs.delete(data.seq);
      if (rec) w.bytes -= rec.sentSize;
      if (rec && rec.seq === data.seq && rec.state === 'sent') {
        learnSize(rec, data.size);
        if (data.type === 'result') settle(rec, data.result, data.blob);
        else if (data.type === 'failure') {
          if (!data.readable) rec.copyable = false;
          settle(rec, notConverted(data.status, data.error), null);
        }
      }
    }
    dispatch();
  }

  function nextRecord() {
    while (urgent.length > 0) {
      const rec = urgent.shift();
      if (rec.state === 'queued') return rec;
    }
    while (queueHead < queue.length) {
      const rec = queue[queueHead++];
      if (rec.state === 'queued') return rec;
    }
    return null;
  }

  function dispatch() {
    const live = workers.filter((w) => !w.dead);
    if (live.length === 0) {
      for (let rec; (rec = nextRecord());) settle(rec, notConverted('not_converted', `no converter works: ${lastWhy}`), null);
      return;
    }
    const idle = live.filter((w) => w.ready);
    for (let sent = true; sent;) {
      sent = false;
      for (const w of idle) {
        if (w.dead || w.jobs.size >= perWorker) continue;
        const rec = nextRecord();
        if (!rec) return;
        if (w.jobs.size > 0 && w.bytes + (rec.size ?? 0) > bytesPerWorker) {
          urgent.unshift(rec);
          continue;
        }
        rec.state = 'sent';
        rec.worker = w;
        w.jobs.set(rec.seq, rec);
        if (rec.size === null && rec.source.file) learnSize(rec, rec.source.file.size);
        rec.sentSize = rec.size ?? 0;
        w.bytes += rec.sentSize;
        rec.sentOptions = { release: release.value, lossless: lossless.checked, ...rec.options };
        w.worker.postMessage({ type: 'convert', id: rec.id, seq: rec.seq, source: rec.source, options: rec.sentOptions });
        sent = true;
      }
    }
  }

  // Stops the work on these records: what is in flight is dropped by its worker
  // (or its answer ignored), what is queued is not sent.
  function stop(list, state) {
    const drops = new Map();
    for (const rec of list) {
      if (rec.state === 'sent' && rec.worker && !rec.worker.dead) {
        if (!drops.has(rec.worker)) drops.set(rec.worker, []);
        drops.get(rec.worker).push(rec.seq);
      }
      unsettle(rec);
      rec.seq = ++nextSeq;
      rec.state = state;
      if (state === 'cancelled') ++cancelled;
      dirty.add(rec);
    }
    for (const [w, seqs] of drops) w.worker.postMessage({ type: 'drop', seqs });
    schedule();
  }
  // Sends these records again: first, at the user's request on rows, or as
  // the whole queue (a new release sends every file).
  function sendAgain(list, first) {
    stop(list, 'queued');
    for (const rec of list) rec.tries = 0;
    if (first) urgent.push(...list);
    else {
      queue = list.slice();
      queueHead = 0;
      urgent = [];
    }
    dispatch();
    status();
  }

  for (let i = 0; i < poolSize; ++i) startWorker();

  // ---- rows, at most once a frame ------------------------------------------------
  const dirty = new Set();
  let frameAsked = false;
  function schedule() {
    if (frameAsked) return;
    frameAsked = true;
    requestAnimationFrame(frame);
    setTimeout(frame, 250);  // a hidden page gets no frames
  }
  function frame() {
    if (!frameAsked) return;
    frameAsked = false;
    const end = Math.min(records.length, pageStart + pageRows);
    if (rowsMade < end) {
      const made = document.createDocumentFragment();
      for (; rowsMade < end; ++rowsMade) made.append(makeRow(records[rowsMade]));
      rowsBox.append(made);
    }
    for (const rec of dirty) if (rec.row) render(rec);
    dirty.clear();
    status();
  }
  function showPage(start) {
    for (let i = pageStart; i < rowsMade; ++i) { records[i].row = null; records[i].cells = null; }
    rowsBox.replaceChildren();
    pageStart = start;
    rowsMade = start;
    schedule();
  }
  pageBefore.onclick = () => showPage(Math.max(0, pageStart - pageRows));
  pageAfter.onclick = () => showPage(Math.min(pageStart + pageRows, Math.max(0, records.length - 1)));

  const labels = ['File', 'Size', 'Kind', 'Version', 'Result', 'New size', 'Output'];
  const classes = ['path', 'num', '', '', 'result', 'num', 'output'];
  function makeRow(rec) {
    const row = document.createElement('div');
    row.setAttribute('role', 'row');
    row.dataset.id = rec.id;
    row.dataset.path = rec.path;
    rec.cells = labels.map((label, i) => {
      const cell = document.createElement('span');
      cell.setAttribute('role', 'cell');
      cell.dataset.label = label;
      if (classes[i]) cell.className = classes[i];
      row.append(cell);
      return cell;
    });
    rec.cells[0].textContent = rec.path;
    if (rec.note) {
      const note = document.createElement('span');
      note.className = 'note';
      note.textContent = ` ${rec.note}`;
      rec.cells[0].append(note);
    }
    rec.row = row;
    render(rec);
    return row;
  }

  const stateText = { queued: 'waiting', sent: 'converting…', cancelled: 'cancelled: not converted', gone: '' };
  function render(rec) {
    const r = rec.result;
    const [, size, kind, version, result, newSize, output] = rec.cells;
    rec.row.className = r ? r.outcome : rec.state;
    size.textContent = rec.size === null ? '' : `${count(rec.size)} bytes`;
    kind.textContent = r ? (r.kind ?? (r.candidate_kinds.length ? r.candidate_kinds.join(' or ') : 'unknown')) : '';
    if (r && r.status === 'not_read') kind.textContent = '';
    version.textContent = r && r.from_version !== null ? String(r.from_version) : '';
    newSize.textContent = r && r.out_size !== null ? `${count(r.out_size)} bytes` : '';
    output.replaceChildren();
    if (!r) {
      result.textContent = stateText[rec.state];
      return;
    }
    if (r.status === 'ok') {
      result.textContent = r.action === 'convert'
        ? `converted ${r.from_version} -> ${r.to_version} with ${r.tool}` : `copied at version ${r.from_version} (${r.tool})`;
      if (r.checksum_ignored) result.textContent += '; checksum mismatch ignored';
      if (r.kind_mismatch_ignored) result.textContent += `; converted as ${r.kind} anyway`;
      if (r.losses) result.append(lossReport(rec, r.losses));
    } else {
      result.textContent = `${r.outcome} (${r.status}): ${r.error}`;
      overrides(rec, result);
    }
    if (rec.blob) {
      const a = document.createElement('a');
      a.href = '#';
      a.download = rec.path.slice(rec.path.lastIndexOf('/') + 1);
      a.textContent = a.download;
      a.className = 'save';
      output.append(a);
    }
    if (rec.renamed && (rec.blob || unchanged.checked)) {
      const note = document.createElement('div');
      note.className = 'note';
      note.textContent = `in the .zip as ${rec.zipPath}: an earlier file has its path`;
      output.append(note);
    }
  }

  // A row's losses: the library's summary, which opens to its line per loss.
  // Rows keep only the summary: the list is asked of a worker when the row
  // is first opened (the file read again), as thousands of rows may have
  // hundreds of lines each.
  let nextAsk = 0;
  function askList(rec, answer) {
    const live = workers.filter((w) => w.ready && !w.dead);
    if (live.length === 0) {
      answer({ error: `no converter works: ${lastWhy}` });
      return;
    }
    const w = live.reduce((a, b) => (b.jobs.size + b.asks.size < a.jobs.size + a.asks.size ? b : a));
    const ask = ++nextAsk;
    w.asks.set(ask, answer);
    const { lossless: _, ...options } = rec.sentOptions;
    w.worker.postMessage({ type: 'list', ask, source: rec.source, options });
  }
  function lossReport(rec, report) {
    const box = document.createElement('div');
    box.className = 'losses';
    if (report.loses_nothing) {
      box.textContent = report.summary;
      box.classList.add('whole');
      return box;
    }
    const details = document.createElement('details');
    const summary = document.createElement('summary');
    summary.textContent = report.summary;
    details.append(summary);
    let asked = false;
    details.addEventListener('toggle', () => {
      if (!details.open || asked) return;
      asked = true;
      const wait = document.createElement('p');
      wait.textContent = 'Listing the losses…';
      details.append(wait);
      askList(rec, ({ lines, error }) => {
        wait.remove();
        if (error !== undefined) {
          const failed = document.createElement('p');
          failed.textContent = `The list could not be made: ${error}`;
          details.append(failed);
          asked = false;
          details.addEventListener('toggle', () => failed.remove(), { once: true });
          return;
        }
        const list = document.createElement('ul');
        for (const line of lines) {
          const item = document.createElement('li');
          item.textContent = line;
          list.append(item);
        }
        details.append(list);
      });
    });
    box.append(details);
    return box;
  }

  const button = (text, action) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = text;
    b.dataset.action = action;
    return b;
  };
  // The overrides `oldfmt convert` has (--kind and --force, --ignore-checksum),
  // on one row or on every skipped row read the same way.
  function overrides(rec, where) {
    const r = rec.result;
    const box = document.createElement('div');
    box.className = 'override';
    if (r.status === 'lossy') box.append(button('Convert anyway, losing this data', 'lossy'));
    else if (r.outcome === 'skipped') {
      const label = document.createElement('label');
      label.textContent = 'Kind ';
      const choose = document.createElement('select');
      choose.append(new Option('choose…', ''), ...kinds.map((k) => new Option(`${k.name} (${k.tool})`, k.name)));
      choose.value = rec.options.kind ?? '';
      label.append(choose);
      box.append(label, button('Convert as this kind', 'kind'));
      if (r.status === 'kind_mismatch') box.append(button(`Convert as ${r.kind} anyway`, 'force'));
      else if (r.container && r.from_version !== null)
        box.append(button(`Apply this kind to every skipped file read as ${r.container}, version ${r.from_version}`, 'kind-all'));
    }
    if (r.status === 'checksum_mismatch') box.append(button('Convert anyway, ignoring the checksum', 'checksum'));
    if (box.childElementCount) where.append(box);
  }

  rowsBox.addEventListener('click', (event) => {
    const row = event.target.closest('[role=row]');
    const rec = row && records[Number(row.dataset.id) - records[0]?.id];
    if (!rec || rec.row !== row) return;
    const link = event.target.closest('a.save');
    if (link) {
      // The object URL is made when the link is first used.
      if (!rec.url && rec.blob) rec.url = URL.createObjectURL(rec.blob);
      if (rec.url) link.href = rec.url;
      else event.preventDefault();
      return;
    }
    const action = event.target.closest('button')?.dataset.action;
    if (!action) return;
    const kind = row.querySelector('select')?.value;
    if ((action === 'kind' || action === 'kind-all') && !kind) {
      row.querySelector('select').focus();
      return;
    }
    let list = [rec];
    if (action === 'kind-all') {
      const { container, from_version: version } = rec.result;
      list = records.filter((x) => x.result && x.result.outcome === 'skipped' &&
        x.result.status !== 'kind_mismatch' && x.result.status !== 'lossy' &&
        x.result.container === container && x.result.from_version === version && !x.options.kind);
    }
    for (const x of list) {
      if (action === 'kind' || action === 'kind-all') x.options = { ...x.options, kind, force: false };
      else if (action === 'force') x.options = { ...x.options, force: true };
      else if (action === 'checksum') x.options = { ...x.options, ignoreChecksum: true };
      else if (action === 'lossy') x.options = { ...x.options, lossless: false };
    }
    sendAgain(list, true);
  });

  checksumsButton.onclick = () => {
    const list = records.filter((x) => x.result && x.result.status === 'checksum_mismatch');
    const n = list.length;
    if (n === 0) return;
    if (!window.confirm(`Convert the ${count(n)} file${n > 1 ? 's' : ''} whose checksum does not hold? Each is ` +
        'converted as if its stored checksum were right, as --ignore-checksum does.')) return;
    for (const x of list) x.options = { ...x.options, ignoreChecksum: true };
    sendAgain(list, true);
  };

  // ---- progress and summary ------------------------------------------------------
  const say = (element, text) => { if (element.textContent !== text) element.textContent = text; };
  function status() {
    const total = records.length;
    const running = listing > 0 || finished + cancelled < total;
    progress.hidden = !running;
    progress.max = Math.max(total, 1);
    progress.value = finished;
    say(progressLine, total ? `${count(finished)} of ${count(total)} files, ${megabytes(finishedBytes)} of ` +
      `${megabytes(totalBytes)}${unsized > 0 ? ' counted so far' : ''} done` : '');
    cancelButton.hidden = !running;
    pager.hidden = total <= pageRows;
    if (!pager.hidden) {
      say(pageLine, `Rows ${count(pageStart + 1)} to ${count(Math.min(total, pageStart + pageRows))} of ${count(total)}`);
      pageBefore.disabled = pageStart === 0;
      pageAfter.disabled = pageStart + pageRows >= total;
    }
    checksumsButton.hidden = running || checksumFailures === 0;
    if (!checksumsButton.hidden) say(checksumsButton, `Convert the ${count(checksumFailures)} files whose checksum does not hold…`);
    if (total === 0) {
      say(summary, '');
      zipButton.disabled = true;
      return;
    }
    if (running) {
      say(summary, listing > 0 ? 'reading the list of files…' : 'converting…');
      zipButton.disabled = true;
      return;
    }
    let kept = 0;
    if (unchanged.checked) for (const rec of records) if (!rec.blob && rec.result && rec.copyable) ++kept;
    const n = counts;
    const line = `${n.converted} converted, ${n.copied} copied, ${n.skipped} skipped, ${n.failed} failed`;
    say(summary, (cancelled ? `Cancelled with ${cancelled} files not converted: ${line}` : line) +
      (unchanged.checked ? `; ${kept} put in the .zip unchanged` : '') + `. ${lossLine()}.`);
    zipButton.disabled = n.converted + n.copied + kept === 0 || zipping;
  }
  // The files that lose data, converted or (with the lossless option) skipped.
  function lossLine() {
    const line = `${count(lossy)} converted file${lossy === 1 ? ' loses' : 's lose'} data`;
    if (refusedLossy === 0 && !lossless.checked) return line;
    return `${line}; ${count(refusedLossy)} skipped because converting ${refusedLossy === 1 ? 'it' : 'them'} would lose data`;
  }
  unchanged.onchange = () => {
    for (const rec of records) if (rec.renamed && rec.row) dirty.add(rec);
    schedule();
  };

  cancelButton.onclick = () => {
    stop(records.filter((rec) => rec.state === 'queued' || rec.state === 'sent'), 'cancelled');
    queue = []; queueHead = 0; urgent = [];
    ++run;  // a listing in progress stops
    listing = 0;
  };
  release.onchange = () => sendAgain(records.filter((rec) => rec.sendable), false);
  // Files converted with the lossless option, or without it: every file again.
  lossless.onchange = () => {
    for (const rec of records) delete rec.options.lossless;
    sendAgain(records.filter((rec) => rec.sendable), false);
  };

  // ---- the .zip, written by a worker -------------------------------------------------
  let zipWorker = null;
  let zipping = false;
  let zipUrl = null;
  const zipNote = $('zip-note');
  zipButton.onclick = () => {
    const entries = [];
    for (const rec of records) {
      if (rec.blob) entries.push({ path: rec.zipPath, blob: rec.blob });
      else if (unchanged.checked && rec.result && rec.copyable) entries.push({ path: rec.zipPath, source: rec.source });
    }
    if (!zipWorker) {
      zipWorker = new Worker(URL.createObjectURL(new Blob([OLDFMT_ZIP_WORKER_SOURCE], { type: 'text/javascript' })));
      zipWorker.onerror = (event) => { event.preventDefault?.(); zipDone(`The .zip could not be made: ${event.message}`); zipWorker = null; };
      zipWorker.onmessage = ({ data }) => {
        if (data.type === 'error') { zipDone(`The .zip could not be made: ${data.error}`); return; }
        if (zipUrl) URL.revokeObjectURL(zipUrl);
        zipUrl = URL.createObjectURL(data.blob);
        // Saved at once where the browser allows it; the link stays for saving
        // it again (a browser may ask before a second download without a click).
        const a = document.createElement('a');
        a.href = zipUrl;
        a.download = `oldfmt-${release.value}.zip`;
        a.textContent = a.download;
        zipDone('The .zip is made: ', a,
          data.leftOut.length ? `. Left out, no longer readable: ${data.leftOut.join('; ')}` : '');
        a.click();
      };
    }
    zipping = true;
    zipButton.disabled = true;
    zipNote.textContent = `making the .zip of ${count(entries.length)} files…`;
    zipWorker.postMessage({ entries });
  };
  function zipDone(...note) {
    zipping = false;
    zipNote.replaceChildren(...note);
    status();
  }

  // ---- choosing files --------------------------------------------------------------
  function clear() {
    for (const w of workers) {
      if (w.dead || w.jobs.size === 0) continue;
      w.worker.postMessage({ type: 'drop', seqs: [...w.jobs.keys()] });
      for (const rec of w.jobs.values()) rec.state = 'gone';
    }
    for (const rec of records) if (rec.url) URL.revokeObjectURL(rec.url);
    records = []; queue = []; queueHead = 0; urgent = []; rowsMade = 0; pageStart = 0;
    dirty.clear();
    reset();
    rowsBox.replaceChildren();
    zipNote.textContent = '';
  }

  // items: [{path, file, top} or {path, error}], where top marks a file chosen
  // or dropped as itself, not within a folder: a .zip among those is opened.
  async function choose(items) {
    clear();
    const mine = ++run;
    ++listing;
    items.sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
    const zips = [];
    for (const item of items) {
      if (item.error) addRecord({ path: item.path, failure: `cannot be read: ${item.error}` });
      else if (item.top && /\.zip$/i.test(item.path)) zips.push(item);
      else addRecord({ path: item.path, source: { file: item.file } });
    }
    schedule();
    dispatch();
    setTimeout(() => sizeSome(mine), 0);
    for (const { path, file } of zips) {
      let entries;
      try {
        entries = await oldfmtListZip(file);
      } catch (error) {
        entries = reason(error);
      }
      if (run !== mine) return;
      if (typeof entries === 'string') {
        addRecord({ path, source: { file }, failure: `the .zip cannot be opened: ${entries}` });
        continue;
      }
      for (const entry of entries) {
        const common = { path: entry.name, note: `(in ${path})`, size: entry.size };
        if (entry.problem) addRecord({ ...common, failure: entry.problem });
        else if (entry.size > OLDFMT_LARGEST_FILE) addRecord({ ...common, failure: oldfmtTooLarge(entry.size), copyable: false });
        else addRecord({ ...common, source: { zip: file, entry } });
      }
      schedule();
      dispatch();
    }
    --listing;
    schedule();
  }
  const chosen = (input, top) => () => {
    const items = Array.from(input.files, (file) => ({ file, path: file.webkitRelativePath || file.name, top }));
    input.value = '';
    choose(items);
  };
  $('files').onchange = chosen($('files'), true);
  $('folder').onchange = chosen($('folder'), false);

  // A dropped folder is walked; an entry that cannot be read becomes a row.
  async function walk(entry, prefix, out, top) {
    const path = prefix + entry.name;
    if (entry.isFile) {
      try {
        out.push({ file: await new Promise((ok, fail) => entry.file(ok, fail)), path, top });
      } catch (error) {
        out.push({ path, error: reason(error) });
      }
    } else if (entry.isDirectory) {
      const reader = entry.createReader();
      for (;;) {
        let batch;
        try {
          batch = await new Promise((ok, fail) => reader.readEntries(ok, fail));
        } catch (error) {
          out.push({ path: `${path}/`, error: reason(error) });
          break;
        }
        if (batch.length === 0) break;
        for (const child of batch) await walk(child, `${path}/`, out, false);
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
      if (entry) await walk(entry, '', list, true);
      else if (file) list.push({ file, path: file.name, top: true });
    }
    choose(list);
  });
})();
