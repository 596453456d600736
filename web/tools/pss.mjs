// What the benchmarks measure memory by: the PSS (proportional set size) of
// Chromium's processes, the browser's and all its descendants'.
//
// pss() counts the memory those processes allocated (Pss_Anon + Pss_Shmem):
// what the browser, the page and its workers hold. It leaves out the pages of
// files mapped (Pss_File: Chromium's own code and data files), whose share
// each process is given depends on how many other processes on the machine
// map the same files: another Chromium starting or stopping during a
// measurement moved the whole PSS by up to 100 MiB, while the memory
// allocated moved by a few. pssAll() is the whole PSS, shown beside it.
import { readFileSync, readdirSync } from 'node:fs';

function sum(rootPid, fields) {
  const parent = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      parent.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch { /* gone */ }
  }
  let total = 0;
  for (const [pid] of parent) {
    let p = pid;
    while (p > 1 && p !== rootPid) p = parent.get(p) ?? 0;
    if (p !== rootPid) continue;
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      for (const field of fields) {
        const line = rollup.match(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm'));
        if (line) total += Number(line[1]) * 1024;
      }
    } catch { /* gone */ }
  }
  return total;
}

export const pss = (rootPid) => sum(rootPid, ['Pss_Anon', 'Pss_Shmem']);
export const pssAll = (rootPid) => sum(rootPid, ['Pss']);
