// The pool of conversion workers, one per core, each with its own instance of
// the module. A chosen file is read here when a worker has room for it, and
// its bytes are handed to that worker, a few milliseconds' worth in one
// message whose one buffer is transferred; so is an entry of a chosen .zip, whose
// stored data are read here in the archive's order and inflated by the
// worker. A file of a chosen folder is read by its worker, through the
// folder's handle. The bytes are dropped once converted, and the output's
// memory is handed back to the page.
//
// A chosen File's size is never looked at here, nor is a File handed to a
// worker: either costs a wait on the browser's own process per file, the
// first time, on this thread. Reading its bytes does not. So a file's size
// is learnt from the bytes read, with its worker's answer.
/* exported oldfmtPool */
/* global oldfmtCollector, oldfmtNotConverted, oldfmtReadStored, oldfmtReadUpTo, oldfmtTooLarge */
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
  // Files whose outputs are written into a folder go to the first few ready
  // workers only: each output is several waits on the browser's process,
  // which is what those jobs wait on, and more workers made them no faster
  // while each held more of that process's memory for its handles.
  const writers = 4;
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
  let largest = Infinity;  // the largest data file, as the first ready worker tells
  // Each file's bytes, read here, are dropped once copied into its worker's buffer.
  const leftBehind = oldfmtCollector();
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
    // jobs: seq -> record, read here or sent; sizes: seq -> the bytes sent
    // with it; out: the jobs read, to be sent together; batch: the buffer
    // their bytes are in (filled: how many); spare: buffers handed back.
    const w = { worker: null, ready: false, dead: false, jobs: new Map(), sizes: new Map(), bytes: 0, asks: new Map(),
      out: [], flushing: null, spare: [], batch: null, filled: 0 };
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
    clearTimeout(w.flushing);
    w.out = []; w.flushing = null; w.spare = []; w.batch = null; w.filled = 0;
    for (const [seq, rec] of w.jobs) {
      if (rec.seq !== seq || rec.state !== 'sent') continue;
      rec.reading = null;
      if (++rec.tries < 2 && others > 0) {
        rec.state = 'queued';
        urgent.push(rec);
      } else {
        fail(rec, 'not_converted', `the converter stopped: ${why}`);
      }
    }
    w.jobs.clear();
    w.sizes.clear();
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
        largest = data.maxFileSize;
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
    } else if (data.type === 'reply') {
      // An ask of folder.js or choose.js: one reply, or a walk's several.
      const answer = w.asks.get(data.ask);
      if (data.last) w.asks.delete(data.ask);
      answer?.(data);
      return;
    } else if (data.type === 'answers') {
      for (const a of data.answers) settle(w, a);
      for (const batch of data.spares) spare(w, batch);
    }
    dispatch();
  }
  // A job's answer: a result, a failure, or a job dropped at the page's request.
  function settle(w, data) {
    const rec = w.jobs.get(data.seq);
    w.jobs.delete(data.seq);
    w.bytes -= w.sizes.get(data.seq) ?? 0;
    w.sizes.delete(data.seq);
    // An output written into a folder before the page stopped its job is
    // there all the same: its row says so.
    if (rec && data.written && rec.state === 'cancelled' && !rec.result) rec.state = 'sent';
    else if (!rec || rec.seq !== data.seq || rec.state !== 'sent') return;
    store.learnSize(rec, data.size);
    rec.written = data.written ?? null;
    if (data.type === 'result') {
      store.settle(rec, data.result, data.output, data.same);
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
      for (const [i, w] of idle.entries()) {
        if (w.dead || w.jobs.size >= perWorker) continue;
        const rec = next();
        if (!rec) return;
        // The bytes of the files read and not yet answered; a file being
        // read counts once read (its size is not known before).
        if (w.jobs.size > 0 && w.bytes + (rec.size ?? 0) > bytesPerWorker) {
          urgent.unshift(rec);
          continue;
        }
        const sentOptions = options(rec);
        if (sentOptions.write && i >= writers) {
          urgent.unshift(rec);
          continue;
        }
        rec.state = 'sent';
        rec.worker = w;
        w.jobs.set(rec.seq, rec);
        rec.sentOptions = sentOptions;
        if (rec.source.folder !== undefined) {
          // A file of a chosen folder: its worker reads it through the folder's handle.
          w.sizes.set(rec.seq, rec.size ?? 0);
          w.bytes += rec.size ?? 0;
          post(w, { id: rec.id, seq: rec.seq, source: rec.source, options: rec.sentOptions });
        } else {
          read(w, rec);
        }
        changed(rec);
        sent = true;
      }
    }
  }

  // Jobs go to a worker a few milliseconds' worth at a time, in one message,
  // their bytes copied into one buffer that the worker hands back once it has
  // converted them, to be filled again. Each file's own buffer, handed over,
  // would wait in the worker for a collection, which a worker whose own heap
  // stays small seldom has: thousands of them piled up there.
  const spareLargest = 1 << 20;
  function post(w, job) {
    const field = job.bytes ? 'bytes' : job.stored ? 'stored' : null;
    if (field) {
      const bytes = job[field];
      const at = w.filled;
      const need = at + bytes.length;
      if (!w.batch || w.batch.byteLength < need) {
        let into = w.spare.pop();
        if (!into || into.byteLength < need) into = new ArrayBuffer(Math.max(64 << 10, 2 * need));
        if (w.batch && at > 0) new Uint8Array(into).set(new Uint8Array(w.batch, 0, at));
        w.batch = into;
      }
      new Uint8Array(w.batch, at, bytes.length).set(bytes);
      w.filled += bytes.length;
      job[field] = { at, length: bytes.length };
    }
    w.out.push(job);
    w.flushing ??= setTimeout(() => {
      const jobs = w.out, batch = w.batch ?? new ArrayBuffer(0);
      w.out = []; w.flushing = null; w.batch = null; w.filled = 0;
      if (!w.dead) w.worker.postMessage({ type: 'jobs', jobs, batch }, [batch]);
    }, 2);
  }
  // A buffer of jobs handed back: kept for the next, unless large.
  function spare(w, batch) {
    if (!w.dead && batch.byteLength > 0 && batch.byteLength <= spareLargest && w.spare.length < 2) w.spare.push(batch);
  }

  // Reads a chosen file, or the stored data of an entry of a chosen .zip,
  // here, then hands the bytes to its worker, unless the record was stopped
  // or sent elsewhere meanwhile (rec.reading changed). An entry's reading's
  // failure goes with it, as its worker judges its name first.
  async function read(w, rec) {
    const ticket = {};
    rec.reading = ticket;
    const { seq, source } = rec;
    let bytes = null;
    let error = null;
    try {
      bytes = source.file ? await oldfmtReadUpTo(source.file, largest) : await oldfmtReadStored(source.zip, source.entry, largest);
    } catch (e) {
      error = e;
    }
    if (rec.reading !== ticket) return;
    rec.reading = null;
    if (w.dead || rec.seq !== seq || rec.state !== 'sent') return;
    if (source.zip) {
      const claimed = rec.size ?? 0;
      w.sizes.set(seq, claimed);
      w.bytes += claimed;
      const job = { id: rec.id, seq, entry: source.entry, options: rec.sentOptions };
      if (error) job.readError = reason(error);
      else job.stored = bytes;
      post(w, job);
      return;
    }
    if (error || bytes === null) {
      w.jobs.delete(seq);
      if (error) {
        rec.copyable = false;
        fail(rec, 'not_read', reason(error));
      } else {
        // Too large: its size is worth the one look, to say it.
        const size = source.file.size;
        store.learnSize(rec, size);
        fail(rec, 'not_read', oldfmtTooLarge(size, largest));
      }
      dispatch();
      return;
    }
    w.sizes.set(seq, bytes.length);
    w.bytes += bytes.length;
    post(w, { id: rec.id, seq, bytes, options: rec.sentOptions });
    leftBehind();
  }

  // A record being read here is no longer any worker's: its read's end is
  // ignored.
  function unread(rec) {
    if (!rec.reading) return false;
    rec.reading = null;
    rec.worker.jobs.delete(rec.seq);
    return true;
  }

  // Stops the work on these records: what is in flight is dropped by its
  // worker (or its answer ignored), what is queued is not sent.
  function stop(list, state) {
    const drops = new Map();
    for (const rec of list) {
      if (rec.state === 'sent' && rec.worker && !rec.worker.dead && !unread(rec)) {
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
        for (const rec of [...w.jobs.values()]) {
          unread(rec);
          rec.state = 'gone';
        }
        if (w.jobs.size > 0) w.worker.postMessage({ type: 'drop', seqs: [...w.jobs.keys()] });
      }
      queue = []; queueHead = 0; urgent = [];
    },
    // Every worker, started or not, gets this message (a chosen folder's handle).
    broadcast(message) {
      for (const w of workers) if (!w.dead) w.worker.postMessage(message);
    },
    // Asks the least busy ready worker: onReply(data) for each reply, until
    // one is the last ({error} when the worker stops or none works). Returns
    // stop(), which tells the worker (a walk stops) and ignores what follows.
    ask(message, onReply) {
      const alive = workers.filter((w) => w.ready && !w.dead);
      if (alive.length === 0) {
        onReply({ error: `no converter works: ${lastWhy}`, last: true });
        return () => {};
      }
      const w = alive.reduce((a, b) => (b.jobs.size + b.asks.size < a.jobs.size + a.asks.size ? b : a));
      const ask = ++nextAsk;
      w.asks.set(ask, (data) => onReply({ last: true, ...data }));
      w.worker.postMessage({ ...message, ask });
      return () => {
        if (!w.asks.delete(ask) || w.dead) return;
        w.worker.postMessage({ type: 'unwalk', ask });
      };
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
      const { source } = rec;
      if (source.folder !== undefined) {
        w.worker.postMessage({ type: 'list', ask, source, options: sent });
        return;
      }
      // The file is read again here, as for its conversion.
      if (source.zip) {
        oldfmtReadStored(source.zip, source.entry, largest).then((stored) => {
          if (w.asks.has(ask)) w.worker.postMessage({ type: 'list', ask, entry: source.entry, stored, options: sent }, [stored.buffer]);
        }, (error) => {
          if (w.asks.has(ask)) w.worker.postMessage({ type: 'list', ask, entry: source.entry, readError: reason(error), options: sent });
        });
        return;
      }
      oldfmtReadUpTo(source.file, largest).then((bytes) => {
        if (!w.asks.has(ask)) return;
        if (bytes === null) throw new Error('the file is now larger than any data file can be');
        w.worker.postMessage({ type: 'list', ask, bytes, options: sent }, [bytes.buffer]);
      }).catch((error) => {
        if (!w.asks.has(ask)) return;
        w.asks.delete(ask);
        answer({ error: reason(error) });
      });
    },
  };
}
