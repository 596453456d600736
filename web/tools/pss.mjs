// What the benchmarks measure memory by.
import { readFileSync, readdirSync } from 'node:fs';

// The PSS of Chromium's processes: the browser's and all its descendants'.
export function pss(rootPid) {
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
      const line = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m);
      if (line) total += Number(line[1]) * 1024;
    } catch { /* gone */ }
  }
  return total;
}
