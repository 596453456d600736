// The pool of conversion workers, one per core, each with its own instance of
// the module. A file is read by a worker when that worker is ready for it, its
// bytes are dropped once converted, and its output's memory is handed to the
// page (transferred, not copied).
/* exported oldfmtPool */
/* global oldfmtNotConverted */
'use strict';

// store: the records (records.js); changed(rec): a record's row and the
// counts need drawing again; options(rec): what a record is sent with;
// onReady(data): the first worker is ready (releases, kinds, version,
// maxFileSize); onLost(text): a worker could not start or stopped.
function oldfmtPool({ wasmBase64, source, store, changed, options, onReady, onLost }) {
  // Jobs in flight on one worker, so that its reads wait on the disk while it
  // converts: up to this many, and up to this many bytes unless it has none.
  const perWorker = 32;
  const bytesPerWorker = 16 << 20;
  const workers = [];
  const wasm = Uint8Array.from(atob(wasmBase64), (c) => c.charCodeAt(0));
  const workerUrl = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
  const size = Math.max(1, Math.floor(navigator.hardwareConcurrency) || 1);
  let queue = [];       // records to send, in order
  let queueHead = 0;
  let urgent = [];      // records sent again at the user's request
  let lastWhy = '';
  let started = false;
  let nextAsk = 0;
  // What the first ready worker tells, or null when none could start.
  let settleReady;
  const ready = new Promise((ok) => { settleReady = ok; });

  const reason = (error) => (error && (error.message || error.name)) || String(error);
  const live = () => workers.filter((w) => !w.dead);

  function fail(rec, status, error) {
    store.settle(rec, oldfmtNotConverted(status, error), null);
    changed(rec);
  }

  function start() {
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
  function lost(w, why) {
    if (w.dead) return;
    w.dead = true;
    lastWhy = why;
    w.worker?.terminate();
    const others = live().length;
    onLost(others > 0
      ? `A converter ${w.ready ? 'stopped' : 'could not start'}: ${why}. Its files go to ` +
        `${others === 1 ? 'the other' : `the ${others} others`}.`
      : `No converter could start: ${why}. No file can be converted in this browser.`);
    for (const [seq, rec] of w.jobs) {
      if (rec.seq !== seq || rec.state !== 'sent') continue;
      if (++rec.tries < 2 && others > 0) {
        rec.state = 'queued';
        urgent.push(rec);
      } else {
        fail(rec, 'not_converted', `the converter stopped: ${why}`);
      }
    }
    w.jobs.clear();
    w.bytes = 0;
    for (const answer of w.asks.values()) answer({ error: `the converter stopped: ${why}` });
    w.asks.clear();
    if (others === 0 && !started) settleReady(null);
    dispatch();
  }

  function message(w, data) {
    if (data.type === 'ready') {
      w.ready = true;
      if (!started) {
        started = true;
        settleReady(data);
        onReady(data);
      }
    } else if (data.type === 'failed') {
      lost(w, data.error);
      return;
    } else if (data.type === 'list') {
      const answer = w.asks.get(data.ask);
      w.asks.delete(data.ask);
      answer?.(data);
      return;
    } else if (data.type === 'answers') {
      for (const a of data.answers) settle(w, a);
    }
    dispatch();
  }
  // A job's answer: a result, a failure, or a job dropped at the page's request.
  function settle(w, data) {
    const rec = w.jobs.get(data.seq);
    w.jobs.delete(data.seq);
    if (rec) w.bytes -= rec.sentSize;
    if (!rec || rec.seq !== data.seq || rec.state !== 'sent') return;
    store.learnSize(rec, data.size);
    if (data.type === 'result') {
      store.settle(rec, data.result, data.output);
      changed(rec);
    } else if (data.type === 'failure') {
      if (!data.readable) rec.copyable = false;
      fail(rec, data.status, data.error);
    }
  }

  function next() {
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
    const alive = live();
    if (alive.length === 0) {
      for (let rec; (rec = next());) fail(rec, 'not_converted', `no converter works: ${lastWhy}`);
      return;
    }
    const idle = alive.filter((w) => w.ready);
    for (let sent = true; sent;) {
      sent = false;
      for (const w of idle) {
        if (w.dead || w.jobs.size >= perWorker) continue;
        const rec = next();
        if (!rec) return;
        if (w.jobs.size > 0 && w.bytes + (rec.size ?? 0) > bytesPerWorker) {
          urgent.unshift(rec);
          continue;
        }
        rec.state = 'sent';
        rec.worker = w;
        w.jobs.set(rec.seq, rec);
        // (Handing a File to a worker looks at its size, which waits for
        // the disk the first time: no more costly here.)
        if (rec.size === null && rec.source.file) store.learnSize(rec, rec.source.file.size);
        rec.sentSize = rec.size ?? 0;
        w.bytes += rec.sentSize;
        rec.sentOptions = options(rec);
        w.worker.postMessage({ type: 'convert', id: rec.id, seq: rec.seq, source: rec.source, options: rec.sentOptions });
        changed(rec);
        sent = true;
      }
    }
  }

  // Stops the work on these records: what is in flight is dropped by its
  // worker (or its answer ignored), what is queued is not sent.
  function stop(list, state) {
    const drops = new Map();
    for (const rec of list) {
      if (rec.state === 'sent' && rec.worker && !rec.worker.dead) {
        if (!drops.has(rec.worker)) drops.set(rec.worker, []);
        drops.get(rec.worker).push(rec.seq);
      }
      store.reset(rec, state);
      changed(rec);
    }
    for (const [w, seqs] of drops) w.worker.postMessage({ type: 'drop', seqs });
  }

  for (let i = 0; i < size; ++i) start();

  return {
    size,
    ready,
    // New records, in order, after those queued.
    add(list) {
      queue.push(...list);
      dispatch();
    },
    // Sends these records again: first, at the user's request on rows, or as
    // the whole queue (a new release sends every file).
    sendAgain(list, first) {
      stop(list, 'queued');
      for (const rec of list) rec.tries = 0;
      if (first) urgent.push(...list);
      else {
        queue = list.slice();
        queueHead = 0;
        urgent = [];
      }
      dispatch();
    },
    // Whether a file is in flight or waits to be sent.
    busy: () => queueHead < queue.length || urgent.length > 0 || workers.some((w) => !w.dead && w.jobs.size > 0),
    cancel(list) {
      stop(list, 'cancelled');
      queue = []; queueHead = 0; urgent = [];
    },
    // Forgets every record: what is in flight is dropped.
    clear() {
      for (const w of workers) {
        if (w.dead || w.jobs.size === 0) continue;
        w.worker.postMessage({ type: 'drop', seqs: [...w.jobs.keys()] });
        for (const rec of w.jobs.values()) rec.state = 'gone';
      }
      queue = []; queueHead = 0; urgent = [];
    },
    // The list of a row's losses, asked of the least busy worker (the file is
    // read again there): answer({lines} or {error}).
    askList(rec, answer) {
      const alive = workers.filter((w) => w.ready && !w.dead);
      if (alive.length === 0) {
        answer({ error: `no converter works: ${lastWhy}` });
        return;
      }
      const w = alive.reduce((a, b) => (b.jobs.size + b.asks.size < a.jobs.size + a.asks.size ? b : a));
      const ask = ++nextAsk;
      w.asks.set(ask, answer);
      const { lossless: _, ...sent } = rec.sentOptions;
      w.worker.postMessage({ type: 'list', ask, source: rec.source, options: sent });
    },
  };
}
