// The table of files: one row per record, made and updated in batches, 250
// at a time (Previous and Next rows), and narrowed on request to the
// rows that matter: the skipped files, the failed ones, or those that lose
// data. What a row shows is the record the module returned.
/* exported oldfmtTable */
/* global oldfmtCount, oldfmtCrc32, oldfmtFilters, oldfmtHasOutput, oldfmtLosesData, oldfmtReadUpTo */
'use strict';

// store: the records; act(list, change): sends these records again with
// their options changed by change(options); askList(rec, answer): a row's
// list of losses; unchanged(): whether files not converted go in the .zip;
// schedule(): the page is drawn at the next frame.
function oldfmtTable({ store, act, askList, unchanged, schedule }) {
  const $ = (id) => document.getElementById(id);
  const rowsBox = $('rows'), pager = $('pager'), pageLine = $('page-line');
  const pageBefore = $('page-before'), pageAfter = $('page-after'), filter = $('filter'), empty = $('no-rows');
  const count = oldfmtCount;
  // Thousands of rows at once cost a layout of all of them on every frame,
  // and a thousand held about 50 MiB (a skipped file's row holds a list of
  // every kind): a page of rows is 250.
  const pageRows = 250;
  let kinds = [];
  // The records shown, in order: every record, or those the filter chose and
  // those that came to match it since (a row stays while its file is sent
  // again, so that what an override did can be seen). view[pageStart,
  // rowsMade) have rows.
  let filterName = 'all';
  let view = null;      // null: every record
  let inView = new Set();
  let pageStart = 0;
  let rowsMade = 0;
  const rowOf = new Map();   // record -> {row, cells}
  const dirty = new Set();

  for (const [name, { label }] of Object.entries(oldfmtFilters)) filter.append(new Option(`Show ${label}`, name));
  const shown = () => view ?? store.list;

  function clear() {
    rowOf.clear();
    dirty.clear();
    rowsBox.replaceChildren();
    pageStart = 0;
    rowsMade = 0;
    if (view) view = [];
    inView = new Set();
  }

  // Shows only the records that pass the filter `name` (all: every one).
  function setFilter(name) {
    filterName = name;
    filter.value = name;
    if (name === 'all') {
      view = null;
    } else {
      const { test } = oldfmtFilters[name];
      view = store.list.filter(test);
      inView = new Set(view);
    }
    showPage(0);
  }
  filter.onchange = () => {
    setFilter(filter.value);
    schedule();
  };

  function showPage(start) {
    rowOf.clear();
    rowsBox.replaceChildren();
    pageStart = start;
    rowsMade = start;
  }
  pageBefore.onclick = () => { showPage(Math.max(0, pageStart - pageRows)); schedule(); };
  pageAfter.onclick = () => { showPage(Math.min(pageStart + pageRows, Math.max(0, shown().length - 1))); schedule(); };

  // Draws what changed since the last frame.
  function draw() {
    if (view) {
      const { test } = oldfmtFilters[filterName];
      for (const rec of dirty) {
        if (!inView.has(rec) && test(rec)) {
          inView.add(rec);
          view.push(rec);
        }
      }
    }
    const list = shown();
    const end = Math.min(list.length, pageStart + pageRows);
    if (rowsMade < end) {
      const made = document.createDocumentFragment();
      for (; rowsMade < end; ++rowsMade) made.append(makeRow(list[rowsMade]));
      rowsBox.append(made);
    }
    for (const rec of dirty) if (rowOf.has(rec)) render(rec);
    dirty.clear();
    const total = list.length;
    empty.hidden = total > 0 || view === null;
    pager.hidden = total <= pageRows && pageStart === 0;
    if (!pager.hidden) {
      const line = total === 0 ? 'No rows' : `Rows ${count(pageStart + 1)} to ${count(Math.min(total, pageStart + pageRows))} of ${count(total)}`;
      if (pageLine.textContent !== line) pageLine.textContent = line;
      pageBefore.disabled = pageStart === 0;
      pageAfter.disabled = pageStart + pageRows >= total;
    }
  }

  const labels = ['File', 'Size', 'Kind', 'Version', 'Result', 'New size', 'Output'];
  const classes = ['path', 'num', '', '', 'result', 'num', 'output'];
  function makeRow(rec) {
    const row = document.createElement('div');
    row.setAttribute('role', 'row');
    row.dataset.id = rec.id;
    row.dataset.path = rec.path;
    const cells = labels.map((label, i) => {
      const cell = document.createElement('span');
      cell.setAttribute('role', 'cell');
      cell.dataset.label = label;
      if (classes[i]) cell.className = classes[i];
      row.append(cell);
      return cell;
    });
    cells[0].textContent = rec.path;
    if (rec.note) {
      const note = document.createElement('span');
      note.className = 'note';
      note.textContent = ` ${rec.note}`;
      cells[0].append(note);
    }
    rowOf.set(rec, { row, cells });
    render(rec);
    return row;
  }

  const stateText = { queued: 'waiting', sent: 'converting…', cancelled: 'cancelled: not converted', gone: '' };
  function render(rec) {
    const r = rec.result;
    const { row, cells } = rowOf.get(rec);
    const [, size, kind, version, result, newSize, output] = cells;
    row.className = r ? r.outcome : rec.state;
    size.textContent = rec.size === null ? '' : `${count(rec.size)} bytes`;
    kind.textContent = !r || r.status === 'not_read' ? ''
      : r.kind ?? (r.candidate_kinds.length ? r.candidate_kinds.join(' or ') : 'unknown');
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
      if (r.outcome === 'converted' && r.losses) result.append(lossReport(rec, r.losses));
    } else {
      result.textContent = `${r.outcome} (${r.status}): ${r.error}`;
      overrides(rec, result);
    }
    if (oldfmtHasOutput(rec)) {
      const a = document.createElement('a');
      a.href = '#';
      a.download = rec.path.slice(rec.path.lastIndexOf('/') + 1);
      a.textContent = a.download;
      a.className = 'save';
      output.append(a);
    }
    if (rec.written) {
      // Written by its converter into a folder: where, and the original kept.
      const note = document.createElement('div');
      note.className = 'note written';
      note.textContent = rec.written.backup
        ? `written over its input; the original kept as ${rec.written.backup}`
        : `written as ${rec.written.path}${rec.renamed ? ': an earlier file has its path' : ''}`;
      output.append(note);
    } else if (rec.leftOut !== null) {
      const note = document.createElement('div');
      note.className = 'note left-out';
      note.textContent = `not in the .zip: it could not be read again: ${rec.leftOut}`;
      output.append(note);
    } else if (rec.renamed && (oldfmtHasOutput(rec) || unchanged())) {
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
  // What would take a refused file further, as the record's overrides say
  // (`oldfmt convert`'s --kind, --force and --ignore-checksum, and converting
  // without the lossless option).
  function overrides(rec, where) {
    const r = rec.result;
    const o = r.overrides;
    const box = document.createElement('div');
    box.className = 'override';
    if (o.accept_loss) box.append(button('Convert anyway, losing this data', 'lossy'));
    if (o.kinds.length > 0) {
      const label = document.createElement('label');
      label.textContent = 'Kind ';
      const choose = document.createElement('select');
      // The kinds worth naming first, then the others.
      const option = (k) => new Option(`${k.name} (${k.tool})`, k.name);
      const worth = document.createElement('optgroup');
      worth.label = 'worth naming';
      worth.append(...kinds.filter((k) => o.kinds.includes(k.name)).map(option));
      const others = document.createElement('optgroup');
      others.label = 'other kinds';
      others.append(...kinds.filter((k) => !o.kinds.includes(k.name)).map(option));
      choose.append(new Option('choose…', ''), worth, others);
      choose.value = rec.options.kind ?? '';
      label.append(choose);
      box.append(label, button('Convert as this kind', 'kind'));
      if (r.container && r.from_version !== null)
        box.append(button(`Apply this kind to every skipped file read as ${r.container}, version ${r.from_version}`, 'kind-all'));
    }
    if (o.force) box.append(button(`Convert as ${r.kind} anyway`, 'force'));
    if (o.ignore_checksum) box.append(button('Convert anyway, ignoring the checksum', 'checksum'));
    if (box.childElementCount) where.append(box);
  }

  // A file copied is read again to be saved, and saved only as it was copied.
  async function saveCopied(rec, link) {
    const { seq } = rec;
    let bytes = null;
    try {
      bytes = await oldfmtReadUpTo(rec.source.file, rec.size);
    } catch {
      bytes = null;
    }
    if (rec.seq !== seq || rec.url) return;
    if (bytes === null || bytes.length !== rec.size || oldfmtCrc32(bytes) !== rec.same) {
      link.textContent = `${link.download}: it has changed since it was converted`;
      link.removeAttribute('href');
      return;
    }
    rec.url = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
    link.href = rec.url;
    link.click();
  }

  rowsBox.addEventListener('click', (event) => {
    const row = event.target.closest('[role=row]');
    const rec = row && store.byId(Number(row.dataset.id));
    if (!rec || rowOf.get(rec)?.row !== row) return;
    const link = event.target.closest('a.save');
    if (link) {
      // The Blob and its URL are made when the link is first used.
      if (!rec.url && rec.output) rec.url = URL.createObjectURL(new Blob([rec.output], { type: 'application/octet-stream' }));
      if (rec.url) {
        link.href = rec.url;
        return;
      }
      event.preventDefault();
      if (rec.same !== null) saveCopied(rec, link);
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
      // Every skipped file read alike whose kind naming would settle, and
      // that has no kind named yet.
      const { container, from_version: version } = rec.result;
      list = store.list.filter((x) => x.result && x.result.overrides.kinds.length > 0 &&
        x.result.container === container && x.result.from_version === version && !x.options.kind);
    }
    const change = {
      kind: (o) => ({ ...o, kind, force: false }),
      'kind-all': (o) => ({ ...o, kind, force: false }),
      force: (o) => ({ ...o, force: true }),
      checksum: (o) => ({ ...o, ignoreChecksum: true }),
      lossy: (o) => ({ ...o, lossless: false }),
    }[action];
    act(list, change);
  });

  return {
    clear,
    draw,
    setFilter,
    get filter() { return filterName; },
    changed: (rec) => dirty.add(rec),
    // Every row drawn again (a change that touches every row's words).
    redrawAll() { for (const rec of rowOf.keys()) dirty.add(rec); },
    setKinds(list) { kinds = list; },
  };
}
